// The frame-by-frame movie of a camera preset: frame k shows the camera at animation time
// k x timeStep; the owner appends each finished frame to the movie before calling Update, which then
// requests the next frame. A frame whose camera equals the previous one is not rendered: the repeat
// handler is called instead, so that the owner appends the previous image again.
#pragma once

#include "presets/CameraKeyFrame.h"
#include "presets/PresetAnimation.h"
#include "records/Camera.h"

#include <cstdint>
#include <vector>

namespace presets {

class CameraAnimationPreset;

// The most frames a movie may have: a longer one is refused before its file is made. At 30 frames
// per second that is over nine hours of film, and the renderer spends seconds on each frame.
inline constexpr uint32_t kMaxMovieFrames = 1000000;

class MovieAnimation : public PresetAnimation {
public:
    using RepeatFrameHandler = void (*)(void* userData);

    // Saves the renderer's camera (restored by Finish) and sets its image size. cameraSpeed is
    // animation seconds per movie second. A frame rate or speed that gives no positive time step
    // makes a movie of the first frame only.
    MovieAnimation(AnimationRenderer& renderer, const CameraAnimationPreset& preset, int width, int height,
                   int framesPerSecond, float cameraSpeed, int antialiasIndex);

    // The handler runs inside Update. The owner should append the repeated image from its event loop
    // (not call Update from inside the handler), so that a long hold does not nest one call per frame.
    void SetRepeatFrameHandler(RepeatFrameHandler handler, void* userData);
    // true: frames in the fast render mode 0; false: the capture mode 5. true at construction.
    void SetPreview(bool preview) { preview_ = preview; }

    void Start() override;
    void Update() override;
    void Finish() override;

    // For the progress display: frames requested or repeated so far, and the whole part of
    // duration / timeStep (the frames made can be one more).
    uint32_t FrameIndex() const { return frameIndex_; }
    uint32_t FrameCount() const { return frameCount_; }
    float TimeStep() const { return timeStep_; }

    // Animation seconds per movie frame.
    static float TimeStepFor(int framesPerSecond, float cameraSpeed);
    // count = the whole part of duration / timeStep (0 when not positive); the movie then has
    // count + 1 frames. false when that is more than kMaxMovieFrames or not a number: such a movie
    // is refused before it starts.
    static bool FrameCountFor(double duration, float timeStep, uint32_t& count);
    double Duration() const { return duration_; }

private:
    const CameraAnimationPreset* preset_;
    Camera saved_;
    int framesPerSecond_;
    float cameraSpeed_;
    float timeStep_;
    bool preview_ = true;
    std::vector<CameraKeyFrame> keyFrames_;
    double duration_ = 0;
    double time_ = 0;
    uint64_t keyIndex_ = 0;
    CameraKeyFrame current_;
    uint32_t frameIndex_ = 0;
    uint32_t frameCount_ = 0;
    RepeatFrameHandler repeatFrame_ = nullptr;
    void* repeatFrameUserData_ = nullptr;
    int antialiasIndex_;
};

}  // namespace presets
