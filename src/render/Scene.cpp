#include "render/Scene.h"

#include "render/EmbreeDevice.h"
#include "records/ModelRecords.h"

#include <algorithm>
#include <atomic>
#include <thread>

Scene::~Scene() {
    Clear();
}

int Scene::DefaultMaterialIndex() {
    if (defaultMaterial < 0) {
        defaultMaterial = int(materials.size());
        materials.push_back(Material::Default());
    }
    return defaultMaterial;
}

void Scene::Build(RaytraceImpl* renderer) {
    currentMesh.reset();
    if (rtcScene)
        return;  // built once; the raw arrays are gone
    rtcScene = rtcNewScene(EmbreeDevice());
    rtcSetSceneFlags(rtcScene, RTC_SCENE_FLAG_DYNAMIC);
    rtcSetSceneBuildQuality(rtcScene, RTC_BUILD_QUALITY_LOW);

    // Material words are resolved against the uploaded materials; an index beyond them gets the
    // default material, appended here once.
    uploadedMaterialCount = std::min(int(materials.size()), 0x10000);
    if (uploadedMaterialCount < 0x10000) {
        bool unknown = false;
        for (const auto& mesh : meshes)
            for (int word : mesh->rawMaterials)
                unknown |= FrontMaterialIndex(word) >= uploadedMaterialCount ||
                           BackMaterialIndex(word) >= uploadedMaterialCount;
        if (unknown)
            DefaultMaterialIndex();
    }

    // The per-vertex and per-triangle arrays of the meshes are independent: build them on all cores,
    // one thread per 50000 triangles at most (a thread costs more than a small scene's arrays).
    size_t uploadedTriangles = 0;
    for (const auto& mesh : meshes)
        uploadedTriangles += mesh->rawIndices.size() / 3;
    const int threads = int(std::clamp<size_t>(
        std::min<size_t>({std::thread::hardware_concurrency(), meshes.size(), uploadedTriangles / 50000 + 1}),
        1, 32));
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < meshes.size();)
            meshes[i]->BuildArrays(this);
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i)
        helpers.emplace_back(work);
    work();
    for (auto& t : helpers)
        t.join();

    triangleCount = 0;
    for (size_t i = 0; i < meshes.size(); ++i) {
        meshes[i]->sceneIndex = unsigned(i);
        meshes[i]->AddToScene(rtcScene, this, renderer);
        triangleCount += meshes[i]->triangleCount;
    }
    rtcCommitScene(rtcScene);
    committed = true;
    dirty = false;
}

void Scene::Update(const Vec3& cameraDirection) {
    if (!rtcScene) {
        dirty = false;
        return;
    }
    bool changed = !committed;
    if (dirty)
        for (auto& mesh : meshes)
            changed |= mesh->Update(rtcScene, cameraDirection);
    if (changed)
        rtcCommitScene(rtcScene);
    committed = true;
    dirty = false;
}

void Scene::Clear() {
    dirty = true;
    currentMesh.reset();
    // Geometries first (a mesh may outlive the scene through another shared pointer), then the
    // scene, then the arrays.
    for (auto it = meshes.rbegin(); it != meshes.rend(); ++it)
        (*it)->ReleaseGeometry();
    meshes.clear();
    if (rtcScene) {
        rtcReleaseScene(rtcScene);
        rtcScene = nullptr;
    }
    committed = false;
    lights.clear();
    lemLights.clear();
    materials.clear();
    lightMaps.clear();
    defaultMaterial = -1;
    uploadedMaterialCount = 0;
}

void Scene::ReleaseLightMaps() {
    for (auto& mesh : meshes) {
        std::vector<TexCoord>().swap(mesh->GetLightMapTexcoords());
        std::vector<Vec3A>().swap(mesh->GetLightMapColors());
        std::vector<int>().swap(mesh->lightMapIndex);
    }
    lightMaps.clear();
}
