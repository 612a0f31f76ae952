/*
 * Keeps a model's preset list consistent apart from any window. FirstPlaces and AppendLoaded keep
 * each id to one entry while loading. Explode puts copies of an animation's source views, under
 * ids no other entry holds, in the animation's place. MoveUp and MoveDown shift one contiguous
 * ascending selection by a row. Each edit returns the rows to select afterwards.
 */
#include "presets/PresetListRules.h"

#include <algorithm>
#include <set>

#include "presets/CameraKeyAnimationPreset.h"
#include "presets/Preset.h"
#include "presets/ViewPreset.h"

namespace presets {
namespace {

// True only for a non-empty vector of consecutive ascending rows, e.g. {3,4,5}; {3,5}, {5,4} and
// {} give false. Bounds against the list are left to the callers.
bool IsRun(const std::vector<int>& rows) {
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i] != rows[i - 1] + 1)
            return false;
    return !rows.empty();
}

}  // namespace

std::vector<std::wstring> PresetListRules::FirstPlaces(const std::vector<std::wstring>& order) {
    std::vector<std::wstring> out;
    // insert reports false for an id already met, so {a,b,a} gives {a,b} and the later duplicate
    // is dropped.
    std::set<std::wstring> seen;
    for (const std::wstring& id : order)
        if (seen.insert(id).second)
            out.push_back(id);
    return out;
}

bool PresetListRules::AppendLoaded(PresetList& list, std::shared_ptr<Preset> preset) {
    // A null preset is refused before its id is read; otherwise any entry with an equal id refuses
    // it.
    if (!preset || std::any_of(list.begin(), list.end(), [&](const auto& p) { return p->id == preset->id; }))
        return false;
    list.push_back(std::move(preset));
    return true;
}

bool PresetListRules::CanExplode(const PresetList& list, int row) {
    if (row < 0 || row >= int(list.size()))
        return false;
    const PresetKind kind = list[size_t(row)]->kind;
    return kind == PresetKind::KeyFrameAnimation || kind == PresetKind::Tour;
}

std::vector<int> PresetListRules::Explode(PresetList& list, int row,
                                          const std::function<std::wstring()>& newId) {
    if (!CanExplode(list, row))
        return {};
    const std::shared_ptr<Preset> animation = list[size_t(row)];
    // The cast rests on CanExplode having admitted only the KeyFrameAnimation and Tour kinds.
    const auto& keyAnimation = static_cast<const CameraKeyAnimationPreset&>(*animation);
    // Every entry's id is collected, the animation's own included, so no copy can take the
    // animation's id either.
    std::set<std::wstring> ids;
    for (const auto& preset : list)
        ids.insert(preset->id);
    PresetList copies;
    for (const ViewPreset& view : keyAnimation.viewPresets) {
        auto copy = std::make_shared<ViewPreset>(view);
        copy->editable = true;
        // The views it was made from may still be in the list: a copy under the same id would
        // overwrite their buffer.
        while (!ids.insert(copy->id).second)
            copy->id = newId();
        copies.push_back(std::move(copy));
    }
    // Erase then insert at the same row puts the copies where the animation was, in view order:
    // [A, T, B] with T built from v1, v2 becomes [A, v1, v2, B] and {1, 2} is returned. An
    // animation with no views is removed and {} is returned.
    list.erase(list.begin() + row);
    list.insert(list.begin() + row, copies.begin(), copies.end());
    std::vector<int> rows;
    for (size_t i = 0; i < copies.size(); ++i)
        rows.push_back(row + int(i));
    return rows;
}

bool PresetListRules::CanMoveUp(const PresetList& list, const std::vector<int>& rows) {
    // front() > 0 needs a row above to swap with; back() < size keeps the rotate inside the list.
    return IsRun(rows) && rows.front() > 0 && rows.back() < int(list.size());
}

bool PresetListRules::CanMoveDown(const PresetList& list, const std::vector<int>& rows) {
    // back() < size - 1 needs a row below the run to swap with.
    return IsRun(rows) && rows.front() >= 0 && rows.back() < int(list.size()) - 1;
}

std::vector<int> PresetListRules::MoveUp(PresetList& list, const std::vector<int>& rows) {
    if (!CanMoveUp(list, rows))
        return {};
    // The entry above the run is rotated to just below it: rows {2,3} in [a,b,c,d,e] rotate
    // [b,c,d) to [c,d,b], giving [a,c,d,b,e] and new rows {1,2}.
    std::rotate(list.begin() + rows.front() - 1, list.begin() + rows.front(), list.begin() + rows.back() + 1);
    std::vector<int> moved;
    for (int r : rows)
        moved.push_back(r - 1);
    return moved;
}

std::vector<int> PresetListRules::MoveDown(PresetList& list, const std::vector<int>& rows) {
    if (!CanMoveDown(list, rows))
        return {};
    // The entry below the run is rotated to just above it: rows {1,2} in [a,b,c,d] rotate [b,c,d]
    // to [d,b,c], giving [a,d,b,c] and new rows {2,3}.
    std::rotate(list.begin() + rows.front(), list.begin() + rows.back() + 1, list.begin() + rows.back() + 2);
    std::vector<int> moved;
    for (int r : rows)
        moved.push_back(r + 1);
    return moved;
}

}  // namespace presets
