/*
 * Forwards the navigation step's ray and pixel-step queries to the scene queries and its date to
 * the background, without adding any logic.
 */
#include "app/RendererNavigationWorld.h"

#include "app/BackgroundControl.h"
#include "app/SceneQueries.h"

bool RendererNavigationWorld::castRay(const Vec3& origin, const Vec3& direction, float& t) {
    return scene_.castRay(origin, direction, t);
}

void RendererNavigationWorld::pixelStep(Vec3& x, Vec3& y, float scale) {
    scene_.pixelStep(x, y, scale);
}

double RendererNavigationWorld::julianDay() {
    return background_.julianDay();
}
