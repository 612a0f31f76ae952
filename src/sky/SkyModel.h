#pragma once

// Our sky: the analytic daylight model with a sun disc, twilight, night, haze and ground, and
// procedural cloud layers, drawn by GLSL into the current OpenGL target or on the processor into
// a caller's pixels (the same picture, much faster than llvmpipe). The sun's place comes
// from the astronomy routines, so GetSunPosition and GetSunColor need no OpenGL.

#include "sky/Atmosphere.h"
#include "sky/ProcessorSky.h"

#include <memory>
#include <string>

namespace sky {

struct SkyConfig {
    double turbidity = 2.6;
    double exposure = 0.09;  // display = 1 - exp(-exposure * kcd/m^2)
    double groundAlbedo[3] = {0.14, 0.13, 0.12};
    double nightColour[3] = {0.004, 0.007, 0.02};  // kcd/m^2 of the sky after dusk

    // Reads "key = value(s)" lines ('#' starts a comment). False, with a log line, when the file
    // cannot be read or a value is missing, unknown or out of range.
    bool Load(const std::string& path);
};

class SkyModel : public Atmosphere {
public:
    SkyModel();
    ~SkyModel() override;

    // Reads "sky.conf" from resourcePath.
    int Initialize(int renderer, const char* resourcePath, bool rightHanded, void* environment) override;
    void SetHaze(float red, float green, float blue, double depth, double density) override;
    void SetCameraMatrix(const double matrix[16]) override;
    void SetProjectionMatrix(const double matrix[16]) override;
    bool DrawSky(bool drawSky, bool geocentric, double skyBoxDimension, bool drawStars, bool clearDepth,
                 bool drawSunAndMoon) override;
    bool DrawObjects(bool drawClouds, bool drawPrecipitation, bool enableDepthTest,
                     float crepuscularRays) override;
    // The processor draws unless switched off (then only the OpenGL passes draw, as a reference).
    bool SetProcessorTarget(uint8_t* bgra, int size) override;
    void SetDrawOnProcessor(bool onProcessor) { onProcessor_ = onProcessor; }
    void GetSunPosition(float* x, float* y, float* z) override;
    void GetSunColor(float* red, float* green, float* blue) override;

    const SkyConfig& Config() const { return config_; }

private:
    struct SunState;
    SunState ComputeSun() const;
    bool EnsurePrograms();
    void SetViewUniforms(unsigned program);
    FaceView ProcessorFace() const;
    SkyParameters SkyPassParameters(const SunState& sun, bool drawSunAndMoon) const;
    CloudLight CloudPassLight(const SunState& sun) const;

    SkyConfig config_;
    bool initialized_ = false;
    float hazeColour_[3] = {0.8f, 0.8f, 0.8f};
    double hazeDepth_ = 0.0, hazeDensity_ = 0.0;
    double modelView_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double projection_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    unsigned skyProgram_ = 0, cloudProgram_ = 0;
    bool programsFailed_ = false;
    bool onProcessor_ = true;
    std::unique_ptr<ProcessorSky> processor_;
    uint8_t* target_ = nullptr;  // the processor target while set
    int targetSize_ = 0;
};

}  // namespace sky
