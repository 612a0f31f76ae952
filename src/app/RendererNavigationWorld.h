#pragma once

// The navigation step's ray queries answered by a renderer object (on the GUI thread, while its
// render queue may be rendering).

#include "app/NavigationStep.h"

class RaytraceImpl;

class RendererNavigationWorld : public NavigationWorld {
public:
    explicit RendererNavigationWorld(RaytraceImpl& renderer) : renderer_(renderer) {}

    bool castRay(const Vec3& origin, const Vec3& direction, float& t) override;
    void pixelStep(Vec3& x, Vec3& y, float scale) override;
    double julianDay() override;

private:
    RaytraceImpl& renderer_;
};

// A copy of the renderer object's requested camera, taken under its mutex.
Camera RequestedCamera(RaytraceImpl& renderer);
