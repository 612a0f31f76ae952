/*
 * Checks the SFMT generator against fixed reference outputs for seeded and array-keyed starts,
 * then checks that its ways of drawing agree: single 32-bit draws, 64-bit pairs, bulk fills and
 * unit-interval draws all read one stream. The idx field ties them together: it counts the 32-bit
 * words used from the current state block, and SFMT_N32 means the block is used up, so the next
 * draw regenerates it. Bulk fills need a used-up block and sizes in whole multiples of 4 (32-bit)
 * or 2 (64-bit) words, at least one block long. Death tests pin those preconditions.
 */
#include "base/SFMT.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One sfmt_genrand_uint32 call per word, the reference that bulk fills are compared against.
std::vector<uint32_t> Draw32(SFMT_T& sfmt, int count) {
    std::vector<uint32_t> out(static_cast<size_t>(count));
    for (auto& v : out)
        v = sfmt_genrand_uint32(&sfmt);
    return out;
}

// 64-bit outputs are two consecutive 32-bit words, low word first.
std::vector<uint64_t> Draw64(SFMT_T& sfmt, int count) {
    std::vector<uint64_t> out(static_cast<size_t>(count));
    for (auto& v : out) {
        const uint64_t lo = sfmt_genrand_uint32(&sfmt);
        v = lo | (uint64_t(sfmt_genrand_uint32(&sfmt)) << 32);
    }
    return out;
}

struct Expected {
    int index;
    uint64_t value;
};

}  // namespace

