#pragma once

// What a model's stored presets may take in memory together. The plug-in keeps each preset in its
// own buffer, each under the buffer cap, so only a total bounds how much it can make the viewer
// hold: a preset that would take the model past it is not loaded.

#include <cstddef>

namespace presets {

class Preset;

// About 2.8 million key frames (96 bytes each as held), 18 imported paths of the longest a CSV
// file may give.
inline constexpr size_t kMaxModelPresetBytes = size_t(256) << 20;

// The memory a decoded preset holds: its object, its strings, its key frames and the views an
// animation was built from.
size_t PresetMemoryBytes(const Preset& preset);

class StoredPresetBudget {
public:
    explicit StoredPresetBudget(size_t capBytes = kMaxModelPresetBytes) : cap_(capBytes) {}

    // Counts the preset when it fits beside those admitted before; false (nothing counted) when not.
    bool Admit(const Preset& preset);
    size_t UsedBytes() const { return used_; }
    // How many presets were not admitted.
    int Refused() const { return refused_; }

private:
    size_t cap_;
    size_t used_ = 0;
    int refused_ = 0;
};

}  // namespace presets
