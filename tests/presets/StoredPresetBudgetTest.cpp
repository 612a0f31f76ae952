// The total a model's stored presets may take in memory, counted as they are decoded.

#include <gtest/gtest.h>

#include "presets/CameraAnimationPreset.h"
#include "presets/CameraKeyAnimationPreset.h"
#include "presets/StoredPresetBudget.h"
#include "presets/ViewPreset.h"

#include <string>

namespace {

std::shared_ptr<presets::CameraAnimationPreset> PathOf(size_t keyFrames) {
    auto path = std::make_shared<presets::CameraAnimationPreset>(L"path", false, -1, 0.0, 0.0, 0.0, 0.0f);
    path->keyFrames.resize(keyFrames);
    path->keyFrames.shrink_to_fit();
    return path;
}

// A key frame holds at least a time, a position, an orientation, a field of view, a date, a place,
// a sun azimuth and a mark: 8 + 12 + 16 + 4 + 3 × 8 + 4 + 4 = 72 bytes.
constexpr size_t kKeyFrameBytes = 72;

// What a preset costs grows with what it holds: its key frames, its strings, the views it was built
// from.
TEST(StoredPresetBudget, ACostCountsKeyFramesStringsAndViews) {
    const size_t emptyPath = presets::PresetMemoryBytes(*PathOf(0));
    EXPECT_GE(presets::PresetMemoryBytes(*PathOf(180000)), emptyPath + 180000 * kKeyFrameBytes);

    presets::ViewPreset view;
    const size_t shortName = presets::PresetMemoryBytes(view);
    view.name.assign(1000000, L'x');
    EXPECT_GE(presets::PresetMemoryBytes(view), shortName + 1000000 * sizeof(wchar_t));

    presets::CameraKeyAnimationPreset animation;
    const size_t noViews = presets::PresetMemoryBytes(animation);
    animation.viewPresets.assign(3, view);
    EXPECT_GE(presets::PresetMemoryBytes(animation), noViews + 3 * 1000000 * sizeof(wchar_t));
}

// The hostile plug-in's 120 paths of 180,000 key frames (each buffer under the buffer cap): 256 MiB
// hold a whole number of them, each at least 180,000 key frames as laid out in memory, so the
// first of them load and the rest are refused; a small view still fits after them.
TEST(StoredPresetBudget, PresetsPastTheTotalAreRefusedAndSmallerOnesStillFit) {
    const auto path = PathOf(180000);
    presets::StoredPresetBudget budget;
    int admitted = 0;
    for (int i = 0; i < 120; ++i)
        admitted += budget.Admit(*path) ? 1 : 0;
    // 96 bytes a key frame (the orientation is aligned to 16 bytes): 268,435,456 / 17,280,000 = 15.5.
    const int fit = int((size_t(256) << 20) / (180000 * sizeof(presets::CameraKeyFrame)));
    EXPECT_EQ(admitted, fit);
    EXPECT_EQ(budget.Refused(), 120 - fit);
    EXPECT_LE(budget.UsedBytes(), size_t(256) << 20);
    EXPECT_TRUE(budget.Admit(presets::ViewPreset()));
    EXPECT_EQ(budget.Refused(), 120 - fit);
    EXPECT_LE(budget.UsedBytes(), size_t(256) << 20);
    EXPECT_TRUE(budget.Admit(presets::ViewPreset()));
    EXPECT_EQ(budget.Refused(), 120 - fit);

    // At the cap exactly: admitted; one byte over: refused.
    const size_t cost = presets::PresetMemoryBytes(*path);
    const struct {
        size_t cap;
        bool admitted;
    } cases[] = {{cost, true}, {cost - 1, false}, {0, false}};
    for (const auto& c : cases) {
        presets::StoredPresetBudget small(c.cap);
        EXPECT_EQ(small.Admit(*path), c.admitted) << c.cap;
        EXPECT_EQ(small.UsedBytes(), c.admitted ? cost : 0) << c.cap;
    }
}

}  // namespace
