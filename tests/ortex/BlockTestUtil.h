#pragma once
// Helpers that assemble block data by hand from the stored bit layout.
#include <cstdint>
#include <vector>

namespace ortex::test {

// Opaque colour A of the standard format: red, green 5 bits, blue 4 bits.
constexpr uint32_t OpaqueA(uint32_t r, uint32_t g, uint32_t b4) {
    return 0x8000u | r << 10 | g << 5 | b4 << 1;
}
// Opaque colour B: red, green, blue 5 bits each.
constexpr uint32_t OpaqueB(uint32_t r, uint32_t g, uint32_t b) {
    return 0x80000000u | r << 26 | g << 21 | b << 16;
}

inline void AppendBlock(std::vector<uint8_t>& data, uint32_t modulation, uint32_t colour) {
    for (uint32_t word : {modulation, colour})
        for (int i = 0; i < 4; ++i)
            data.push_back(uint8_t(word >> (8 * i)));
}

inline std::vector<uint8_t> UniformBlocks(int count, uint32_t modulation, uint32_t colour) {
    std::vector<uint8_t> data;
    for (int i = 0; i < count; ++i)
        AppendBlock(data, modulation, colour);
    return data;
}

// 5-bit channel made 8 bits by bit replication.
constexpr int Expand5(int v) {
    return (v << 3) | (v >> 2);
}
constexpr int Blend(int a, int b, int w) {
    return ((b - a) * w + 8 * a) >> 3;
}

}  // namespace ortex::test
