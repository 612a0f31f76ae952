#pragma once

// Which face of the background cube, and which texel of it, a direction hits. The faces look
// along FR +y, LF -x, BK -y, RT +x, UP +z, DN -z (z up); a face is width x height pixels of
// B, G, R, A bytes, rows from the top. This rule fixes the orientation that cube-map files must
// have. It is called once per escaping ray: no allocation, no locking, nearest texel.

#include <cmath>

enum CubeFace : int {
    CubeFaceFR = 0,
    CubeFaceLF,
    CubeFaceBK,
    CubeFaceRT,
    CubeFaceUP,
    CubeFaceDN,
    CubeFaceCount
};

// File names of the faces (extension ".jpg"), in face order.
inline constexpr const char* kCubeFaceNames[CubeFaceCount] = {"FR", "LF", "BK", "RT", "UP", "DN"};

struct CubeTexel {
    int face;
    int offset;  // byte offset of the texel within its face
};

inline CubeTexel LookupCubeTexel(float x, float y, float z, int width, int height) {
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    int face;
    float u, v;
    if (ax > ay && ax > az) {
        if (x > 0.0f) {
            face = CubeFaceRT, u = -y / (2.0f * x), v = z / (2.0f * x);
        } else {
            face = CubeFaceLF, u = y / (-2.0f * x), v = z / (-2.0f * x);
        }
    } else if (ay >= ax && ay > az) {
        // Ties between x and y go to y.
        if (y > 0.0f) {
            face = CubeFaceFR, u = x / (2.0f * y), v = z / (2.0f * y);
        } else {
            face = CubeFaceBK, u = -x / (-2.0f * y), v = z / (-2.0f * y);
        }
    } else {
        // Ties between z and another axis go to z.
        if (z > 0.0f) {
            face = CubeFaceUP, u = x / (2.0f * z), v = -y / (2.0f * z);
        } else {
            face = CubeFaceDN, u = x / (-2.0f * z), v = y / (-2.0f * z);
        }
    }
    u += 0.5f;
    v += 0.5f;
    // Written so that not-a-number (a zero or broken direction) lands on the border, not in an
    // undefined float-to-int conversion.
    u = u >= 0.0f ? (u <= 1.0f ? u : 1.0f) : 0.0f;
    v = v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f;
    const int column = static_cast<int>(u * static_cast<float>(width - 1));
    const int row = static_cast<int>((1.0f - v) * static_cast<float>(height - 1));
    return {face, (row * width + column) * 4};
}

// The direction through the centre of a texel: the inverse of LookupCubeTexel (not normalised).
inline void CubeTexelDirection(int face, int column, int row, int width, int height, float direction[3]) {
    // Per face: the view axis, then the directions in which columns and rows (upward) grow.
    static constexpr float kFrames[CubeFaceCount][3][3] = {
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},   {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, -1, 0}, {-1, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
    };
    const float u = (column + 0.5f) / static_cast<float>(width - 1);
    const float v = 1.0f - (row + 0.5f) / static_cast<float>(height - 1);
    const float a = 2.0f * u - 1.0f, b = 2.0f * v - 1.0f;
    for (int i = 0; i < 3; ++i)
        direction[i] = kFrames[face][0][i] + a * kFrames[face][1][i] + b * kFrames[face][2][i];
}
