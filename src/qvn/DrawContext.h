// The drawing state handed to every drawing operation of the scene graph and read by its shader
// programs and overlays.
#pragma once

#include "qvn/Types.h"

#include <boost/shared_ptr.hpp>

#include <cfloat>
#include <cstdint>

namespace qvn {

class Material;
class Node;
class Renderable;
class Texture;

struct DrawContext {
    enum ShadingMode : int32_t {
        kFlat = 0,
        kLit = 2,
        kLightMapped = 4,
        kWireframe = 6
    };

    int32_t shadingMode = kFlat;
    Matrix4 view = Matrix4::Identity();
    Matrix4 projection = Matrix4::Identity();
    boost::shared_ptr<Material> currentMaterial;
    boost::shared_ptr<Texture> currentLightMap;
    boost::shared_ptr<Texture> currentTexture;
    boost::shared_ptr<Node> currentNode;
    Renderable* currentRenderable = nullptr;
    int32_t currentRenderableIndex = 0;
    bool useLightMaps = false;
    Vector3 cameraPosition = Vector3::Zero();
    Quaternion cameraOrientation = Quaternion::Identity();
    // 0 every renderable, 1 opaque ones only, 2 transparent ones only.
    int32_t pass = 0;
    bool showWireframe = false;
    bool releaseCpuData = false;
    Vector3 boundsMin = Vector3::Constant(FLT_MAX);
    Vector3 boundsMax = Vector3::Constant(-FLT_MAX);
    bool hasTransparency = false;
    // Material values last sent, and the program they were sent to: a program's uniforms are its
    // own, so the cache holds only for the same (program, material) pair.
    boost::shared_ptr<Material> lastMaterial;
    uint32_t lastMaterialProgram = 0;
    boost::shared_ptr<Texture> lastLightMap;
    Vector3 lightPosition = Vector3::Zero();
    Vector3 lightColor = Vector3::Ones();
    Vector3 ambientLight = Vector3::Zero();
    int32_t viewportWidth = 0;
    int32_t viewportHeight = 0;
};

}  // namespace qvn
