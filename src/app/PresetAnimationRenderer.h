#pragma once

// The presets' renderer seam over the roles of the model window's renderer adapter. Each call goes
// to the adapter's current renderer object, which a reload replaces; the presets window detaches
// its animation before that happens.

#include "base/JulianDay.h"
#include "presets/AnimationRenderer.h"
#include "records/BackgroundSettings.h"

class BackgroundControl;
class PluginLink;
class RenderRequests;
class RendererSettings;

class PresetAnimationRenderer : public presets::AnimationRenderer {
public:
    PresetAnimationRenderer(RenderRequests& requests, BackgroundControl& background, PluginLink& link,
                            const RendererSettings& settings)
        : requests_(requests), background_(background), link_(link), settings_(settings) {}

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
    RenderRequests& requests_;
    BackgroundControl& background_;
    PluginLink& link_;
    const RendererSettings& settings_;
};
