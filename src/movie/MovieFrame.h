#pragma once

// A movie frame as the application hands it over: top-down rows of 8-bit R, G, B pixels with a row
// stride (the renderer adapter's converted image), and a retained form for holding the last frame
// while the camera stands still or the encoder is busy.

#include <cstdint>
#include <memory>

namespace movie {

struct RgbFrame {
    const uint8_t* pixels = nullptr;  // row 0 is the top row
    int width = 0;
    int height = 0;
    int rowBytes = 0;  // at least 3 * width
};

// A frame together with whatever keeps its pixels alive (a shared image, a buffer).
struct MovieFrame {
    RgbFrame pixels;
    std::shared_ptr<const void> owner;
};

}  // namespace movie
