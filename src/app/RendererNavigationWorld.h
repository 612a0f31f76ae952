#pragma once

// The navigation step's ray queries answered by the renderer's scene queries (on the GUI thread,
// while its render queue may be rendering), and its date by the background.

#include "app/NavigationStep.h"

class BackgroundControl;
class SceneQueries;

class RendererNavigationWorld : public NavigationWorld {
public:
    RendererNavigationWorld(const SceneQueries& scene, const BackgroundControl& background)
        : scene_(scene), background_(background) {}

    bool castRay(const Vec3& origin, const Vec3& direction, float& t) override;
    void pixelStep(Vec3& x, Vec3& y, float scale) override;
    double julianDay() override;

private:
    const SceneQueries& scene_;
    const BackgroundControl& background_;
};
