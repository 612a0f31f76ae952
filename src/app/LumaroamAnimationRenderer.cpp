/*
 * Forwards each presets::AnimationRenderer call to whatever renderer object the adapter holds at
 * that moment, changing only the shape of the data: a Camera is split into its fields for Render,
 * the image size comes back as a QSize, and an antialias name is looked up by the raytracer. The
 * only state kept is the adapter reference.
 */
#include "app/LumaroamAnimationRenderer.h"

#include "app/LumaroamRenderer.h"
#include "app/RendererNavigationWorld.h"
#include "render/RaytraceImpl.h"

Camera LumaroamAnimationRenderer::RequestedCamera() const {
    return ::RequestedCamera(*adapter_.renderer());
}

Quat LumaroamAnimationRenderer::CameraOrientation() const {
    return adapter_.renderer()->GetCameraOrientation();
}

// Passes every Camera field, including fov, separately; reportProgress is handed through
// unchanged.
void LumaroamAnimationRenderer::Render(const Camera& camera, RenderMode mode, bool reportProgress) {
    adapter_.renderer()->Render(camera.position, camera.direction, camera.up, camera.target, mode, camera.fov,
                                reportProgress);
}

void LumaroamAnimationRenderer::SetJulianDay(double julianDay) {
    adapter_.renderer()->SetJulianDay(julianDay);
}

void LumaroamAnimationRenderer::SetImageSize(int width, int height, int antialiasIndex) {
    adapter_.renderer()->SetImageSize(width, height, antialiasIndex);
}

// Sets the scene's dirty flag and does nothing else; no render is started here.
void LumaroamAnimationRenderer::MarkSceneDirty() {
    adapter_.renderer()->scene.dirty = true;
}

void LumaroamAnimationRenderer::Stop() {
    adapter_.renderer()->Stop();
}

QSize LumaroamAnimationRenderer::ImageSize() const {
    // Both start at zero, so the QSize is defined whatever GetImageSize writes.
    int width = 0, height = 0;
    adapter_.renderer()->GetImageSize(&width, &height);
    return {width, height};
}

int LumaroamAnimationRenderer::AntialiasIndex(const QString& name) {
    return RaytraceImpl::AntialiasIndex(name.toStdWString());
}
