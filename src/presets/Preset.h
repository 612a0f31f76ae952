// A preset of a model's presets window: a saved view or a camera animation. Each is stored by the
// plug-in as one buffer named "preset_" + id (PresetBuffer.h).
#pragma once

#include "presets/MovieAnimation.h"
#include "presets/PresetAnimation.h"

#include <cstdint>
#include <memory>
#include <string>

namespace presets {

class AnimationRenderer;
class MonotonicClock;
class PresetReader;
class PresetWriter;

enum class PresetKind : int32_t {
    View = 0,
    CameraAnimation = 1,  // recorded or imported path
    KeyFrameAnimation = 2,
    Tour = 3,
};

class Preset {
public:
    // The defaults every preset starts from: a fresh id, editable, empty name and extra.
    explicit Preset(PresetKind kind);
    virtual ~Preset() = default;

    // The record of the preset's kind, beginning with the kind.
    virtual void Write(PresetWriter& out) const;
    // The same record without the leading kind, which the caller has read. On a failed reader the
    // object holds partial values: the caller drops it.
    virtual void Read(PresetReader& in);

    // The animation that plays the preset, or null when there is nothing to play. The caller owns
    // it; it keeps a plain pointer to this preset, the renderer and the clock, which must outlive it.
    virtual std::unique_ptr<PresetAnimation> CreatePlayAnimation(AnimationRenderer& renderer,
                                                                 MonotonicClock& clock) const;
    // The frame-by-frame movie of the preset, or null. Sets the renderer's image size.
    virtual std::unique_ptr<MovieAnimation> CreateMovieAnimation(AnimationRenderer& renderer, int width,
                                                                 int height, int framesPerSecond,
                                                                 int antialiasIndex, float cameraSpeed) const;

    std::wstring id;
    bool editable = true;  // false: imported; neither deleted nor (as a view) updated
    PresetKind kind;
    std::wstring name;
    bool useTime = false;  // playing also sets the renderer's date and time
    double julianDay = 0;
    double latitude = 0;
    double longitude = 0;
    float sunAzimuth = 0;  // stored, not interpreted
    int32_t mark = 0;      // 0 on views, -1 on camera animations; stored, not interpreted
    std::wstring extra;    // stored, not interpreted

protected:
    // The fields every kind's full constructor takes.
    void AssignCommon(const std::wstring& name, bool useTime, int32_t mark, double julianDay, double latitude,
                      double longitude, float sunAzimuth);

    Preset(const Preset&) = default;
    Preset& operator=(const Preset&) = default;
};

// The generated id form: 8-4-4-16 upper-case hexadecimal digits, 35 characters. Only such ids name
// buffers; a stored id of another form is replaced by a fresh one when it is read.
bool IsPresetId(const std::wstring& id);

}  // namespace presets
