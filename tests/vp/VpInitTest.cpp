// Processor dispatch: level rules, processor codes, clamping, settings, cache query, memory.

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "VpTestSupport.h"
#include "vp/VpArray.h"
#include "vp/VpCpu.h"
#include "vp/VpMemory.h"

namespace {

uint64_t detectedMask() {
    uint64_t mask = 0;
    // EXPECT rather than ASSERT is used because ASSERT cannot appear in a function that returns a
    // value. The failure is still reported and the mask is returned regardless.
    EXPECT_EQ(vpGetCpuFeatures(&mask, nullptr), VpOk);
    return mask;
}

// Must stay the first test of this file: it runs before anything initialises the library.
TEST(VpInit, PrimitivesWorkBeforeInitialisation) {
    // Before any initialisation the level is 0, no features are enabled and one thread is set, yet
    // the copy must still work. memcmp also checks that -0.0 and 1e30f are preserved bit for bit.
    EXPECT_EQ(vpCpuLevel.load(), 0);
    EXPECT_EQ(vpGetEnabledFeatures(), 0u);
    EXPECT_EQ(vpGetNumThreads(), 1);
    const float src[5] = {1.0f, -2.0f, 3.5f, -0.0f, 1e30f};
    float dst[5] = {};
    ASSERT_EQ(vpCopy32f(src, dst, 5), VpOk);
    EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);
}

TEST(VpInit, LevelFollowsTheFirstMatchingFeature) {
    struct Case {
        uint64_t mask;
        int32_t level;
        uint64_t enabled;
        VpStatus status;
    };
    // The mask is tested for 0x40, then 0x10, then 0x8; the first bit present picks level 3, 2 or
    // 1. Level 3 enables mask & 0xCDF, for example 0x7FFF becomes 0xCDF. Levels 2 and 1 enable
    // fixed sets, 0x1F and 0xF. Level 0 keeps the mask and warns.
    const Case cases[] = {
        {0x7FFF, 3, 0x7FFF & 0xCDF, VpOk},
        {0x0040, 3, 0x0040, VpOk},  // SSE4.1 alone decides, whatever else is missing
        {0x003F, 2, 0x1F, VpOk},
        {0x0F1F, 2, 0x1F, VpOk},
        {0x000F, 1, 0xF, VpOk},
        {0x0A0F, 1, 0xF, VpOk},
        {0x0007, 0, 0x7, VpWarnCpuNotSupported},
        {0x0000, 0, 0x0, VpWarnCpuNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        const VpLevelChoice choice = vpLevelForFeatures(c.mask);
        EXPECT_EQ(choice.level, c.level);
        EXPECT_EQ(choice.enabled, c.enabled);
        EXPECT_EQ(choice.status, c.status);
    }
}

TEST(VpInit, RequestsAboveTheProcessorAreClamped) {
    struct Case {
        VpLevelChoice requested;
        uint64_t detected;
        int32_t level;
        uint64_t enabled;
        VpStatus status;
    };
    // A request above the detected level is replaced by the detected level's own choice and a
    // warning. Requested 3 on detected 0x1F becomes level 2 with 0x1F. A request the processor can
    // meet keeps its own mask, so {3, 0xDF} on 0xFF stays 0xDF rather than 0xFF & 0xCDF.
    const Case cases[] = {
        {{3, 0xCDF, VpOk}, 0x001F, 2, 0x1F, VpWarnCpuNotSupported},
        {{3, 0x5F, VpOk}, 0x000F, 1, 0xF, VpWarnCpuNotSupported},
        {{2, 0x1F, VpOk}, 0x0007, 0, 0x7, VpWarnCpuNotSupported},
        {{1, 0xF, VpOk}, 0x0007, 0, 0x7, VpWarnCpuNotSupported},
        {{2, 0x1F, VpOk}, 0x007F, 2, 0x1F, VpOk},
        {{3, 0xDF, VpOk}, 0x00FF, 3, 0xDF, VpOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detected);
        const VpLevelChoice choice = vpClampToProcessor(c.requested, c.detected);
        EXPECT_EQ(choice.level, c.level);
        EXPECT_EQ(choice.enabled, c.enabled);
        EXPECT_EQ(choice.status, c.status);
    }
}

TEST(VpInit, InitChoosesFromTheDetectedFeaturesAndReportsTheVendor) {
    const uint64_t mask = detectedMask();
    const VpLevelChoice expected = vpLevelForFeatures(mask);
    const VpStatus status = vpInit();
    // On a processor that is not GenuineIntel, the vendor warning replaces the status from the
    // feature rules.
    EXPECT_EQ(status, vpIsGenuineIntel() ? expected.status : VpWarnNonIntelCpu);
    EXPECT_EQ(vpCpuLevel.load(), expected.level);
    EXPECT_EQ(vpGetEnabledFeatures(), expected.enabled);
    EXPECT_GE(vpGetNumThreads(), 1);
    // Every renderer object initialises again: nothing may change.
    EXPECT_EQ(vpInit(), status);
    EXPECT_EQ(vpCpuLevel.load(), expected.level);
    EXPECT_EQ(vpGetEnabledFeatures(), expected.enabled);
}

TEST(VpInit, ProcessorCodesSetLevelAndMaskWithinWhatTheProcessorSupports) {
    struct Case {
        int32_t code;
        int32_t level;
        uint64_t enabled;
    };
    // Several codes share a level and mask; for example 0, 32 and 66 all give level 1 with 0xF.
    // Codes beyond the machine fall back to the machine's own choice, as checked in the else
    // branch.
    const Case cases[] = {
        {0, 1, 0xF},   {32, 1, 0xF},   {66, 1, 0xF},   {33, 2, 0x1F}, {34, 2, 0x1F},
        {36, 2, 0x1F}, {67, 2, 0x1F},  {35, 3, 0x5F},  {68, 3, 0x5F}, {37, 3, 0xDF},
        {69, 3, 0xDF}, {38, 3, 0xCDF}, {71, 3, 0xCDF},
    };
    const VpLevelChoice machine = vpLevelForFeatures(detectedMask());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const VpStatus status = vpInitForCpu(c.code);
        if (c.level <= machine.level) {
            EXPECT_EQ(status, VpOk);
            EXPECT_EQ(vpCpuLevel.load(), c.level);
            EXPECT_EQ(vpGetEnabledFeatures(), c.enabled);
        } else {
            EXPECT_EQ(status, VpWarnCpuNotSupported);
            EXPECT_EQ(vpCpuLevel.load(), machine.level);
            EXPECT_EQ(vpGetEnabledFeatures(), machine.enabled);
        }
    }
    // Code -1 behaves like plain detection.
    EXPECT_EQ(vpInitForCpu(-1), vpInit());
}

