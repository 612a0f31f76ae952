/*
 * Paints a procedural asphalt ground into the below-horizon texels of a cube map that already
 * holds a rendered sky. The lighting is built once per call from the sun's height and colour plus
 * a skylight term read at the centre of the UP face. Each texel whose direction points down is
 * then traced to the ground plane at eye height and given a noise albedo filtered to its
 * footprint. It is lit as a diffuse surface and blended over the sky pixel with a weight that
 * fades with distance.
 */
#include "AsphaltGround.h"

#include "sky/CubeFaceLookup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEyeHeight = 1.7;          // metres
constexpr double kSunIlluminance = 100.0;   // as the sky model: kcd/m^2 times pi
constexpr double kDetailDistance = 1500.0;  // beyond it the sky model's own ground shows

// Mixes the lattice coordinates and seed into 64 bits; the 53 bits left after the shift, divided
// by 2^53, give a value in [0, 1).
double Hash(int64_t x, int64_t y, uint32_t seed) {
    uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                 static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^ seed;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<double>(h >> 11) / 9007199254740992.0;
}

// Value noise in [0, 1]: it hashes the four lattice corners around (x, y) and interpolates
// bilinearly with smoothstep weights, so it is continuous across lattice lines; x = 2.25 gives tx
// = 0.25, which becomes 0.156.
double ValueNoise(double x, double y, uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3.0 - 2.0 * tx);
    ty = ty * ty * (3.0 - 2.0 * ty);
    const double a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed);
    const double c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Asphalt reflectance at ground point (x, y) for a pixel covering about `footprint` metres:
// octaves finer than the footprint give way to their mean, so that the distance does not shimmer.
double AsphaltAlbedo(double x, double y, double footprint) {
    struct Octave {
        double wavelength, amplitude;
    };
    static constexpr Octave kOctaves[] = {
        {9.0, 0.020}, {2.5, 0.012}, {0.6, 0.010}, {0.15, 0.014}, {0.04, 0.018}};
    double albedo = 0.095;
    uint32_t seed = 101;
    for (const Octave& o : kOctaves) {
        // An octave is kept fully while its wavelength is at least 4.5 footprints and dropped at
        // 1.5 or less; with a 1 m footprint the 9 m octave keeps 1, the 2.5 m one 0.33 and the 0.6
        // m one 0. A dropped octave simply adds nothing, since 2n - 1 is centred on zero.
        const double keep = std::clamp(o.wavelength / (3.0 * footprint) - 0.5, 0.0, 1.0);
        albedo += keep * o.amplitude * (2.0 * ValueNoise(x / o.wavelength, y / o.wavelength, seed++) - 1.0);
    }
    // Light stones of the aggregate, a few millimetres wide.
    const double keep = std::clamp(0.012 / footprint - 0.5, 0.0, 1.0);
    const double stone = ValueNoise(x / 0.008, y / 0.008, 977);
    // Stones add up to 0.09 where the noise exceeds 0.86; as the footprint grows past them they
    // fade into a constant 0.0045.
    albedo += keep * (stone > 0.86 ? 0.09 * (stone - 0.86) / 0.14 : 0.0) + (1.0 - keep) * 0.0045;
    // The floor keeps the albedo positive when negative octave terms add up.
    return std::max(albedo, 0.02);
}

// Inverse of EncodeDisplay: sRGB byte to linear, then undoes 1 - exp(-exposure * radiance);
// clamping to 0.999 keeps the log finite, so byte 255 gives about 6.9 / exposure.
double DecodeDisplay(uint8_t byte, double exposure) {
    double c = byte / 255.0;
    c = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return -std::log(1.0 - std::min(c, 0.999)) / exposure;
}

uint8_t EncodeDisplay(double radiance, double exposure) {
    // Negative radiance counts as zero, and the exponential curve maps any radiance into [0, 1)
    // before the sRGB transfer and rounding to a byte.
    double c = 1.0 - std::exp(-std::max(radiance, 0.0) * exposure);
    c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0));
}

}  // namespace

void PaintAsphaltGround(uint8_t* const faces[6], int size, const GroundLight& light) {
    // Skylight on the ground from the zenith radiance of the drawn sky.
    double skyLight[3] = {0, 0, 0};
    // Without an UP face the skylight stays zero and only the sun lights the ground.
    if (faces[sky::CubeFaceUP]) {
        // Centre texel of the UP face, 4 bytes each in B, G, R, A order, so zenith[2 - c] reads
        // red for c = 0.
        const uint8_t* zenith = faces[sky::CubeFaceUP] + ((size / 2) * size + size / 2) * 4;
        for (int c = 0; c < 3; ++c)
            skyLight[c] = kPi * 1.2 * DecodeDisplay(zenith[2 - c], light.exposure);
    }
    // The z of the sun direction scales direct light on horizontal ground; a sun below the horizon
    // gives none.
    const double sunHeight = std::max<double>(light.towardSun[2], 0.0);
    double irradiance[3];
    for (int c = 0; c < 3; ++c)
        irradiance[c] = light.sunColour[c] * kSunIlluminance * sunHeight + skyLight[c];
    const double tint[3] = {1.02, 1.0, 0.97};  // a slightly warm grey

    // A face spans 2 units at unit distance, so one texel covers about 2 / size radians near the
    // face centre.
    const double pixelAngle = 2.0 / size;
    for (int face = 0; face < sky::CubeFaceCount; ++face) {
        if (!faces[face])
            continue;
        for (int row = 0; row < size; ++row) {
            for (int column = 0; column < size; ++column) {
                float d[3];
                sky::CubeTexelDirection(face, column, row, size, size, d);
                const double length =
                    std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
                const double down = -d[2] / length;
                // Texels at or above the horizon keep the sky unchanged.
                if (down <= 0.0)
                    continue;
                // Distance along the ray to the ground; down = 0.1 gives 17 m.
                const double distance = kEyeHeight / down;
                const double x = d[0] / length * distance, y = d[1] / length * distance;
                // The footprint grows with distance and stretches at grazing angles; flooring down
                // at 0.02 caps the stretch at 50 times. With size 1024 and down 0.1 it is 17 ×
                // 0.00195 / 0.1 ≈ 0.33 m.
                const double footprint = distance * pixelAngle / std::max(down, 0.02);
                const double albedo = AsphaltAlbedo(x, y, footprint);
                // Weight of the ground over the sky pixel: near 1 close by, 0.37 at 1500 m,
                // falling toward 0 at the horizon.
                const double detail = std::exp(-distance / kDetailDistance);
                uint8_t* p = faces[face] + (static_cast<size_t>(row) * size + column) * 4;
                for (int c = 0; c < 3; ++c) {
                    // A diffuse surface's radiance is albedo times irradiance over pi.
                    const uint8_t ground =
                        EncodeDisplay(albedo * tint[c] * irradiance[c] / kPi, light.exposure);
                    uint8_t& byte = p[2 - c];
                    // ground - byte is computed as int and may be negative; the result lies
                    // between the two bytes, so it stays in 0..255. Alpha at p[3] is not touched.
                    byte = static_cast<uint8_t>(std::lround(byte + (ground - byte) * detail));
                }
            }
        }
    }
}
