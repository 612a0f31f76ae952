// The allocator of large arrays, with either source of small blocks: blocks hold their bytes apart
// from every other block on either side of the own-mapping size, large blocks start on a huge page,
// growing leaves entries unset unless they are to be value-initialised, and shared regions stay
// sound while threads take and give back blocks at once.

#include "base/LargeArrayAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <type_traits>
#include <thread>
#include <vector>

namespace {

template <class Blocks>
class LargeArrayAllocatorTest : public ::testing::Test {};

using Sources = ::testing::Types<HeapBlocks, SharedRegionBlocks, ModelRegionBlocks>;
TYPED_TEST_SUITE(LargeArrayAllocatorTest, Sources);

template <class T, class Blocks>
using Array = std::vector<T, LargeArrayAllocator<T, Blocks>>;

uint8_t Tag(size_t block, size_t i) {
    return uint8_t(block * 37 + i * 11 + 1);
}

TYPED_TEST(LargeArrayAllocatorTest, BlocksOnEitherSideOfTheOwnMappingSizeKeepTheirBytes) {
    constexpr size_t own = TypeParam::kOwnMappingBytes;
    const size_t sizes[] = {1, 63, 64, 4096, own - 64, own - 1, own, own + 1, 3 * own + 4096};
    std::vector<Array<uint8_t, TypeParam>> arrays;
    for (size_t bytes : sizes) {
        Array<uint8_t, TypeParam>& a = arrays.emplace_back();
        a.reserve(bytes);
        const auto address = reinterpret_cast<uintptr_t>(a.data());
        const bool shared = !std::is_same_v<TypeParam, HeapBlocks>;
        const size_t alignment = bytes >= own ? kHugePageBytes : shared ? 64 : 1;
        EXPECT_EQ(address % alignment, 0u) << bytes << " bytes";
        for (size_t i = 0; i < bytes; ++i)
            a.push_back(Tag(arrays.size(), i));
    }
    // Every block written in full while all were held: any overlap shows as another's tag.
    for (size_t b = 0; b < arrays.size(); ++b) {
        ASSERT_EQ(arrays[b].size(), sizes[b]);
        size_t wrong = 0;
        for (size_t i = 0; i < sizes[b]; ++i)
            wrong += arrays[b][i] != Tag(b + 1, i);
        EXPECT_EQ(wrong, 0u) << sizes[b] << " bytes";
    }
}

TYPED_TEST(LargeArrayAllocatorTest, GrowingLeavesNewEntriesUnset) {
    // A record whose constructor would write: growing must not run it.
    struct Record {
        int a = 5, b = 6;
    };
    for (size_t n : {size_t(16), TypeParam::kOwnMappingBytes / sizeof(Record) + 16}) {
        Array<Record, TypeParam> a;
        a.reserve(n);
        a.resize(n, Record{7, 8});
        a.resize(0);
        a.resize(n);
        size_t rewritten = 0;
        for (const Record& r : a)
            rewritten += r.a != 7 || r.b != 8;
        EXPECT_EQ(rewritten, 0u) << n << " entries";
        // What sets entries still sets them.
        a.push_back(Record{});
        a.emplace_back(Record{1, 2});
        EXPECT_EQ(a[n].a, 5);
        EXPECT_EQ(a[n + 1].b, 2);
    }
}

TYPED_TEST(LargeArrayAllocatorTest, ValueInitialisedArraysGrowAsStandardVectorsDo) {
    struct Record {
        int a = 5, b = 6;
    };
    using Values = std::vector<Record, LargeArrayAllocator<Record, TypeParam, EntriesValueInitialised>>;
    for (size_t n : {size_t(16), TypeParam::kOwnMappingBytes / sizeof(Record) + 16}) {
        Values a;
        a.reserve(n);
        // Memory that held other values: growing runs the constructor over it.
        a.resize(n, Record{7, 8});
        a.resize(0);
        a.resize(n);
        a.emplace_back();
        size_t unset = 0;
        for (const Record& r : a)
            unset += r.a != 5 || r.b != 6;
        EXPECT_EQ(unset, 0u) << n << " entries";
    }
}

TEST(SharedRegionBlocksTest, ThreadsTakingAndReleasingBlocksAtOnceKeepThemApart) {
    // Each thread holds a window of blocks of mixed sizes, checks each before giving it back, and
    // goes through several regions' worth, so regions are opened and retired while others work.
    constexpr int kThreads = 4, kRounds = 1500, kWindow = 24;
    std::vector<size_t> faults(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &faults] {
            std::mt19937 random(t + 1);
            std::uniform_int_distribution<size_t> size(1, 48 << 10);
            std::vector<Array<uint32_t, SharedRegionBlocks>> held(kWindow);
            std::vector<uint32_t> tags(kWindow);
            for (int round = 0; round < kRounds; ++round) {
                const int slot = round % kWindow;
                for (uint32_t v : held[slot])
                    faults[t] += v != tags[slot];
                Array<uint32_t, SharedRegionBlocks>().swap(held[slot]);
                tags[slot] = uint32_t(t) << 24 | uint32_t(round);
                held[slot].assign(size(random) / sizeof(uint32_t) + 1, tags[slot]);
                faults[t] += reinterpret_cast<uintptr_t>(held[slot].data()) % 64 != 0;
            }
            for (int slot = 0; slot < kWindow; ++slot)
                for (uint32_t v : held[slot])
                    faults[t] += v != tags[slot];
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[t], 0u) << "thread " << t;
}

}  // namespace
