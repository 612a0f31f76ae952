// The plan that fits a model's textures to its room, and the budget that grants the rooms: max-min
// fair by process, a newcomer taking room from the others rather than being refused.

#include "render/TextureBudget.h"
#include "render/TextureChain.h"
#include "render/TexturePlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

TexturePlanItem Item(const std::string& key, int width, int height, int64_t peak = 0) {
    TexturePlanItem item;
    item.key = key;
    item.width = width;
    item.height = height;
    item.peak = [peak](int skip) { return skip == 0 ? peak : 0; };
    return item;
}

// A file's key: prefix and number. Appended rather than added to a literal, which GCC 12 warns
// about wrongly (-Wrestrict) once inlined.
std::string Key(char prefix, size_t number) {
    std::string key(1, prefix);
    key += std::to_string(number);
    return key;
}

// Every chain of the items at their planned skip, worked out by hand from the sides.
int64_t Chains(const std::vector<TexturePlanItem>& items) {
    int64_t sum = 0;
    for (const auto& item : items)
        if (!item.leftOff)
            sum += ChainBlockBytes(item.width >> item.skip, item.height >> item.skip);
    return sum;
}

}  // namespace

TEST(TexturePlan, TheLargestTexturesGiveBackTopLevelsOneAtATime) {
    // 4096 x 4096: 85.3 MiB with its chain (whole huge pages: 86 MiB); 1024 x 1024: 5.3 MiB (6 MiB).
    const int64_t big = ChainBlockBytes(4096, 4096), halfBig = ChainBlockBytes(2048, 2048);
    const int64_t small = ChainBlockBytes(1024, 1024);
    ASSERT_EQ(big, 86 * MiB);
    ASSERT_EQ(small, 6 * MiB);
    ASSERT_EQ(halfBig, 22 * MiB);
    const struct {
        const char* what;
        int64_t room;
        std::vector<int> skips;  // a.jpg, b.jpg (4096), c.png (1024)
    } cases[] = {
        {"room for everything", 2 * big + small, {0, 0, 0}},
        {"one byte short: the first of the two largest gives a level", 2 * big + small - 1, {1, 0, 0}},
        {"both largest give one", big + halfBig + small - 1, {1, 1, 0}},
        // 22 + 22 + 6 = 50 MiB fits in 50; one less takes a's second level, then b's.
        {"the largest again before the small one", 2 * halfBig + small - 1, {2, 1, 0}},
        // Then every file is 1024 x 1024 (6 MiB): by path, a, b, and c go to 512 x 512.
        {"down to the small one's size, then it goes too", 3 * ChainBlockBytes(512, 512), {3, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TexturePlanItem> items = {Item("a.jpg", 4096, 4096), Item("b.jpg", 4096, 4096),
                                              Item("c.png", 1024, 1024)};
        const int64_t need = PlanTextures(items, 0, 0, c.room);
        EXPECT_LE(need, c.room);
        EXPECT_EQ(need, Chains(items));
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].skip, c.skips[i]) << items[i].key;
            EXPECT_FALSE(items[i].leftOff);
        }
    }
}

TEST(TexturePlan, TheResultDoesNotDependOnTheOrderOfTheFiles) {
    std::vector<TexturePlanItem> files;
    const int sides[][2] = {{4096, 4096}, {4096, 2048}, {2048, 2048}, {2048, 2048}, {1024, 512},
                            {300, 200},   {64, 64},     {4096, 4096}, {1, 1},       {8192, 16}};
    for (size_t i = 0; i < std::size(sides); ++i)
        files.push_back(Item(Key('f', i), sides[i][0], sides[i][1], int64_t(i) * MiB));
    std::vector<TexturePlanItem> expected = files;
    const int64_t room = 120 * MiB;
    PlanTextures(expected, 4096, 1024, room);
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<TexturePlanItem> shuffled = files;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        PlanTextures(shuffled, 4096, 1024, room);
        for (const auto& item : shuffled) {
            const auto same = std::find_if(expected.begin(), expected.end(),
                                           [&](const TexturePlanItem& e) { return e.key == item.key; });
            EXPECT_EQ(item.skip, same->skip) << item.key;
            EXPECT_EQ(item.leftOff, same->leftOff) << item.key;
        }
    }
}

