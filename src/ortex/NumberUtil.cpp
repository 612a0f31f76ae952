/*
 * Bit reversal, rounding and channel bit-depth conversions.
 */
#include "ortex/NumberUtil.h"

#include <cmath>

namespace ortex {

uint32_t reverse_bits32(uint32_t a) {
    static constexpr uint8_t kNibble[16] = {0x0, 0x8, 0x4, 0xc, 0x2, 0xa, 0x6, 0xe,
                                            0x1, 0x9, 0x5, 0xd, 0x3, 0xb, 0x7, 0xf};
    uint32_t r = 0;
    // Nibble i, mapped through the table, lands at shift 28 - 4i, so the lowest four bits end up
    // highest.
    for (int i = 0; i < 8; ++i)
        r |= uint32_t(kNibble[(a >> (4 * i)) & 15]) << (28 - 4 * i);
    return r;
}

double round_half_away(double x) {
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
}

int bits_needed(uint32_t x) {
    int n = 0;
    for (; x; x >>= 1)
        ++n;
    return n;
}

uint32_t next_power_of_two(uint32_t x) {
    if (x == 0)
        return 1;
    if (IsPowerOfTwo(x))
        return x;
    return uint32_t(1) << bits_needed(x);  // 0 when x exceeds 2^31: no 32-bit power above it
}

int rgba_distance_sq(const uint8_t a[4], const uint8_t b[4]) {
    int sum = 0;
    for (int c = 0; c < 4; ++c)
        sum += (a[c] - b[c]) * (a[c] - b[c]);
    return sum;
}

// Repeats the top bits in the low ones: 5-bit 31 gives 255 and 4-bit 15 gives 255. Any other width
// gives 0.
int expand_bits(int value, int bits) {
    if (bits == 5)
        return (value << 3) | (value >> 2);
    if (bits == 4)
        return (value << 4) | value;
    return 0;
}

int quantise_to_bits(double value, int bits) {
    return int(value / 255.0 * double((1 << bits) - 1) + 0.5);
}

int always_one() {
    return 1;
}

}  // namespace ortex
