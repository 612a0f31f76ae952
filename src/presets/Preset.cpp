/*
 * Holds the fields shared by every preset kind and streams them; Write and Read are virtual so
 * that a kind can add its own record. Write puts the kind first. Read starts after it, because the
 * kind has already chosen the class to fill. The base class has nothing to play or film, so both
 * factories return null.
 */
#include "presets/Preset.h"

#include "base/Log.h"
#include "base/UUIDString.h"
#include "presets/PresetStreams.h"
#include "qvn/Strings.h"

namespace presets {

Preset::Preset(PresetKind k) : id(GenerateUUIDString()), kind(k) {}

void Preset::AssignCommon(const std::wstring& n, bool t, int32_t m, double jd, double lat, double lon,
                          float az) {
    name = n;
    useTime = t;
    mark = m;
    julianDay = jd;
    latitude = lat;
    longitude = lon;
    sunAzimuth = az;
}

void Preset::Write(PresetWriter& out) const {
    // Read takes the fields in this same order after the kind. A change here must be made there
    // too, or stored buffers are misread.
    out.Int32(static_cast<int32_t>(kind));
    out.Str(id);
    out.Bool32(editable);
    out.Str(name);
    out.Bool32(useTime);
    out.Ext80(julianDay);
    out.Ext80(latitude);
    out.Ext80(longitude);
    out.Ext80(sunAzimuth);
    out.Int32(mark);
    out.Str(extra);
}

void Preset::Read(PresetReader& in) {
    id = in.Str();
    editable = in.Bool32();
    name = in.Str();
    useTime = in.Bool32();
    julianDay = in.Ext80();
    latitude = in.Ext80();
    longitude = in.Ext80();
    sunAzimuth = in.Float();
    mark = in.Int32();
    extra = in.Str();
    // Checked only when the read succeeded; a failed read is left as it is.
    if (in.Ok() && !IsPresetId(id)) {
        // The id becomes part of a buffer name that the plug-in stores: only our own form goes there.
        const std::wstring fresh = GenerateUUIDString();
        // Stored text is not echoed into the log: only its length.
        Log("preset: a stored id of %zu characters is not a preset id; replaced by %s", id.size(),
            qvn::WStringToUTF8(fresh).c_str());
        id = fresh;
    }
}

std::unique_ptr<PresetAnimation> Preset::CreatePlayAnimation(AnimationRenderer&, MonotonicClock&) const {
    return nullptr;
}

std::unique_ptr<MovieAnimation> Preset::CreateMovieAnimation(AnimationRenderer&, int, int, int, int,
                                                             float) const {
    return nullptr;
}

// 8 digits, a dash, 4, a dash, 4, a dash and 16 digits make 35 characters; lower-case digits fail.
bool IsPresetId(const std::wstring& id) {
    if (id.size() != 35)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const wchar_t c = id[i];
        if (i == 8 || i == 13 || i == 18) {
            if (c != L'-')
                return false;
        } else if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace presets
