/*
 * Reads and writes the x87 control and status words and MXCSR through inline assembly and
 * intrinsics, and converts the x87 control word to and from the portable flag layout. The set
 * functions return the old register value so a caller can restore it later; vpControlFp instead
 * returns the new settings in portable form. The fwait before a portable read or write lets a
 * pending x87 exception be raised first.
 */
#include "vp/VpFpEnv.h"

#include <immintrin.h>

#include <cstring>

namespace {

// Exception bits of the x87 control (masks) and status (flags) words, with their portable flags.
struct FlagBit {
    uint32_t portable;
    uint16_t x87;
};
// The same bit positions serve the exception masks of the control word and the exception flags of
// the status word, so one table converts both.
constexpr FlagBit exceptionBits[] = {
    {VpFpInexact, 1u << 5},    {VpFpUnderflow, 1u << 4}, {VpFpOverflow, 1u << 3},
    {VpFpZeroDivide, 1u << 2}, {VpFpInvalid, 1u << 0},   {VpFpDenormal, 1u << 1},
};

uint32_t exceptionsToPortable(uint16_t word) {
    uint32_t flags = 0;
    for (const FlagBit& b : exceptionBits) {
        if (word & b.x87)
            flags |= b.portable;
    }
    return flags;
}

uint32_t controlToPortable(uint16_t cw) {
    uint32_t flags = exceptionsToPortable(cw);
    // Rounding control sits two bits higher in the control word than in the portable layout: 0xC00
    // >> 2 = 0x300, the whole VpFpRoundingMask.
    flags |= static_cast<uint32_t>(cw & 0xC00) >> 2;  // rounding control, bits 10-11
    if (cw & 0x1000)
        flags |= VpFpInfinityControl;
    switch ((cw >> 8) & 3) {
        case 0:
            flags |= VpFpPrecision24;
            break;
        case 2:
            flags |= VpFpPrecision53;
            break;
        default:  // 64-bit, and the reserved value
            break;
    }
    return flags;
}

uint16_t portableToControl(uint32_t flags) {
    uint16_t cw = 0;
    for (const FlagBit& b : exceptionBits) {
        if (flags & b.portable)
            cw |= b.x87;
    }
    cw |= static_cast<uint16_t>((flags & VpFpRoundingMask) << 2);
    if (flags & VpFpInfinityControl)
        cw |= 0x1000;
    const uint32_t precision = flags & VpFpPrecisionMask;
    // No precision bits selects 64-bit precision, value 3 in bits 8-9; Precision24 leaves those
    // bits 0.
    if (precision == 0) {
        cw |= 3u << 8;
    } else if (precision == VpFpPrecision53) {
        cw |= 2u << 8;
    }
    return cw;
}

void fwait() {
    __asm__ volatile("fwait");
}

}  // namespace

uint16_t vpGetX87ControlWord() {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void vpLoadX87ControlWord(uint16_t value) {
    __asm__ volatile("fldcw %0" : : "m"(value));
}

uint16_t vpSetX87ControlWord(uint16_t value, uint16_t mask) {
    const uint16_t old = vpGetX87ControlWord();
    vpLoadX87ControlWord(static_cast<uint16_t>((old & ~mask) | (value & mask)));
    return old;
}

// value is compared with old & mask without masking, so it is expected to hold only bits inside
// mask; the word is reloaded only when those bits differ.
uint16_t vpSetX87ControlIfChanged(uint16_t value, uint16_t mask) {
    const uint16_t old = vpGetX87ControlWord();
    if ((old & mask) != value)
        vpLoadX87ControlWord(static_cast<uint16_t>((old & ~mask) | value));
    return old;
}

uint16_t vpGetX87StatusWord() {
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=am"(sw));
    return sw;
}

uint16_t vpClearX87Status() {
    const uint16_t sw = vpGetX87StatusWord();
    __asm__ volatile("fnclex");
    return sw;
}

uint32_t vpGetMxcsr() {
    return _mm_getcsr();
}

void vpLoadMxcsr(uint32_t value) {
    _mm_setcsr(value);
}

uint32_t vpSetMxcsr(uint32_t value, uint32_t mask) {
    const uint32_t old = _mm_getcsr();
    _mm_setcsr((old & ~mask) | (value & mask));
    return old;
}

uint32_t vpResetMxcsr() {
    const uint32_t old = _mm_getcsr();
    _mm_setcsr(0x1F80);
    return old;
}

uint32_t vpSetMxcsrRounding(uint32_t mode) {
    const uint32_t old = _mm_getcsr();
    // mode is compared with the rounding field, bits 13-14, as it stands, so it must already be
    // shifted there, for example 0x6000 for round toward zero.
    if ((old & 0x6000) != mode)
        _mm_setcsr((old & ~0x6000u) | mode);
    return old;
}

int32_t vpDazSupported() {
    alignas(16) unsigned char area[512];
    std::memset(area, 0, sizeof area);
    __asm__ volatile("fxsave %0" : "=m"(area));
    uint32_t mxcsrMask;
    std::memcpy(&mxcsrMask, area + 28, sizeof mxcsrMask);
    // FXSAVE stores MXCSR_MASK at byte 28 of the aligned 512-byte area; bit 6 of it is the DAZ
    // bit, and a zero mask is reported as unsupported.
    return mxcsrMask != 0 && (mxcsrMask & 0x40) != 0 ? 1 : 0;
}

uint32_t vpControlFp(uint32_t value, uint32_t mask) {
    fwait();
    const uint32_t current = controlToPortable(vpGetX87ControlWord());
    const uint32_t updated = (value & mask) | (current & ~mask);
    vpLoadX87ControlWord(portableToControl(updated));
    return updated;
}

uint32_t vpStatusFp() {
    fwait();
    return exceptionsToPortable(vpGetX87StatusWord());
}

uint32_t vpClearFp() {
    return exceptionsToPortable(vpClearX87Status());
}

int32_t vpIsNan(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Infinity has an all-ones exponent with a zero mantissa, so vpIsNan gives 0 for it while
    // vpIsFinite also gives 0.
    return ((bits >> 52) & 0x7FF) == 0x7FF && (bits & 0xFFFFFFFFFFFFFull) != 0 ? 1 : 0;
}

int32_t vpIsFinite(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return ((bits >> 52) & 0x7FF) == 0x7FF ? 0 : 1;
}
