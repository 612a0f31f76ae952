// The cube-map generator's way into the renderer's background: one rebuild on the calling thread.

#include "sky/CubeFaceLookup.h"
#include "render/RaytraceImpl.h"
#include "sky/OpenGLDevice.h"
#include "sky/SkyModel.h"

#include <cstring>

// Renders the sky cube faces in a throwaway renderer and copies them, with the sun's direction,
// colour and exposure, into out. Every exit releases the background first, and false comes with
// error set.
bool RenderSkyFaces(const SunSettings& sun, BackgroundType type, SkyFaceSet& out, std::string& error) {
    RaytraceImpl r;
    r.InitBackground();
    const auto* model = dynamic_cast<const sky::SkyModel*>(r.atmosphere);
    if (!model || !r.openGLDevice) {
        error = "the sky model or offscreen OpenGL is not available";
        r.ReleaseBackground();
        return false;
    }
    r.SetSunSettings(sun);
    r.SetBackgroundType(type);
    r.UpdateBackground();

    static_assert(SkyFaceSet::kFaces == sky::CubeFaceCount);
    out.size = sky::OpenGLDevice::kFaceSize;
    // Each face is out.size x out.size pixels of 4 bytes, copied whole from the renderer's buffer.
    const size_t bytes = size_t(out.size) * size_t(out.size) * 4;
    for (int k = 0; k < sky::CubeFaceCount; ++k) {
        out.names[k] = sky::kCubeFaceNames[k];
        if (!r.cubeFaces[k]) {
            error = std::string("the sky face ") + sky::kCubeFaceNames[k] + " was not drawn";
            r.ReleaseBackground();
            return false;
        }
        out.faces[k].assign(r.cubeFaces[k], r.cubeFaces[k] + bytes);
    }
    // The first light supplies the sun's values: its direction is negated to point toward the sun.
    const Light& light = r.scene.lights[0];
    for (int c = 0; c < 3; ++c) {
        out.towardSun[c] = -light.direction[c];
        out.sunColour[c] = light.colour[c];
    }
    out.exposure = model->Config().exposure;
    r.ReleaseBackground();
    return true;
}
