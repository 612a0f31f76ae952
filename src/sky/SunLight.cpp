#include "sky/SunLight.h"

#include "sky/DegreeMath.h"
#include "sky/SunPosition.h"

#include <algorithm>
#include <cmath>

namespace sky {

using namespace detail;

namespace {

// Representative wavelengths of the red, green and blue channels in micrometres.
constexpr double kWavelengths[3] = {0.650, 0.570, 0.475};

// Relative optical air mass for a refracted elevation in degrees (Kasten and Young 1989).
double AirMass(double elevation) {
    const double zenith = 90.0 - std::max(elevation, -1.0);
    return 1.0 / (CosDeg(zenith) + 0.50572 * std::pow(96.07995 - zenith, -1.6364));
}

// Vertical optical depth: Rayleigh scattering (Leckner) plus aerosols with Angstrom exponent 1.3
// and a turbidity coefficient from the turbidity (as in the analytic daylight model).
double OpticalDepth(double wavelength, double turbidity) {
    const double rayleigh = 0.008735 * std::pow(wavelength, -4.08);
    const double beta = std::max(0.04608 * turbidity - 0.04586, 0.0);
    return rayleigh + beta * std::pow(wavelength, -1.3);
}

// Radius of the sun's disc in degrees: it fades out while it sinks below the horizon.
constexpr double kSunRadius = 0.267;

}  // namespace

void SunTransmittance(double elevation, double turbidity, float colour[3]) {
    const double visible = std::clamp((elevation + kSunRadius) / (2.0 * kSunRadius), 0.0, 1.0);
    const double extraMass = AirMass(elevation) - 1.0;
    for (int c = 0; c < 3; ++c) {
        const double relative = std::exp(-OpticalDepth(kWavelengths[c], turbidity) * extraMass);
        colour[c] = static_cast<float>(visible * relative);
    }
}

SunLight ComputeSunLight(double julianDay, double latitude, double longitude, double turbidity) {
    const SunPosition p = ComputeSunPosition(julianDay, latitude, longitude);
    SunLight s;
    s.azimuth = p.azimuth;
    s.elevation = p.apparentElevation;
    const double horizontal = CosDeg(s.elevation);
    s.direction[0] = static_cast<float>(SinDeg(s.azimuth) * horizontal);
    s.direction[1] = static_cast<float>(SinDeg(s.elevation));
    s.direction[2] = static_cast<float>(-CosDeg(s.azimuth) * horizontal);
    SunTransmittance(s.elevation, turbidity, s.colour);
    return s;
}

}  // namespace sky
