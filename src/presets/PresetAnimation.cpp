/*
 * Implements the steps shared by every animation: the once-only completion, the detach that cuts
 * off the renderer, and the turning of an orientation into the camera the renderer takes.
 */
#include "presets/PresetAnimation.h"

#include "base/Geometry.h"
#include "presets/AnimationRenderer.h"

namespace presets {

PresetAnimation::PresetAnimation(AnimationRenderer& r) : renderer(&r) {}

void PresetAnimation::SetCompletionHandler(CompletionHandler handler, void* userData) {
    completion_ = handler;
    completionUserData_ = userData;
}

void PresetAnimation::DetachRenderer() {
    // Cleared before the handler runs, so a Finish called from it requests nothing.
    renderer = nullptr;
    cancelled = true;
    CallCompletionHandler();
}

void PresetAnimation::CallCompletionHandler() {
    if (completionCalled_)
        return;
    // Set before the call, so a handler that re-enters through DetachRenderer, or that deletes the
    // animation, does not run twice.
    completionCalled_ = true;
    if (completion_ != nullptr)
        completion_(completionUserData_);
}

void PresetAnimation::RequestFrame(const Vec3& position, const Quat& orientation, float fieldOfView,
                                   RenderMode mode, bool reportProgress) {
    if (renderer == nullptr)
        return;
    Camera camera;
    camera.position = position;
    camera.direction = QuaternionToDirection(orientation);
    camera.up = QuaternionToUp(orientation);
    camera.fov = fieldOfView;
    camera.target = position + camera.direction;
    renderer->Render(camera, mode, reportProgress);
}

void PresetAnimation::SetJulianDay(double julianDay) {
    if (renderer != nullptr)
        renderer->SetJulianDay(julianDay);
}

}  // namespace presets
