#pragma once

// The renderer's 8-bit frame (B, G, R bytes, row 0 at the bottom, rows padded to a multiple of
// four bytes) turned into a displayable top-down RGB image.

#include <QImage>

#include <cstdint>

// The row length of the renderer's 8-bit image: (3 * width + 3) & ~3.
inline int RendererRowBytes(int width) {
    return (3 * width + 3) & ~3;
}

// A new RGB888 image of width x height from the bottom-up BGR source, or a null image when the
// size is not positive or source is null. One allocation, one pass over the pixels.
QImage ConvertRendererFrame(const uint8_t* source, int width, int height, int sourceRowBytes);
