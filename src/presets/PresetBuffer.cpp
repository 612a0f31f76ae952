/*
 * Converts between a preset and its stored bytes. WritePresetBuffer lets the preset write its kind
 * and record. ReadPresetBuffer reads the kind, makes an empty preset of that kind with
 * CreateEmptyPreset and lets it read the rest. A read that fails anywhere returns null rather than
 * a partly filled preset.
 */
#include "presets/PresetBuffer.h"

#include "base/Log.h"
#include "presets/CameraAnimationPreset.h"
#include "presets/CameraKeyAnimationPreset.h"
#include "presets/PresetStreams.h"
#include "presets/TourAnimationPreset.h"
#include "presets/ViewPreset.h"
#include "qvn/Strings.h"

namespace presets {

std::shared_ptr<Preset> CreateEmptyPreset(int32_t kind) {
    switch (kind) {
        case static_cast<int32_t>(PresetKind::View):
            return std::make_shared<ViewPreset>();
        case static_cast<int32_t>(PresetKind::CameraAnimation):
            return std::make_shared<CameraAnimationPreset>();
        case static_cast<int32_t>(PresetKind::KeyFrameAnimation):
            return std::make_shared<CameraKeyAnimationPreset>();
        case static_cast<int32_t>(PresetKind::Tour):
            return std::make_shared<TourAnimationPreset>();
        default:
            return nullptr;
    }
}

std::vector<uint8_t> WritePresetBuffer(const Preset& preset) {
    PresetWriter out;
    preset.Write(out);
    return out.Bytes();
}

// The label needs 42 characters, that is "preset_" (7) plus a 35-character id; any other name is
// logged under a neutral label.
std::shared_ptr<Preset> ReadPresetBuffer(const uint8_t* data, size_t size, const std::wstring& bufferName) {
    // Buffer names come from the plug-in's order list: log only ones of the form we write.
    const std::string label = bufferName.size() == 42 && bufferName.compare(0, 7, L"preset_") == 0 &&
                                      IsPresetId(bufferName.substr(7))
                                  ? qvn::WStringToUTF8(bufferName)
                                  : std::string("a preset buffer");
    if (data == nullptr || size < 4) {
        Log("%s of %zu bytes holds no preset kind; skipped", label.c_str(), size);
        return nullptr;
    }
    // Bytes 01 00 00 00 give kind 1, a camera animation; 04 00 00 00 give 4, which has no class.
    const int32_t kind =
        static_cast<int32_t>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                             static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
    std::shared_ptr<Preset> preset = CreateEmptyPreset(kind);
    if (!preset) {
        Log("%s has the unknown preset kind %d; skipped", label.c_str(), static_cast<int>(kind));
        return nullptr;
    }
    // The reader starts past the kind, where Preset::Read expects to begin.
    PresetReader in(data + 4, size - 4);
    preset->Read(in);
    if (!in.Ok()) {
        Log("%s is malformed (%s); skipped", label.c_str(), in.Error().c_str());
        return nullptr;
    }
    return preset;
}

// The id is not checked here; only a preset id gives a name that ReadPresetBuffer logs as it
// stands.
std::wstring PresetBufferName(const std::wstring& id) {
    return L"preset_" + id;
}

}  // namespace presets
