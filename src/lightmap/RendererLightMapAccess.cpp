/*
 * Fills the conversion's input by forwarding to the renderer's getters, one call per field.
 */
#include "lightmap/RendererLightMapAccess.h"

#include "render/RaytraceImpl.h"

namespace lightmap {

LightMapRendererInput ReadLightMapInput(RaytraceImpl& renderer) {
    LightMapRendererInput input;
    // The scene is kept by address, so the copy-back writes into the renderer's own scene.
    input.scene = &renderer.GetScene();
    input.camera = renderer.GetRequestedCamera();
    input.lightFactors = renderer.GetLightFactors();
    input.orientation = renderer.GetCameraOrientation();
    input.useLEM = renderer.GetUseLEM();
    return input;
}

void ReadSkyColors(RaytraceImpl& renderer, std::vector<Vec3>& colours) {
    renderer.SampleSkyColors(colours, true);
}

}  // namespace lightmap
