#pragma once

// A procedural asphalt surface seen from eye height, painted over the ground below the horizon
// of six cube faces (B, G, R, A bytes, rows from the top, face order FR, LF, BK, RT, UP, DN).

#include <cstdint>

struct GroundLight {
    float towardSun[3];  // unit vector, world frame (z up)
    float sunColour[3];  // relative sunlight, 1 at the zenith of a clear sky
    double exposure;     // display = 1 - exp(-exposure * radiance), as the sky model
};

void PaintAsphaltGround(uint8_t* const faces[6], int size, const GroundLight& light);
