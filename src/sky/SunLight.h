#pragma once

// The sun as a light source: where it is and what colour reaches the ground. Computed on the
// processor alone, so that the renderer has a sun even without OpenGL.

namespace sky {

// Haze of a clear day (Linke-style turbidity: 2 very clear, 3 clear, 6 hazy).
inline constexpr double kClearTurbidity = 2.5;

struct SunLight {
    double azimuth;    // degrees from north toward east
    double elevation;  // apparent (refracted) degrees above the horizon
    // Unit vector toward the sun in the sky frame: x east, y up, z south.
    float direction[3];
    // Light reaching the ground relative to a sun at the zenith of the same sky: (1, 1, 1) there,
    // reddened toward the horizon, zero once the disc has set.
    float colour[3];
};

SunLight ComputeSunLight(double julianDay, double latitude, double longitude, double turbidity);

// Transmittance of the atmosphere along the sun's path at an apparent elevation in degrees, for
// red, green and blue, relative to the zenith path.
void SunTransmittance(double elevation, double turbidity, float colour[3]);

}  // namespace sky
