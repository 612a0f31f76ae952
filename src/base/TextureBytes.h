#pragma once

// What a material texture takes in the viewer once decoded, and how much one model's textures may
// take together: the viewer's cap, which the plug-in heeds before it makes a texture of its own.

#include <cstdint>

// Decoded bytes (every mip level, 4 bytes per texel) that one model's textures may hold.
inline constexpr int64_t kModelTextureByteCap = int64_t(256) << 20;

// The bytes of a width x height texture's mip chain: 4 a texel, every level down to a side of one.
constexpr int64_t MipChainBytes(int64_t width, int64_t height) {
    int64_t bytes = 0;
    if (width < 1 || height < 1)
        return 0;
    for (;;) {
        bytes += 4 * width * height;
        if (width <= 1 || height <= 1)
            return bytes;
        width /= 2;
        height /= 2;
    }
}
