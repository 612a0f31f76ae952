#pragma once

#include "base/VectorTypes.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/Mesh.h"
#include "render/Texture.h"

#include <embree3/rtcore.h>

#include <atomic>
#include <memory>
#include <vector>

class RaytraceImpl;
class WorkerPool;

// The uploaded scene and its ray-tracing scene. Geometry IDs equal positions in meshes.
class Scene {
public:
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene();

    // Enters every mesh, in upload order, into a new ray-tracing scene and commits it. Out of
    // memory (embree's included) it throws std::bad_alloc, and nothing of the ray-tracing scene
    // stays; a thread that cannot be made or a missing embree device throws as they do.
    void Build(RaytraceImpl* renderer, WorkerPool* pool = nullptr);
    // Turns the billboards toward the camera direction when dirty, then commits what changed.
    void Update(const Vec3& cameraDirection);
    // Releases meshes, the ray-tracing scene, lights, materials and light maps. Bounds and the
    // triangle count stay.
    void Clear();
    void ReleaseLightMaps();

    // Index of the material that faces with an unknown material index get; appended on first use.
    int DefaultMaterialIndex();
    bool IsUploadedMaterial(int index) const { return index < uploadedMaterialCount; }
    // The material index itself when it names an uploaded material, else the default material's.
    int ResolveMaterialIndex(int index) const { return IsUploadedMaterial(index) ? index : defaultMaterial; }

    std::vector<Light> lights;
    std::vector<LEMLight> lemLights;
    std::vector<Material> materials;
    Vec3 boundsMin;
    Vec3 boundsMax;
    std::atomic<bool> dirty{true};
    int triangleCount = 0;
    RTCScene rtcScene = nullptr;
    std::vector<std::shared_ptr<Mesh>> meshes;
    std::shared_ptr<Mesh> currentMesh;
    std::vector<Texture> lightMaps;
    bool lightMapsIncludeLEM = false;

private:
    // Build's work once the ray-tracing scene exists.
    void BuildRayScene(RaytraceImpl* renderer, WorkerPool* pool);
    // A failed build's geometries and ray-tracing scene go; the meshes lose their arrays.
    void DropRayScene();

    int defaultMaterial = -1;
    int uploadedMaterialCount = 0;  // materials before Build added any default
    bool committed = false;
};
