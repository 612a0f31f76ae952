#pragma once

// The analytic daylight model of Preetham, Shirley and Smits ("A Practical Analytic Model for
// Daylight", 1999): the Perez distribution F(theta, gamma) = (1 + A e^(B / cos theta))
// (1 + C e^(D gamma) + E cos^2 gamma) for luminance Y and chromaticity x, y, scaled by the
// zenith values, with coefficients linear in the turbidity.

namespace sky {

class PreethamSky {
public:
    // sunZenith in radians (at most just below pi/2: the model ends at the horizon).
    PreethamSky(double sunZenith, double turbidity);

    // Luminance Y (kcd/m^2) and chromaticity x, y for a view at zenith angle theta and angle
    // gamma from the sun (radians). theta is limited to just above the horizon.
    void Evaluate(double theta, double gamma, double& Y, double& x, double& y) const;

    // Perez coefficients A..E of Y, x and y, and the zenith value divided by F(0, sunZenith).
    const double* CoefficientsY() const { return coeffY_; }
    const double* Coefficientsx() const { return coeffx_; }
    const double* Coefficientsy() const { return coeffy_; }
    double ScaleY() const { return scaleY_; }
    double Scalex() const { return scalex_; }
    double Scaley() const { return scaley_; }
    double ZenithY() const { return zenithY_; }
    double Zenithx() const { return zenithx_; }
    double Zenithy() const { return zenithy_; }

    static double Perez(const double c[5], double theta, double gamma);

private:
    double coeffY_[5], coeffx_[5], coeffy_[5];
    double zenithY_, zenithx_, zenithy_;
    double scaleY_, scalex_, scaley_;
};

// CIE xyY to linear sRGB (D65).
void XyYToLinearRGB(double x, double y, double Y, double rgb[3]);

}  // namespace sky
