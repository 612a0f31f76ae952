#pragma once
// Bit and number routines shared by the codec and the bitmap library.
#include <cstdint>

namespace ortex {

constexpr bool IsPowerOfTwo(uint32_t a) {
    return a != 0 && (a ^ (a - 1)) == (a | (a - 1));
}
uint32_t reverse_bits32(uint32_t a);
constexpr uint32_t byte_swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
constexpr uint16_t byte_swap16(uint16_t v) {
    return uint16_t((v >> 8) | (v << 8));
}
double round_half_away(double x);
int bits_needed(uint32_t x);
uint32_t next_power_of_two(uint32_t x);
int rgba_distance_sq(const uint8_t a[4], const uint8_t b[4]);
int expand_bits(int value, int bits);
int quantise_to_bits(double value, int bits);
int always_one();

}  // namespace ortex
