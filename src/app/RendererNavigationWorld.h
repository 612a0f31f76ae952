#pragma once

// The navigation step's ray queries answered by the renderer adapter (on the GUI thread, while its
// render queue may be rendering).

#include "app/NavigationStep.h"

class LumaroamRenderer;

class RendererNavigationWorld : public NavigationWorld {
public:
    explicit RendererNavigationWorld(LumaroamRenderer& renderer) : renderer_(renderer) {}

    bool castRay(const Vec3& origin, const Vec3& direction, float& t) override;
    void pixelStep(Vec3& x, Vec3& y, float scale) override;
    double julianDay() override;

private:
    LumaroamRenderer& renderer_;
};
