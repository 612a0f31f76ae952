#pragma once

// What the views and the window read of the built scene: picks and collision rays on the GUI
// thread (while frames may render), the scene's figures and its export.

#include <QString>

#include "base/VectorTypes.h"

class SceneQueries {
public:
    // The scene point under a pixel of the image (row 0 at the bottom); false into the sky.
    virtual bool pickPoint(const int pixel[2], Vec3& point) const = 0;
    // t along direction to the first hit; false on a miss.
    virtual bool castRay(const Vec3& origin, const Vec3& direction, float& t) const = 0;
    virtual void pixelStep(Vec3& x, Vec3& y, float scale) const = 0;

    virtual int triangleCount() const = 0;
    virtual int materialCount() const = 0;
    virtual Vec3 boundsMin() const = 0;
    virtual Vec3 boundsMax() const = 0;
    // The scene in embree's XML format; false with the reason in error.
    virtual bool exportEmbreeXML(const QString& xmlPath, const QString& binPath, const QString& baseFolder,
                                 QString* error) const = 0;

protected:
    ~SceneQueries() = default;
};
