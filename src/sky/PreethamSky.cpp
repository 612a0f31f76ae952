/*
 * Builds a Preetham daylight sky from the sun's zenith angle and the turbidity. The constructor
 * makes each Perez coefficient for Y, x and y linear in the turbidity, computes the zenith values,
 * and stores scales so that a view straight up gives those zenith values. Evaluate then only
 * multiplies a scale by Perez at the view's angles, and XyYToLinearRGB turns its output into
 * linear RGB.
 */
#include "sky/PreethamSky.h"

#include <algorithm>
#include <cmath>

namespace sky {

namespace {

constexpr double kPi = 3.14159265358979323846;

// [T^2, T, 1] * M * [s^3, s^2, s, 1] for the zenith chromaticities.
double ZenithChromaticity(const double m[3][4], double t, double s) {
    // Powers of T and s for the bilinear form T^2..1 by s^3..1.
    const double tv[3] = {t * t, t, 1.0};
    const double sv[4] = {s * s * s, s * s, s, 1.0};
    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            sum += tv[i] * m[i][j] * sv[j];
    return sum;
}

constexpr double kZenithX[3][4] = {{0.00166, -0.00375, 0.00209, 0.0},
                                   {-0.02903, 0.06377, -0.03202, 0.00394},
                                   {0.11693, -0.21196, 0.06052, 0.25886}};
constexpr double kZenithY[3][4] = {{0.00275, -0.00610, 0.00317, 0.0},
                                   {-0.04214, 0.08970, -0.04153, 0.00516},
                                   {0.15346, -0.26756, 0.06670, 0.26688}};

// The Perez coefficients as slope and offset in the turbidity.
constexpr double kPerezY[5][2] = {
    {0.1787, -1.4630}, {-0.3554, 0.4275}, {-0.0227, 5.3251}, {0.1206, -2.5771}, {-0.0670, 0.3703}};
constexpr double kPerezx[5][2] = {
    {-0.0193, -0.2592}, {-0.0665, 0.0008}, {-0.0004, 0.2125}, {-0.0641, -0.8989}, {-0.0033, 0.0452}};
constexpr double kPerezy[5][2] = {
    {-0.0167, -0.2608}, {-0.0950, 0.0092}, {-0.0079, 0.2102}, {-0.0441, -1.6537}, {-0.0109, 0.0529}};

// Views at the horizon would divide by cos(pi/2).
constexpr double kMaxTheta = 0.5 * kPi - 0.001;

}  // namespace

double PreethamSky::Perez(const double c[5], double theta, double gamma) {
    const double cosGamma = std::cos(gamma);
    // Clamping theta keeps cos(theta) at least about 0.001, so B / cos(theta) stays finite at and
    // below the horizon.
    return (1.0 + c[0] * std::exp(c[1] / std::cos(std::min(theta, kMaxTheta)))) *
           (1.0 + c[2] * std::exp(c[3] * gamma) + c[4] * cosGamma * cosGamma);
}

PreethamSky::PreethamSky(double sunZenith, double turbidity) {
    const double t = turbidity;
    // A sun below the horizon is treated as sitting just above it, and a negative angle as the
    // zenith.
    const double s = std::clamp(sunZenith, 0.0, kMaxTheta);
    for (int i = 0; i < 5; ++i) {
        // Slope times turbidity plus offset, for example t = 2 gives coeffY_[0] = 0.1787 * 2 -
        // 1.4630 = -1.1056.
        coeffY_[i] = kPerezY[i][0] * t + kPerezY[i][1];
        coeffx_[i] = kPerezx[i][0] * t + kPerezx[i][1];
        coeffy_[i] = kPerezy[i][0] * t + kPerezy[i][1];
    }
    const double chi = (4.0 / 9.0 - t / 120.0) * (kPi - 2.0 * s);
    // With t = 2 and s = 0, chi is about 1.344, tan(chi) about 4.33, and zenithY_ about 3.12 *
    // 4.33 + 1.99 = 15.5. The max keeps the luminance from going negative.
    zenithY_ = std::max((4.0453 * t - 4.9710) * std::tan(chi) - 0.2155 * t + 2.4192, 0.0);
    zenithx_ = ZenithChromaticity(kZenithX, t, s);
    zenithy_ = ZenithChromaticity(kZenithY, t, s);
    // A view at the zenith lies s away from the sun, so Evaluate(0, s) returns exactly the zenith
    // values.
    scaleY_ = zenithY_ / Perez(coeffY_, 0.0, s);
    scalex_ = zenithx_ / Perez(coeffx_, 0.0, s);
    scaley_ = zenithy_ / Perez(coeffy_, 0.0, s);
}

void PreethamSky::Evaluate(double theta, double gamma, double& Y, double& x, double& y) const {
    Y = scaleY_ * Perez(coeffY_, theta, gamma);
    x = scalex_ * Perez(coeffx_, theta, gamma);
    y = scaley_ * Perez(coeffy_, theta, gamma);
}

void XyYToLinearRGB(double x, double y, double Y, double rgb[3]) {
    // A non-positive y gives X = Z = 0 rather than dividing by zero.
    const double X = y > 0.0 ? x * Y / y : 0.0;
    const double Z = y > 0.0 ? (1.0 - x - y) * Y / y : 0.0;
    // Results are not clamped, so out-of-gamut colours come out negative.
    rgb[0] = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    rgb[1] = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    rgb[2] = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
}

}  // namespace sky
