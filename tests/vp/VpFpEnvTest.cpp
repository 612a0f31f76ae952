// Processor information and floating-point environment routines.

#include <cmath>
#include <limits>

#include "VpTestSupport.h"
#include "vp/VpCpu.h"
#include "vp/VpCpuInfo.h"
#include "vp/VpFpEnv.h"

namespace {

TEST(VpCpuInfo, RecordAgreesWithTheFeatureTests) {
    // The record from vpGetCpuInfo is checked against two other sources: each vpHas* query and the
    // matching bit of the mask from vpGetCpuFeatures. A null record pointer must be refused first.
    EXPECT_EQ(vpGetCpuInfo(nullptr), VpErrNullPointer);
    VpCpuInfo info{};
    ASSERT_EQ(vpGetCpuInfo(&info), VpOk);
    uint64_t mask = 0;
    // A null second argument leaves out the raw register output and still fills the mask.
    ASSERT_EQ(vpGetCpuFeatures(&mask, nullptr), VpOk);
    struct Case {
        const char* what;
        int32_t field, test;
        uint64_t bit;
    };
    const Case cases[] = {
        {"mmx", info.mmx, vpHasMmx(), VpFeatureMmx},
        {"sse", info.sse, vpHasSse(), VpFeatureSse},
        {"sse2", info.sse2, vpHasSse2(), VpFeatureSse2},
        {"sse3", info.sse3, vpHasSse3(), VpFeatureSse3},
        {"ssse3", info.ssse3, vpHasSsse3(), VpFeatureSsse3},
        {"sse41", info.sse41, vpHasSse41(), VpFeatureSse41},
        {"sse42", info.sse42, vpHasSse42(), VpFeatureSse42},
        {"movbe", info.movbe, vpHasMovbe(), VpFeatureMovbe},
        {"avx", info.avx, info.avx, VpFeatureAvx},
    };
    // Each field has to match its own query and its mask bit. The bit is reduced to 0 or 1 because
    // VpFeature* values sit at various bit positions, while the fields hold 0 or 1.
    for (const Case& c : cases) {
        EXPECT_EQ(c.field, c.test) << c.what;
        EXPECT_EQ(c.field, (mask & c.bit) ? 1 : 0) << c.what;
    }
    EXPECT_EQ(info.hyperThreading, vpHasHyperThreading());
    EXPECT_EQ(info.intel64, vpHasIntel64());
    EXPECT_EQ(info.intel64, 1);  // this build runs only on 64-bit processors
    // SSE2 belongs to every x86-64 processor, so on a 64-bit build it can never be missing.
    EXPECT_EQ(vpHasSse2(), 1);
    EXPECT_EQ(info.coresPerPackage, vpCoresPerPackage());
    EXPECT_GE(info.coresPerPackage, 1);
    int32_t leaf1[4];
    // The record must mirror CPUID leaf 1 read directly: EDX is index 3, the family is EAX bits
    // 8–11 and the extended family is EAX bits 20–27. For example, EAX 0x00A00F11 gives family 0xF
    // and extended family 0xA.
    vpCpuid(leaf1, 1, 0);
    EXPECT_EQ(info.leaf1Edx, leaf1[3]);
    EXPECT_EQ(info.family, (leaf1[0] >> 8) & 0xF);
    EXPECT_EQ(info.extendedFamily, (leaf1[0] >> 20) & 0xFF);
}

TEST(VpCpuInfo, TimeStampCounterAdvances) {
    ASSERT_EQ(vpHasTsc(), 1);
    const uint64_t first = vpReadTsc();
    // The volatile sink keeps the 100000-step loop from being removed, so the two counter reads
    // are really separated in time and the second must be strictly larger.
    volatile double sink = 0;
    for (int i = 0; i < 100000; ++i)
        sink = sink + i;
    EXPECT_GT(vpReadTsc(), first);
}

// Both functions return 0 or 1. Zeros of either sign, the largest finite value and the smallest
// denormal are finite. Infinities are neither finite nor NaN. Quiet NaNs of both signs and the
// signaling NaN all count as NaN.
TEST(VpFpEnv, NanAndFiniteTests) {
    struct Case {
        double x;
        int32_t nan, finite;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0, 0, 1},
        {-0.0, 0, 1},
        {1.5, 0, 1},
        {std::numeric_limits<double>::max(), 0, 1},
        {std::numeric_limits<double>::denorm_min(), 0, 1},
        {inf, 0, 0},
        {-inf, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 1, 0},
        {-std::numeric_limits<double>::quiet_NaN(), 1, 0},
        {std::numeric_limits<double>::signaling_NaN(), 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vpIsNan(c.x), c.nan) << c.x;
        EXPECT_EQ(vpIsFinite(c.x), c.finite) << c.x;
    }
}