// Values from the generator authors' published test output for this parameter set.
TEST(SFMT, SeedMatchesPublishedSequence) {
    const uint32_t expected[] = {3440181298U, 1564997079U, 1510669302U, 2930277156U, 1452439940U,
                                 3796268453U, 423124208U,  2143818589U, 3827219408U, 2987036003U};
    SFMT_T sfmt;
    sfmt_init_gen_rand(&sfmt, 1234);
    // Right after seeding, the block counts as used up, so the first draw regenerates before
    // returning a word.
    EXPECT_EQ(sfmt.idx, SFMT_N32);
    const auto got = Draw32(sfmt, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(got[size_t(i)], expected[i]) << "output " << i;
}

TEST(SFMT, ArraySeedMatchesPublishedSequenceAcrossRegenerations) {
    const uint32_t key[] = {0x1234, 0x5678, 0x9abc, 0xdef0};
    const Expected expected[] = {{0, 2920711183U},   {1, 3885745737U},   {2, 3501893680U},
                                 {3, 856470934U},    {4, 1421864068U},   {624, 4073039873U},
                                 {995, 2750138839U}, {996, 3518055702U}, {997, 733072558U},
                                 {998, 4169325400U}, {999, 788493625U}};
    SFMT_T sfmt;
    sfmt_init_by_array(&sfmt, key, 4);
    EXPECT_EQ(sfmt.idx, SFMT_N32);
    // 1000 draws run past the first block, so indices 995 to 999 check values from a later
    // regeneration.
    const auto got = Draw32(sfmt, 1000);
    for (const auto& e : expected)
        EXPECT_EQ(got[size_t(e.index)], e.value) << "output " << e.index;
}

TEST(SFMT, SixtyFourBitViewMatchesPublishedSequence) {
    const Expected bySeed[] = {{0, 16924766246869039260ULL},  {1, 8201438687333352714ULL},
                               {2, 2265290287015001750ULL},   {996, 12728115115844186033ULL},
                               {997, 7752058479783205470ULL}, {998, 729733219713393087ULL},
                               {999, 12954017801239007622ULL}};
    SFMT_T sfmt;
    sfmt_init_gen_rand(&sfmt, 4321);
    std::vector<uint64_t> filled(1000);
    sfmt_fill_array64(&sfmt, filled.data(), 1000);
    // Reseeding restarts the stream, so the single-draw view must reproduce the filled values word
    // for word.
    sfmt_init_gen_rand(&sfmt, 4321);
    const auto drawn = Draw64(sfmt, 1000);
    for (const auto& e : bySeed) {
        EXPECT_EQ(filled[size_t(e.index)], e.value) << "filled " << e.index;
        EXPECT_EQ(drawn[size_t(e.index)], e.value) << "drawn " << e.index;
    }

    const uint32_t key[] = {5, 4, 3, 2, 1};
    const Expected byArray[] = {
        {0, 2100341266307895239ULL}, {1, 8344256300489757943ULL}, {2, 15687933285484243894ULL}};
    sfmt_init_by_array(&sfmt, key, 5);
    // 312 is the smallest 64-bit fill allowed; only the first three entries are checked, and the
    // rest of the buffer keeps the earlier values.
    sfmt_fill_array64(&sfmt, filled.data(), 312);
    for (const auto& e : byArray)
        EXPECT_EQ(filled[size_t(e.index)], e.value) << "output " << e.index;
}

TEST(SFMT, FirstAndSixHundredTwentyFifthDrawsRegenerate) {
    SFMT_T sfmt;
    sfmt_init_gen_rand(&sfmt, 1234);

    // The copy regenerated ahead of time holds the block the first draw will read, so each draw
    // can be compared with a known word.
    SFMT_T expected;
    std::memcpy(&expected, &sfmt, sizeof sfmt);
    sfmt_gen_rand_all(&expected);
    EXPECT_EQ(sfmt_genrand_uint32(&sfmt), expected.state[0].u[0]);
    EXPECT_EQ(sfmt.idx, 1);

    for (int i = 1; i < SFMT_N32; ++i)
        EXPECT_EQ(sfmt_genrand_uint32(&sfmt), expected.state[i / 4].u[i % 4]) << "draw " << i;
    EXPECT_EQ(sfmt.idx, SFMT_N32);

    // Once idx is back at SFMT_N32, the next draw regenerates; doing the same to the copy keeps
    // the two states equal, which the memcmp confirms.
    sfmt_gen_rand_all(&expected);
    EXPECT_EQ(sfmt_genrand_uint32(&sfmt), expected.state[0].u[0]);
    EXPECT_EQ(sfmt.idx, 1);
    EXPECT_EQ(std::memcmp(sfmt.state, expected.state, sizeof sfmt.state), 0);
}

// Bulk generation yields the same numbers as single draws, and the state goes on after them,
// for sizes below, at and above two state lengths.
TEST(SFMT, FillArrayEqualsSingleDrawsAndContinues) {
    // Every size here is a multiple of 4 and at least SFMT_N32, as the fill requires. 5000 is 1250
    // × 4.
    for (int size : {SFMT_N32, SFMT_N32 + 4, 2 * SFMT_N32 - 4, 2 * SFMT_N32, 5000}) {
        SCOPED_TRACE(size);
        SFMT_T bulk, single;
        sfmt_init_gen_rand(&bulk, 99);
        sfmt_init_gen_rand(&single, 99);

        std::vector<uint32_t> filled(static_cast<size_t>(size));
        sfmt_fill_array32(&bulk, filled.data(), size);
        // The fill leaves the block used up, so the 700 single draws that follow regenerate and
        // must match the reference.
        EXPECT_EQ(bulk.idx, SFMT_N32);
        EXPECT_EQ(filled, Draw32(single, size));
        EXPECT_EQ(Draw32(bulk, 700), Draw32(single, 700));
    }
}

TEST(SFMT, FillArrayWorksOnUnalignedStorage) {
    SFMT_T bulk, single;
    sfmt_init_gen_rand(&bulk, 7);
    sfmt_init_gen_rand(&single, 7);
    std::vector<uint32_t> storage(SFMT_N32 + 1);
    sfmt_fill_array32(&bulk, storage.data() + 1, SFMT_N32);  // 4-byte aligned only
    EXPECT_EQ(std::vector<uint32_t>(storage.begin() + 1, storage.end()), Draw32(single, SFMT_N32));
}

TEST(SFMTDeathTest, FillArrayPreconditions) {
    // Each death check re-runs the test binary in a child process, so the parent's threads do not
    // affect the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint64_t> buffer(2000);
    auto* words32 = reinterpret_cast<uint32_t*>(buffer.data());
    SFMT_T sfmt;
    sfmt_init_gen_rand(&sfmt, 1);
    // Each call breaks exactly one precondition, and the matched text is the failed assertion's
    // expression.
    EXPECT_DEATH(sfmt_fill_array32(&sfmt, words32, SFMT_N32 + 2), "size % 4 == 0");
    EXPECT_DEATH(sfmt_fill_array32(&sfmt, words32, SFMT_N32 - 4), "size >= SFMT_N32");
    EXPECT_DEATH(sfmt_fill_array64(&sfmt, buffer.data(), SFMT_N64 + 1), "size % 2 == 0");
    EXPECT_DEATH(sfmt_fill_array64(&sfmt, buffer.data(), SFMT_N64 - 2), "size >= SFMT_N64");
    // One draw moves idx off SFMT_N32, so even valid sizes are refused afterwards.
    sfmt_genrand_uint32(&sfmt);
    EXPECT_DEATH(sfmt_fill_array32(&sfmt, words32, SFMT_N32), "sfmt->idx == SFMT_N32");
    EXPECT_DEATH(sfmt_fill_array64(&sfmt, buffer.data(), SFMT_N64), "sfmt->idx == SFMT_N32");
}

TEST(SFMT, IdentifierAndMinimumSizes) {
    SFMT_T sfmt;
    sfmt_init_gen_rand(&sfmt, 1234);
    EXPECT_STREQ(sfmt_get_idstring(&sfmt), "SFMT-19937:122-18-1-11-1:dfffffef-ddfecb7f-bffaffff-bffffff6");
    EXPECT_EQ(sfmt_get_min_array_size32(&sfmt), 624);
    // Half the 32-bit minimum, because each 64-bit output takes two words.
    EXPECT_EQ(sfmt_get_min_array_size64(&sfmt), 312);
}

TEST(SFMT, UnitDrawsStayInsideTheOpenInterval) {
    SFMT_T sfmt;
    sfmt_init_gen_rand(&sfmt, 1234);
    SFMT_T words;
    // The copy draws plain words in step, giving the word each real3 value was made from.
    std::memcpy(&words, &sfmt, sizeof sfmt);
    for (int i = 0; i < 10000; ++i) {
        const double u = sfmt_genrand_real3(&sfmt);
        const uint32_t r = sfmt_genrand_uint32(&words);
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
        // Truncating u × 2^32 back to r puts u in [r/2^32, (r+1)/2^32), so each draw uses exactly
        // one word and the copies stay in step.
        ASSERT_EQ(uint32_t(u * 4294967296.0), r);  // the draw keeps all 32 bits of its word
    }
}
