// The light-map bridge's only ways into the renderer object: one read of everything the
// conversion needs, and the scene whose light maps the copy-back writes. Keeping them here means
// the bridge follows the renderer's interface in one place.
#pragma once

#include "base/VectorTypes.h"
#include "records/Camera.h"
#include "records/RenderingSettings.h"

#include <vector>

class RaytraceImpl;
class Scene;

namespace lightmap {

// What the conversion reads of the renderer besides the meshes and materials of the scene.
struct LightMapRendererInput {
    Scene* scene = nullptr;  // meshes, materials, light-emitting meshes, bounds; light maps go here
    Camera camera;           // the requested camera
    Quat orientation;        // of the requested camera
    bool useLEM = false;
    LightFactors lightFactors;
};

// Called with the render loop stopped: the renderer's scene is not touched by anyone else then.
LightMapRendererInput ReadLightMapInput(RaytraceImpl& renderer);
// Appends the 181 x 361 sky colours, blue first.
void ReadSkyColors(RaytraceImpl& renderer, std::vector<Vec3>& colours);

}  // namespace lightmap
