/*
 * Forwards each presets call to one of four window parts held by reference and keeps no state of
 * its own. Rendering, the camera and the image size go to the render requests, dates and sun
 * settings to the background control, date changes to the plug-in link, and the eye height to the
 * renderer settings.
 */
#include "app/PresetAnimationRenderer.h"

#include "app/BackgroundControl.h"
#include "app/PluginLink.h"
#include "app/RenderRequests.h"
#include "app/RendererSettings.h"

Camera PresetAnimationRenderer::RequestedCamera() const {
    return requests_.requestedCamera();
}

Quat PresetAnimationRenderer::CameraOrientation() const {
    return requests_.cameraOrientation();
}

void PresetAnimationRenderer::Render(const Camera& camera, RenderMode mode, bool reportProgress) {
    requests_.render(camera, mode, reportProgress);
}

void PresetAnimationRenderer::SetJulianDay(double julianDay) {
    background_.setJulianDay(julianDay);
}

void PresetAnimationRenderer::SetImageSize(int width, int height, int antialiasIndex) {
    // Width and height travel as one QSize together with the antialias index.
    requests_.setImageSize(QSize(width, height), antialiasIndex);
}

void PresetAnimationRenderer::MarkSceneDirty() {
    requests_.markSceneDirty();
}

SunSettings PresetAnimationRenderer::GetSunSettings() const {
    return background_.sunSettings();
}

double PresetAnimationRenderer::GetJulianDay() const {
    return background_.julianDay();
}

void PresetAnimationRenderer::DateTimeChanged(const DateTime& dateTime) {
    link_.dateTimeChanged(dateTime);
}

float PresetAnimationRenderer::EyeHeight() const {
    return settings_.eyeHeight();
}
