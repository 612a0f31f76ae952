// Plays a preset by driving the renderer one frame at a time, on the GUI thread. The owner calls
// Start, then Update for every finished frame; the animation requests the next frame from inside
// Update. When it ends it calls the completion handler once (from inside Start, Update or
// DetachRenderer; it touches nothing of itself afterwards, so the handler may delete it after
// calling Finish). Finish requests the final frame.
#pragma once

#include "base/VectorTypes.h"
#include "records/RenderingSettings.h"

namespace presets {

class AnimationRenderer;

class PresetAnimation {
public:
    using CompletionHandler = void (*)(void* userData);

    explicit PresetAnimation(AnimationRenderer& renderer);
    virtual ~PresetAnimation() = default;
    PresetAnimation(const PresetAnimation&) = delete;
    PresetAnimation& operator=(const PresetAnimation&) = delete;

    virtual void Start() {}
    virtual void Update() {}
    virtual void Finish() {}

    void SetCompletionHandler(CompletionHandler handler, void* userData);
    // The next Update ends the animation.
    void Cancel() { cancelled = true; }
    // The renderer is about to go away (a reload or a closing window): the animation ends now. No
    // request reaches the renderer any more, Finish included; the completion handler runs (once) as
    // at any other end.
    void DetachRenderer();

    bool IsFinished() const { return finished; }
    bool IsCancelled() const { return cancelled; }
    bool HasRenderer() const { return renderer != nullptr; }
    // The animation has ended (its completion handler has run or was due): Start and Update do
    // nothing more.
    bool HasEnded() const { return completionCalled_; }

protected:
    // Calls the handler the first time only. The caller returns at once afterwards.
    void CallCompletionHandler();
    // One request with the forward and up of the orientation; the target is one unit ahead.
    void RequestFrame(const Vec3& position, const Quat& orientation, float fieldOfView, RenderMode mode,
                      bool reportProgress);
    void SetJulianDay(double julianDay);

    AnimationRenderer* renderer;  // null once detached
    bool finished = false;
    bool cancelled = false;

private:
    CompletionHandler completion_ = nullptr;
    void* completionUserData_ = nullptr;
    bool completionCalled_ = false;
};

}  // namespace presets
