#include "app/PresetAnimationRenderer.h"

#include "app/LumaroamRenderer.h"
#include "app/RendererNavigationWorld.h"

Camera PresetAnimationRenderer::RequestedCamera() const {
    return adapter_.requestedCamera();
}

Quat PresetAnimationRenderer::CameraOrientation() const {
    return adapter_.cameraOrientation();
}

void PresetAnimationRenderer::Render(const Camera& camera, RenderMode mode, bool reportProgress) {
    adapter_.render(camera, mode, reportProgress);
}

void PresetAnimationRenderer::SetJulianDay(double julianDay) {
    adapter_.setJulianDay(julianDay);
}

void PresetAnimationRenderer::SetImageSize(int width, int height, int antialiasIndex) {
    adapter_.setImageSize(QSize(width, height), antialiasIndex);
}

void PresetAnimationRenderer::MarkSceneDirty() {
    adapter_.markSceneDirty();
}

SunSettings PresetAnimationRenderer::GetSunSettings() const {
    return adapter_.sunSettings();
}

double PresetAnimationRenderer::GetJulianDay() const {
    return adapter_.julianDay();
}

void PresetAnimationRenderer::DateTimeChanged(const DateTime& dateTime) {
    adapter_.dateTimeChanged(dateTime);
}

float PresetAnimationRenderer::EyeHeight() const {
    return adapter_.eyeHeight();
}