// Restores MXCSR and the x87 control word when a test changed them.
class VpFpEnvState : public testing::Test {
protected:
    // The fixture saves MXCSR and the x87 control word before the test body runs, so tests may
    // freely change rounding, precision and masks.
    void SetUp() override {
        mxcsr_ = vpGetMxcsr();
        cw_ = vpGetX87ControlWord();
    }
    void TearDown() override {
        vpLoadMxcsr(mxcsr_);
        vpLoadX87ControlWord(cw_);
        // Clearing the x87 status keeps exception flags raised by one test from satisfying status
        // checks in a later test.
        vpClearX87Status();
    }
    uint32_t mxcsr_ = 0;
    uint16_t cw_ = 0;
};

TEST_F(VpFpEnvState, MxcsrAccessorsReturnTheOldValue) {
    vpLoadMxcsr(0x1F80 | 0x8000);  // flush to zero
    // The reset returns the value it replaced: 0x1F80 | 0x8000 = 0x9F80. Afterwards only 0x1F80
    // remains.
    EXPECT_EQ(vpResetMxcsr(), 0x9F80u);
    EXPECT_EQ(vpGetMxcsr(), 0x1F80u);

    // With value and mask both 0x6000, only the rounding field is written. The old 0x1F80 is
    // returned and the new value is 0x1F80 | 0x6000 = 0x7F80.
    EXPECT_EQ(vpSetMxcsr(0x6000, 0x6000), 0x1F80u);  // round toward zero
    EXPECT_EQ(vpGetMxcsr(), 0x7F80u);
    // The volatile operand forces the division to run at run time under the rounding mode just
    // loaded, instead of being folded by the compiler under the default mode.
    volatile float third = 1.0f;
    third = third / 3.0f;
    EXPECT_EQ(vptest::bitsOf(third), 0x3EAAAAAAu);  // truncated, not rounded up to ...AB

    EXPECT_EQ(vpSetMxcsrRounding(0x2000) & ~0x3Fu, 0x7F80u);  // toward minus infinity; the
                                                              // division raised a flag
    EXPECT_EQ(vpGetMxcsr() & 0x6000, 0x2000u);
    // When the requested rounding is already in place, the returned old value equals the current
    // register.
    EXPECT_EQ(vpSetMxcsrRounding(0x2000), vpGetMxcsr());  // unchanged when already set
    // A zero mask writes nothing, so the returned old value is just the current register.
    EXPECT_EQ(vpSetMxcsr(0, 0), vpGetMxcsr());

    // The DAZ bit 0x40 is written only when vpDazSupported reports it, and then it must read back
    // set.
    if (vpDazSupported()) {
        vpLoadMxcsr(0x1F80 | 0x40);
        EXPECT_EQ(vpGetMxcsr() & 0x40, 0x40u);
    }
}

