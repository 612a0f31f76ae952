#pragma once

#include "base/VectorTypes.h"

struct Camera {
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 direction{0.0f, 1.0f, 0.0f};  // unit
    Vec3 up{0.0f, 0.0f, 1.0f};         // unit
    float fov = 0.785398163f;          // vertical field of view, radians, full angle
    Vec3 target{0.0f, 1.0f, 0.0f};
};

// Ray basis of a frame: the eye ray through pixel (x, y) starts at eye and runs along
// corner + x * xStep + y * yStep; row 0 is the bottom of the image.
struct CameraParams {
    Vec3 corner;
    Vec3 xStep;
    Vec3 yStep;
    Vec3 eye;
};