TEST(VpInit, OldAndUnknownProcessorCodesChangeOnlyTheThreadCount) {
    ASSERT_EQ(vpInitForCpu(33), VpOk);
    ASSERT_EQ(vpSetNumThreads(77), VpOk);
    const int32_t level = vpCpuLevel.load();
    const uint64_t enabled = vpGetEnabledFeatures();
    struct Case {
        int32_t code;
        VpStatus status;
    };
    // Codes outside the level table return one of two statuses. With each of them the level and
    // mask stay as set by code 33, and the thread count must move away from 77.
    const Case cases[] = {{1, 36},  {6, 36},  {11, 36}, {64, 36}, {65, 36}, {96, 36},
                          {99, 21}, {12, 21}, {31, 21}, {70, 21}, {-2, 21}, {39, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(vpInitForCpu(c.code), c.status);
        EXPECT_EQ(vpCpuLevel.load(), level);
        EXPECT_EQ(vpGetEnabledFeatures(), enabled);
        EXPECT_NE(vpGetNumThreads(), 77);
    }
    // The global level is left at code 33's setting by this test, so detection is run again for
    // the tests that follow.
    vpInit();
}

TEST(VpInit, FeatureQueryAnswersRegistersOfTheAskedLeaf) {
    EXPECT_EQ(vpGetCpuFeatures(nullptr, nullptr), VpErrNullPointer);
    uint64_t mask = 0;
    int32_t regs[4] = {};
    ASSERT_EQ(vpGetCpuFeatures(&mask, regs), VpOk);
    int32_t leaf1[4];
    vpCpuid(leaf1, 1, 0);
    EXPECT_EQ(std::memcmp(regs, leaf1, sizeof regs), 0);
    // The mask bits must follow the raw leaf 1 registers: SSE2 is EDX bit 26 and SSE4.1 is ECX bit
    // 19.
    EXPECT_EQ((mask & VpFeatureSse2) != 0, ((leaf1[3] >> 26) & 1) != 0);
    EXPECT_EQ((mask & VpFeatureSse41) != 0, ((leaf1[2] >> 19) & 1) != 0);
    EXPECT_EQ((mask & VpFeatureAvxOsSaved) != 0, vpAvxUsable() == 1);

    // The marker asks for leaf regs[0], subleaf regs[2]; the mask still receives the features.
    uint64_t marked;
    // The eight marker bytes are copied into the mask word so the function sees them as input.
    // custom asks for leaf 0, subleaf 0, and its EAX is the highest basic leaf.
    std::memcpy(&marked, "getinfoa", 8);
    int32_t custom[4] = {0, 0, 0, 0};
    ASSERT_EQ(vpGetCpuFeatures(&marked, custom), VpOk);
    EXPECT_EQ(marked, mask);
    int32_t leaf0[4];
    vpCpuid(leaf0, 0, 0);
    EXPECT_EQ(std::memcmp(custom, leaf0, sizeof custom), 0);
    EXPECT_EQ(custom[0], vpMaxCpuidLeaf());
}

TEST(VpInit, SettingsRejectBadArgumentsAndKeepTheirValues) {
    ASSERT_EQ(vpSetNumThreads(5), VpOk);
    // Zero and negative counts are refused, and the earlier value 5 survives.
    EXPECT_EQ(vpSetNumThreads(0), VpErrSize);
    EXPECT_EQ(vpSetNumThreads(-3), VpErrSize);
    int32_t n = 0;
    EXPECT_EQ(vpGetNumThreads(&n), VpOk);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(vpGetNumThreads(nullptr), VpErrNullPointer);

    const uint64_t saved = vpGetEnabledFeatures();
    ASSERT_EQ(vpSetEnabledFeatures(0x1F), VpOk);
    // vpFeaturesEnabled returns 1 only when every asked bit is enabled. With 0x1F, 0x30 fails
    // because 0x20 is missing, and 0 passes because it asks for nothing.
    EXPECT_EQ(vpFeaturesEnabled(0x10), 1);
    EXPECT_EQ(vpFeaturesEnabled(0x11), 1);
    EXPECT_EQ(vpFeaturesEnabled(0x20), 0);
    EXPECT_EQ(vpFeaturesEnabled(0x30), 0);
    EXPECT_EQ(vpFeaturesEnabled(0), 1);
    vpSetEnabledFeatures(saved);
}

TEST(VpInit, CacheSizeIsComputedOnceAndRefusedOnOtherVendors) {
    EXPECT_EQ(vpGetMaxCacheSize(nullptr), VpErrNullPointer);
    int32_t first = -1;
    const VpStatus status = vpGetMaxCacheSize(&first);
    if (!vpIsGenuineIntel()) {
        EXPECT_EQ(status, VpWarnCpuNotSupported);
        EXPECT_EQ(first, 0);
    } else if (status == VpOk) {
        EXPECT_GT(first, 0);
    } else {
        EXPECT_EQ(status, VpWarnCacheSizeUnknown);
        EXPECT_EQ(first, 0);
    }
    int32_t again = -1;
    // The second call must give the same status and size, whatever the first one gave.
    EXPECT_EQ(vpGetMaxCacheSize(&again), status);
    EXPECT_EQ(again, first);
}

TEST(VpInit, DescriptorTableIsOrderedLargestFirst) {
    int count = 0;
    // The table ends at the first entry with code 0. Sizes must never grow from one entry to the
    // next, and 55 entries come before the end marker.
    for (const VpCacheDescriptor* e = vpCacheDescriptors; e->code != 0; ++e, ++count) {
        if (count > 0) {
            EXPECT_LE(e->bytes, e[-1].bytes) << std::hex << e->code;
        }
    }
    EXPECT_EQ(count, 55);
    const VpCacheDescriptor empty[] = {{0, 0}};
    // An empty table or a null one both give -1.
    EXPECT_EQ(vpCacheSizeFromDescriptors(empty), -1);
    EXPECT_EQ(vpCacheSizeFromDescriptors(nullptr), -1);
    const int32_t s = vpCacheSizeFromDescriptors(vpCacheDescriptors);
    EXPECT_TRUE(s == -1 || s >= 128 * 1024) << s;
}

TEST(VpMemory, BlocksAreAlignedAndUsableToTheirEnd) {
    // Zero, negative and the most negative int32 sizes all give no block.
    for (int32_t bytes : {0, -5, -2147483647 - 1}) {
        EXPECT_EQ(vpMalloc(bytes), nullptr) << bytes;
    }
    for (int32_t bytes : {1, 7, 31, 32, 33, 100, 4096, 1000003}) {
        SCOPED_TRACE(bytes);
        unsigned char* p = static_cast<unsigned char*>(vpMalloc(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        // Every requested byte is written, up to the last one, and must read back.
        std::memset(p, 0x5A, static_cast<size_t>(bytes));  // the sanitizers check the bounds
        EXPECT_EQ(p[bytes - 1], 0x5A);
        vpFree(p);
    }
    vpFree(nullptr);
}

TEST(VpInit, InitialisationRacesNoRunningPrimitive) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value, so each worker has its own pattern i × 31 + t and its own fill
        // value.
        workers.emplace_back([&, t] {
            std::vector<int32_t> src(64), dst(64);
            for (int i = 0; i < 64; ++i)
                src[i] = i * 31 + t;
            while (!stop.load()) {
                if (vpCopy32s(src.data(), dst.data(), 64) != VpOk || dst != src)
                    failures.fetch_add(1);
                // vpSet32s fills with t, and the last element shows the whole length was written.
                // The next copy overwrites dst again.
                if (vpSet32s(t, dst.data(), 64) != VpOk || dst[63] != t)
                    failures.fetch_add(1);
            }
        });
    }
    // 200 initialisations run while the workers keep calling primitives. Any wrong result or
    // status counts as a failure.
    for (int i = 0; i < 200; ++i)
        vpInit();
    stop.store(true);
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
