#include "app/PresetAnimationRenderer.h"

#include "app/LumaroamRenderer.h"
#include "app/RendererNavigationWorld.h"
#include "render/RaytraceImpl.h"

Camera PresetAnimationRenderer::RequestedCamera() const {
    return ::RequestedCamera(*adapter_.renderer());
}

Quat PresetAnimationRenderer::CameraOrientation() const {
    return adapter_.renderer()->GetCameraOrientation();
}

void PresetAnimationRenderer::Render(const Camera& camera, RenderMode mode, bool reportProgress) {
    adapter_.renderer()->Render(camera.position, camera.direction, camera.up, camera.target, mode, camera.fov,
                                reportProgress);
}

void PresetAnimationRenderer::SetJulianDay(double julianDay) {
    adapter_.renderer()->SetJulianDay(julianDay);
}

void PresetAnimationRenderer::SetImageSize(int width, int height, int antialiasIndex) {
    adapter_.renderer()->SetImageSize(width, height, antialiasIndex);
}

void PresetAnimationRenderer::MarkSceneDirty() {
    adapter_.renderer()->scene.dirty = true;
}

SunSettings PresetAnimationRenderer::GetSunSettings() const {
    return adapter_.renderer()->GetSunSettings();
}

double PresetAnimationRenderer::GetJulianDay() const {
    return adapter_.renderer()->GetJulianDay();
}

void PresetAnimationRenderer::DateTimeChanged(const DateTime& dateTime) {
    adapter_.dateTimeChanged(dateTime);
}

float PresetAnimationRenderer::EyeHeight() const {
    return adapter_.eyeHeight();
}
