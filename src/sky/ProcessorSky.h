#pragma once

// The sky model drawn on the processor into a face of B, G, R, A bytes: the same per-pixel
// formulas as the GLSL passes in SkyShaders.cpp, so that both give the same picture within a
// level or two (a few isolated cloud pixels aside). Llvmpipe runs those shaders far slower than
// this. The daylight model varies smoothly: it is evaluated on a grid (cells of about a degree) and
// interpolated, per pixel around the sun (its disc and glow are too sharp for the grid) and per
// row at the horizon (where the sky meets the ground with a kink). Clouds are evaluated per pixel,
// their shape once per face. Rows are spread over the sky's workers.

#include <cstdint>
#include <memory>
#include <vector>

namespace sky {

// One face as the shaders see it: a pixel's view vector is ((ndc.x + P20) / P00,
// (ndc.y + P21) / P11, -1), its world direction toWorld times that, normalised.
struct FaceView {
    float toWorld[9];     // row-major
    float projection[4];  // P00, P11, P20, P21
    int size;             // size x size pixels
    uint8_t* bgra;        // rows from the top, 4 bytes a pixel
};

// The sky pass's uniforms.
struct SkyParameters {
    double sunDir[3];
    double sunColour[3];
    double coeffY[5], coeffX[5], coeffYc[5];
    double scale[3];
    double twilight, glow, dusk;
    double nightColour[3];
    double groundColour[3];
    double hazeColour[3];
    double hazeDepth, hazeDensity;
    bool drawSun;
    double exposure;
};

// The cloud pass's uniforms shared by every layer.
struct CloudLight {
    double sunDir[3];
    double direct[3];
    double ambient[3];
    double horizon[3];
    double exposure;
};

// One layer's uniforms.
struct CloudLayerParameters {
    int type;  // 1 cirrus, 2 stratus, 3 and 4 cumulus
    bool infinite, fade;
    double altitude, thickness;
    double extent[2], position[2];
    double threshold, coverage;
    double seed[2];
    double sunlight;
};

class DisplayTable;

// The passes on the processor, one per sky model. A cloud layer's shape on a face (where it
// shows, how opaque, its noise) does not change with the time of day: it is worked out once per
// face and layer and kept for the whole process, so that a new time of day only lights it again,
// and a new window with the same weather and north (its sky model is new) finds it made.
class ProcessorSky {
public:
    ProcessorSky();
    ~ProcessorSky();
    ProcessorSky(const ProcessorSky&) = delete;
    ProcessorSky& operator=(const ProcessorSky&) = delete;

    // Writes every pixel of the face (opaque).
    void DrawSky(const FaceView& view, const SkyParameters& sky);
    // Blends one layer over the face, premultiplied, as the OpenGL pass does.
    void DrawCloudLayer(const FaceView& view, const CloudLight& light, const CloudLayerParameters& layer);

    struct LayerFace;

private:
    std::shared_ptr<const LayerFace> Shape(const FaceView& view, const CloudLayerParameters& layer);
    const DisplayTable& Display(double exposure);

    std::unique_ptr<DisplayTable> display_;
};

// The display value (0..1, sRGB-encoded) of a radiance in kcd/m^2.
double DisplayValue(double radiance, double exposure);

}  // namespace sky
