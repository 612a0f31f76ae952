#include "app/RendererNavigationWorld.h"

#include "app/LumaroamRenderer.h"

bool RendererNavigationWorld::castRay(const Vec3& origin, const Vec3& direction, float& t) {
    return renderer_.castRay(origin, direction, t);
}

void RendererNavigationWorld::pixelStep(Vec3& x, Vec3& y, float scale) {
    renderer_.pixelStep(x, y, scale);
}

double RendererNavigationWorld::julianDay() {
    return renderer_.julianDay();
}
