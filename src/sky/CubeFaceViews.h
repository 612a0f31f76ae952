#pragma once

// The views that draw the six background faces FR, LF, BK, RT, UP, DN (world +y, -x, -y, +x, +z,
// -z with north along +y). The yaw of face k is yawOffset - northAngle; the device negates both
// angles before drawing.

namespace sky {

struct CubeFaceView {
    float pitch;
    float yawOffset;
};

inline constexpr CubeFaceView kCubeFaceViews[6] = {
    {0.0f, 0.0f},      {0.0f, 1.570796f}, {0.0f, 3.141592f},
    {0.0f, 4.712388f}, {1.570796f, 0.0f}, {-1.570796f, 0.0f},
};

}  // namespace sky
