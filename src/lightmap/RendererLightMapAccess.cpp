#include "lightmap/RendererLightMapAccess.h"

#include "render/RaytraceImpl.h"

#include <mutex>

namespace lightmap {

LightMapRendererInput ReadLightMapInput(RaytraceImpl& renderer) {
    LightMapRendererInput input;
    input.scene = &renderer.scene;
    {
        std::lock_guard<std::mutex> lock(renderer.mutex);
        input.camera = renderer.requestedCamera;
        input.lightFactors = renderer.lightFactors;
    }
    input.orientation = renderer.GetCameraOrientation();
    input.useLEM = renderer.useLEM.load();
    return input;
}

void ReadSkyColors(RaytraceImpl& renderer, std::vector<Vec3>& colours) {
    renderer.SampleSkyColors(colours, true);
}

}  // namespace lightmap
