// What an animation needs of the renderer. The app implements it over its renderer adapter; the
// presets never reach the renderer object itself.
#pragma once

#include "base/VectorTypes.h"
#include "records/Camera.h"
#include "records/RenderingSettings.h"

namespace presets {

class AnimationRenderer {
public:
    virtual ~AnimationRenderer() = default;

    // The camera of the last request (position, direction, up, field of view, target).
    virtual Camera RequestedCamera() const = 0;
    // The orientation of that camera (forward (-1,0,0), up (0,0,1)).
    virtual Quat CameraOrientation() const = 0;
    // Requests one frame; the finished frame comes back to the animation's owner, which then calls
    // PresetAnimation::Update.
    virtual void Render(const Camera& camera, RenderMode mode, bool reportProgress) = 0;
    virtual void SetJulianDay(double julianDay) = 0;
    // Image size and antialias index for a movie's frames.
    virtual void SetImageSize(int width, int height, int antialiasIndex) = 0;
    // The scene must be brought up to date before the next frame (billboards face the camera).
    virtual void MarkSceneDirty() = 0;
};

}  // namespace presets