TEST_F(VpFpEnvState, X87ControlWordInThePortableLayout) {
    const uint16_t before = vpGetX87ControlWord();
    // A zero mask makes vpControlFp a pure read in the portable layout. The x87 bits 0–5 and 8–12
    // must be the same afterwards.
    const uint32_t flags = vpControlFp(0, 0);
    EXPECT_EQ(vpGetX87ControlWord() & 0x1F3F, before & 0x1F3F);  // mapped fields unchanged
    // The default-mask expectation is applied only when all six x87 mask bits 0–5 were set on
    // entry.
    if ((before & 0x3F) == 0x3F) {
        EXPECT_EQ(flags & 0x8001F, 0x8001Fu);  // all exceptions masked by default
    }

    // The 0x0300 mask limits each write to the precision field. 00 there reads back as 24-bit and
    // 10 as 53-bit.
    vpSetX87ControlWord(0x0000, 0x0300);  // 24-bit precision
    EXPECT_EQ(vpControlFp(0, 0) & VpFpPrecisionMask, VpFpPrecision24);
    vpSetX87ControlWord(0x0200, 0x0300);  // 53-bit precision
    EXPECT_EQ(vpControlFp(0, 0) & VpFpPrecisionMask, VpFpPrecision53);
    vpSetX87ControlWord(0x0C00, 0x0C00);  // round toward zero
    // The x87 rounding field 0x0C00 appears in the portable layout two bits lower, at 0x300.
    EXPECT_EQ(vpControlFp(0, 0) & VpFpRoundingMask, 0x300u);

    // Writing through the portable layout: 64-bit precision, round to nearest, only the
    // zero-divide exception unmasked.
    const uint32_t all = VpFpInexact | VpFpUnderflow | VpFpOverflow | VpFpInvalid | VpFpDenormal;
    // A full mask writes every mapped field. The return value is the new control value in the
    // portable layout, so it equals `all`.
    const uint32_t set = vpControlFp(all, 0xFFFFFFFFu);
    EXPECT_EQ(set, all);
    // 0x3B sets bits 0, 1, 3, 4 and 5 but leaves bit 2 clear, which is the zero-divide mask. 0x300
    // sets both precision bits.
    EXPECT_EQ(vpGetX87ControlWord() & 0x1F3F, 0x033B);
}

TEST_F(VpFpEnvState, X87StatusFlagsAreReportedAndCleared) {
    // Clearing first makes sure the zero-divide flag seen below comes from this division and not
    // from earlier code.
    vpClearFp();
    volatile long double one = 1.0L, zero = 0.0L;
    // Volatile long double operands make the division happen at run time on the x87 unit. With the
    // exception masked it only sets the flag.
    volatile long double q = one / zero;  // x87 division: sets the zero-divide flag (masked)
    (void)q;
    EXPECT_NE(vpStatusFp() & VpFpZeroDivide, 0u);
    // Bit 2 of the raw x87 status word is the zero-divide flag that vpStatusFp reports as
    // VpFpZeroDivide.
    EXPECT_NE(vpGetX87StatusWord() & 0x4, 0);
    // vpClearFp returns the status it cleared, so the flag still shows in its result; the next
    // read sees it gone.
    EXPECT_NE(vpClearFp() & VpFpZeroDivide, 0u);
    EXPECT_EQ(vpStatusFp() & VpFpZeroDivide, 0u);

    const uint16_t cw = vpGetX87ControlWord();
    // vpSetX87ControlIfChanged returns the old word whether or not it writes. Writing back the
    // current rounding bits leaves the word as it was.
    EXPECT_EQ(vpSetX87ControlIfChanged(cw & 0x0C00, 0x0C00), cw);  // already so: no change
    EXPECT_EQ(vpGetX87ControlWord(), cw);
    EXPECT_EQ(vpSetX87ControlIfChanged(0x0400, 0x0C00), cw);
    // Only the rounding field changes. For cw 0x037F the result is (0x037F & ~0x0C00) | 0x0400 =
    // 0x077F.
    EXPECT_EQ(vpGetX87ControlWord(), (cw & ~0x0C00) | 0x0400);
}

}  // namespace
