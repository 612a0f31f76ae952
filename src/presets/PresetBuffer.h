// One preset as the byte buffer the plug-in stores under "preset_" + its id.
#pragma once

#include "presets/Preset.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace presets {

// An empty preset of a stored kind (fresh id, editable, empty name, empty lists); null for a kind
// outside 0-3.
std::shared_ptr<Preset> CreateEmptyPreset(int32_t kind);

std::vector<uint8_t> WritePresetBuffer(const Preset& preset);

// The preset of a stored buffer: its kind (the first four bytes, little-endian) and its record. Null,
// with a log line naming the buffer, when the kind is unknown or the record is malformed (too
// short, a count or length past the end, a string that is not UTF-8): a preset is never half-filled.
// A stored id that is not a preset id is replaced by a fresh one.
std::shared_ptr<Preset> ReadPresetBuffer(const uint8_t* data, size_t size,
                                         const std::wstring& bufferName = {});
inline std::shared_ptr<Preset> ReadPresetBuffer(const std::vector<uint8_t>& bytes,
                                                const std::wstring& bufferName = {}) {
    return ReadPresetBuffer(bytes.data(), bytes.size(), bufferName);
}

// "preset_" + id.
std::wstring PresetBufferName(const std::wstring& id);

}  // namespace presets
