#pragma once

#include "records/Camera.h"

#include <atomic>

// One frame's float image: 3 floats per pixel (R, G, B), row 0 at the bottom, rows rowBytes apart
// ((12 * width + 31) & ~31). pixels is null while the frame has no image.
struct FrameContext {
    int width = 0;
    int height = 0;
    float* pixels = nullptr;
    int rowBytes = 0;
    CameraParams params;
    std::atomic<double> renderTime{0.0};  // seconds; written by the render queue, read by the owner
};
