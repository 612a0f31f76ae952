#pragma once

// The rules of a model's preset list, apart from the window that shows it: which stored entries
// load, what exploding an animation puts in its place, and how a selection moves. Each preset is
// stored in a buffer named after its id, so no two entries of a list may share an id.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace presets {

class Preset;

using PresetList = std::vector<std::shared_ptr<Preset>>;

class PresetListRules {
public:
    // The stored order with every id at its first place only.
    static std::vector<std::wstring> FirstPlaces(const std::vector<std::wstring>& order);
    // Appends a loaded preset unless an entry holds its id already (two buffers holding the same
    // preset load once). False when it was dropped.
    static bool AppendLoaded(PresetList& list, std::shared_ptr<Preset> preset);
    // Whether the entry at row can be exploded: a key-frame animation or a tour.
    static bool CanExplode(const PresetList& list, int row);
    // Puts editable copies of the views the animation at row was made from in its place, in their
    // order; a copy whose id another entry (or an earlier copy) holds gets newId(). Returns the
    // copies' rows; nothing changes (and none) when the entry cannot be exploded.
    static std::vector<int> Explode(PresetList& list, int row, const std::function<std::wstring()>& newId);
    // Whether the rows (ascending) are one run that has a row above, or below, to swap with.
    static bool CanMoveUp(const PresetList& list, const std::vector<int>& rows);
    static bool CanMoveDown(const PresetList& list, const std::vector<int>& rows);
    // Moves the run one row up (the entry above goes below it) or down; returns the run's new
    // rows, or none (and nothing changes) when it cannot move.
    static std::vector<int> MoveUp(PresetList& list, const std::vector<int>& rows);
    static std::vector<int> MoveDown(PresetList& list, const std::vector<int>& rows);
};

}  // namespace presets
