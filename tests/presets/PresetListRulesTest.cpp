// The preset list's rules without a window: repeated ids on load, explode, and moving a run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presets/CameraAnimationPreset.h"
#include "presets/CameraKeyAnimationPreset.h"
#include "presets/PresetListRules.h"
#include "presets/TourAnimationPreset.h"
#include "presets/ViewPreset.h"

using presets::PresetList;
using presets::PresetListRules;

namespace {

// Builds a shared view preset whose name is "view " followed by the id; the checks below compare
// ids only.
std::shared_ptr<presets::ViewPreset> View(const std::wstring& id) {
    auto v = std::make_shared<presets::ViewPreset>();
    v->id = id;
    v->name = L"view " + id;
    return v;
}

// Ids of the list, in order, as one string: "a b c".
std::wstring Ids(const PresetList& list) {
    std::wstring out;
    // Puts a space only between ids, never before the first, so an empty list gives an empty
    // string and three presets give "a b c".
    for (const auto& p : list)
        out += (out.empty() ? L"" : L" ") + p->id;
    return out;
}

PresetList ListOf(const std::vector<std::wstring>& ids) {
    PresetList list;
    for (const std::wstring& id : ids)
        list.push_back(View(id));
    return list;
}

}  // namespace

// FirstPlaces keeps the first occurrence of each id in its original order and drops the later
// repeats: "a b a c b" gives "a b c", "b b b" gives "b", and an empty order gives an empty result.
TEST(PresetListRules, EachStoredIdKeepsItsFirstPlace) {
    const struct {
        std::vector<std::wstring> order, expected;
    } cases[] = {
        {{}, {}},
        {{L"a", L"b", L"c"}, {L"a", L"b", L"c"}},
        {{L"a", L"b", L"a", L"c", L"b"}, {L"a", L"b", L"c"}},
        {{L"b", L"b", L"b"}, {L"b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresetListRules::FirstPlaces(c.order), c.expected);
}

TEST(PresetListRules, ALoadedPresetWhoseIdIsListedIsDropped) {
    PresetList list;
    // AppendLoaded returns true only when it appended the preset; a null preset or a repeated id
    // returns false and leaves the list as it was, so the list ends as "a b".
    EXPECT_TRUE(PresetListRules::AppendLoaded(list, View(L"a")));
    EXPECT_TRUE(PresetListRules::AppendLoaded(list, View(L"b")));
    // Another buffer holding the same preset: one row would store into the other's buffer.
    EXPECT_FALSE(PresetListRules::AppendLoaded(list, View(L"a")));
    EXPECT_FALSE(PresetListRules::AppendLoaded(list, nullptr));
    EXPECT_EQ(Ids(list), L"a b");
}

TEST(PresetListRules, ExplodePutsEditableViewCopiesInPlaceWithFreshIdsWhereTaken) {
    int fresh = 0;
    const auto newId = [&] { return L"new" + std::to_wstring(++fresh); };
    const auto keyAnimation = [](std::vector<std::wstring> viewIds) {
        auto a = std::make_shared<presets::CameraKeyAnimationPreset>();
        a->id = L"anim";
        a->editable = false;  // imported: its copies are editable all the same
        for (const std::wstring& id : viewIds)
            a->viewPresets.push_back(*View(id));
        return a;
    };
    // Each case lists the ids before the explode (where "anim" marks the animation), the ids of
    // the animation's views, the ids expected afterwards, and the rows Explode should return.
    const struct {
        const char* what;
        std::vector<std::wstring> before;  // "anim" is the animation
        std::vector<std::wstring> views;
        std::wstring after;
        std::vector<int> rows;
    } cases[] = {
        {"views no longer listed", {L"x", L"anim", L"y"}, {L"a", L"b"}, L"x a b y", {1, 2}},
        {"views still listed", {L"a", L"anim"}, {L"a", L"b"}, L"a new1 b", {1, 2}},
        {"the same view twice", {L"anim"}, {L"a", L"a"}, L"a new1", {0, 1}},
        {"a view under the animation's id", {L"anim", L"z"}, {L"anim"}, L"new1 z", {0}},
        {"no views", {L"x", L"anim"}, {}, L"x", {}},
    };
    // The animation's row is replaced by copies of its views. A copy keeps its id unless that id
    // is already taken. In "views still listed" the list "a anim" with views a, b gives "a new1
    // b": "a" is listed, so its copy gets new1, and b keeps its id. A repeated view and a view
    // under the animation's own id get fresh ids too. With no views, the animation is simply
    // removed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh = 0;
        PresetList list;
        int row = -1;
        for (const std::wstring& id : c.before) {
            if (id == L"anim") {
                // The row is taken before the push, so it is the index the animation ends up at.
                row = int(list.size());
                list.push_back(keyAnimation(c.views));
            } else {
                list.push_back(View(id));
            }
        }
        // Explode returns the rows where the copies now sit. Every case checks that each of those
        // rows holds a view and is editable.
        EXPECT_EQ(PresetListRules::Explode(list, row, newId), c.rows);
        EXPECT_EQ(Ids(list), c.after);
        for (int r : c.rows) {
            EXPECT_EQ(list[size_t(r)]->kind, presets::PresetKind::View);
            EXPECT_TRUE(list[size_t(r)]->editable);
        }
    }
}

// Only index 2, the tour, can explode. A plain view, a camera animation, the row past the end and
// -1 all cannot.
TEST(PresetListRules, OnlyKeyFrameAnimationsAndToursExplode) {
    PresetList list = ListOf({L"v"});
    list.push_back(std::make_shared<presets::CameraAnimationPreset>());
    list.push_back(std::make_shared<presets::TourAnimationPreset>());
    // The tour has no views, so no fresh id is asked for here.
    const auto never = [] { return std::wstring(L"unused"); };
    EXPECT_FALSE(PresetListRules::CanExplode(list, 0));
    EXPECT_FALSE(PresetListRules::CanExplode(list, 1));
    EXPECT_TRUE(PresetListRules::CanExplode(list, 2));
    EXPECT_FALSE(PresetListRules::CanExplode(list, 3));
    EXPECT_FALSE(PresetListRules::CanExplode(list, -1));
    // Explode on a row that cannot explode returns no rows and leaves all three presets in place;
    // on the empty tour it returns no rows and removes the tour.
    EXPECT_TRUE(PresetListRules::Explode(list, 0, never).empty());
    EXPECT_TRUE(PresetListRules::Explode(list, 1, never).empty());
    EXPECT_EQ(list.size(), 3u);
    EXPECT_TRUE(PresetListRules::Explode(list, 2, never).empty());  // a tour without views
    EXPECT_EQ(list.size(), 2u);
}

// A selected run of adjacent rows swaps with the single row just above or below it. "run up" over
// rows 1 and 2 of "a b c d" gives "b c a d", and the run's new rows are 0 and 1. A gap in the
// selection, the list edge, an empty selection or a row past the end moves nothing.
TEST(PresetListRules, ARunMovesPastItsNeighbour) {
    const struct {
        const char* what;
        bool up;
        std::vector<int> rows;
        std::wstring after;  // unchanged "a b c d" when it cannot move
        std::vector<int> moved;
    } cases[] = {
        {"one up", true, {2}, L"a c b d", {1}},
        {"run up", true, {1, 2}, L"b c a d", {0, 1}},
        {"top cannot go up", true, {0, 1}, L"a b c d", {}},
        {"one down", false, {1}, L"a c b d", {2}},
        {"run down", false, {1, 2}, L"a d b c", {2, 3}},
        {"bottom cannot go down", false, {3}, L"a b c d", {}},
        {"gap up", true, {1, 3}, L"a b c d", {}},
        {"gap down", false, {0, 2}, L"a b c d", {}},
        {"nothing selected", true, {}, L"a b c d", {}},
        {"beyond the list", false, {4}, L"a b c d", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PresetList list = ListOf({L"a", L"b", L"c", L"d"});
        const bool can =
            c.up ? PresetListRules::CanMoveUp(list, c.rows) : PresetListRules::CanMoveDown(list, c.rows);
        // CanMoveUp and CanMoveDown must agree with whether the move actually returns any rows.
        EXPECT_EQ(can, !c.moved.empty());
        const std::vector<int> moved =
            c.up ? PresetListRules::MoveUp(list, c.rows) : PresetListRules::MoveDown(list, c.rows);
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(Ids(list), c.after);
    }
}
