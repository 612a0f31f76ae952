/*
 * Allocates one zero-filled mip level, and returns an empty level when the row or total byte count
 * would overflow.
 */
#include "render/Texture.h"

#include <cstring>
#include <new>

TextureLevel TextureLevel::Allocate(int width, int height, int bytesPerTexel) {
    TextureLevel level;
    if (width < 1 || height < 1 || bytesPerTexel < 1)
        return level;
    const size_t rowBytes = size_t(width) * size_t(bytesPerTexel);
    const size_t bytes = rowBytes * size_t(height);
    // rowBytes must fit the int field, and the division catches a total that wrapped around
    // size_t.
    if (rowBytes > size_t(INT32_MAX) || bytes / rowBytes != size_t(height))
        return level;
    // With nothrow, a failed allocation gives an empty level rather than an exception.
    uint8_t* pixels = new (std::nothrow) uint8_t[bytes];
    if (!pixels)
        return level;
    std::memset(pixels, 0, bytes);
    level.storage.reset(pixels);
    level.pixels = pixels;
    level.width = width;
    level.height = height;
    level.rowBytes = int(rowBytes);
    level.invWidth = 1.0f / float(width);
    level.invHeight = 1.0f / float(height);
    return level;
}
