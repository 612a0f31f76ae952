#pragma once

// The presets' renderer seam over the model window's renderer adapter. It reads the adapter's
// renderer object afresh on every call, because a reload replaces it; the presets window detaches
// its animation before that happens.

#include "base/JulianDay.h"
#include "presets/AnimationRenderer.h"
#include "records/BackgroundSettings.h"

class LumaroamRenderer;

class PresetAnimationRenderer : public presets::AnimationRenderer {
public:
    explicit PresetAnimationRenderer(LumaroamRenderer& adapter) : adapter_(adapter) {}

    Camera RequestedCamera() const override;
    Quat CameraOrientation() const override;
    void Render(const Camera& camera, RenderMode mode, bool reportProgress) override;
    void SetJulianDay(double julianDay) override;
    void SetImageSize(int width, int height, int antialiasIndex) override;
    void MarkSceneDirty() override;

    // What the presets window needs besides playback: the sun's date and place, the date of the
    // sky, and telling the plug-in about a new date (only while the camera is linked).
    SunSettings GetSunSettings() const;
    double GetJulianDay() const;
    void DateTimeChanged(const DateTime& dateTime);
    float EyeHeight() const;

private:
    LumaroamRenderer& adapter_;
};