// What a decode holds on the way counts once, the largest of the files kept; and what cannot fit at
// a texel a side is left off, the costliest first, never the bookkeeping of the others.
TEST(TexturePlan, PeaksCountOnceAndWhatCannotFitIsLeftOff) {
    {
        std::vector<TexturePlanItem> items = {Item("a", 1024, 1024, 40 * MiB),
                                              Item("b", 1024, 1024, 10 * MiB)};
        EXPECT_EQ(PlanTextures(items, 0, 0, 1000 * MiB), 2 * 6 * MiB + 40 * MiB);
        // Of the two equal chains a goes first (by path), and with it its peak: reduced, its decode
        // streams.
        EXPECT_EQ(PlanTextures(items, 0, 0, 12 * MiB + 40 * MiB - 1),
                  6 * MiB + ChainBlockBytes(512, 512) + 10 * MiB);
        EXPECT_EQ(items[0].skip, 1);
        EXPECT_EQ(items[1].skip, 0);
    }
    {
        // Thousands of 1 x 1 textures: their records fit, not all their decoded ones.
        std::vector<TexturePlanItem> items;
        for (int i = 0; i < 1000; ++i)
            items.push_back(Item(Key('t', size_t(1000 + i)), 1, 1));
        const int64_t perTexture = 1024 + ChainBlockBytes(1, 1);
        const int64_t records = 1000 * 2048;
        const int64_t room = records + 600 * perTexture;
        EXPECT_LE(PlanTextures(items, records, 1024, room), room);
        const auto left = std::count_if(items.begin(), items.end(), [](const auto& i) { return i.leftOff; });
        EXPECT_EQ(left, 400);
        // Equal costs: the first paths go.
        EXPECT_TRUE(items[399].leftOff);
        EXPECT_FALSE(items[400].leftOff);
    }
}

TEST(TexturePlan, APlanOnlyEverLeavesOutMore) {
    std::vector<TexturePlanItem> items = {Item("a", 2048, 2048), Item("b", 256, 256)};
    items[1].skip = 2;  // given back already
    PlanTextures(items, 0, 0, 1000 * MiB);
    EXPECT_EQ(items[0].skip, 0);
    EXPECT_EQ(items[1].skip, 2);
}

TEST(TextureBudget, FairSharesAreMaxMin) {
    const struct {
        int64_t capacity;
        std::vector<int64_t> demands, shares;
    } cases[] = {
        {100, {}, {}},
        {100, {30, 50}, {30, 50}},
        {100, {30, 200}, {30, 70}},
        {100, {200, 200}, {50, 50}},
        {100, {10, 200, 200}, {10, 45, 45}},
        {100, {200, 10, 30, 200}, {30, 10, 30, 30}},
        {10, {5, 5, 5}, {3, 3, 4}},  // what does not divide goes to the last
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextureBudget::FairShares(c.capacity, c.demands), c.shares);
}

// Rooms are shared by process first: one process's many models share one process's share, and a
// newcomer process takes its share from the others, who are told to shrink to their new rooms.
TEST(TextureBudget, RoomsAreFairByProcessAndANewcomerMakesOthersShrink) {
    TextureBudget budget(600);
    std::vector<int64_t> told(4, -1);
    std::vector<std::unique_ptr<TextureBudget::Claim>> hoarder;
    for (int i = 0; i < 3; ++i) {
        hoarder.push_back(budget.Join(1, [&told, i](int64_t room) { told[size_t(i)] = room; }));
        EXPECT_EQ(hoarder.back()->Want(500), i == 0 ? 500 : 600 / (i + 1));
        hoarder.back()->Plan(hoarder.back()->Room());
    }
    // The first two were told as the others came: 500 -> 300 -> 200, 300 -> 200.
    EXPECT_EQ(told[0], 200);
    EXPECT_EQ(told[1], 200);
    std::fill(told.begin(), told.end(), -1);
    const auto user = budget.Join(2, [&told](int64_t room) { told[3] = room; });
    EXPECT_EQ(user->Want(250), 250) << "another process wants less than half: it gets it all";
    // The other 350 shared by the hoarder's three: 116, 117, 117.
    EXPECT_EQ(told, (std::vector<int64_t>{116, 117, 117, -1}));
    EXPECT_EQ(hoarder[0]->Room() + hoarder[1]->Room() + hoarder[2]->Room(), 350);
}

TEST(TextureBudget, ADecodeWaitsForRoomItsModelOrOthersWillGiveBack) {
    TextureBudget budget(1000);
    const auto first = budget.Join(1, nullptr);
    ASSERT_EQ(first->Want(1000), 1000);
    first->Plan(1000);
    std::shared_ptr<TextureBudget::Reservation> levels, peak;
    uint64_t generation = 0;
    ASSERT_EQ(first->Admit(900, 0, levels, peak, generation), TextureBudget::Admission::Admitted);

    // A newcomer's room exists at once, but its bytes only once the first gives back.
    bool toldFirst = false;
    const auto second = budget.Join(2, nullptr);
    ASSERT_EQ(second->Want(400), 400) << "half or less of the budget: all of it";
    std::shared_ptr<TextureBudget::Reservation> l2, p2;
    EXPECT_EQ(second->Admit(300, 50, l2, p2, generation), TextureBudget::Admission::Wait);
    budget.WhenFreed(generation, [&] { toldFirst = true; });
    EXPECT_EQ(second->Admit(500, 0, l2, p2, generation), TextureBudget::Admission::Refused)
        << "past its room";
    levels.reset();  // the first gives its bytes back
    EXPECT_TRUE(toldFirst);
    EXPECT_EQ(second->Admit(300, 50, l2, p2, generation), TextureBudget::Admission::Admitted);
    EXPECT_EQ(budget.Used(), 350);
    p2.reset();
    EXPECT_EQ(budget.Used(), 300);
    EXPECT_EQ(second->Held(), 300);
}
