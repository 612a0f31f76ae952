#include "render/Scene.h"

#include "render/EmbreeDevice.h"
#include "render/RaytraceImpl.h"
#include "render/WorkerPool.h"
#include "records/ModelRecords.h"

#include <algorithm>
#include <atomic>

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

void Scene::Build(RaytraceImpl* renderer, WorkerPool* pool) {
    currentMesh.reset();
    if (rtcScene)
        return;  // built once; the raw arrays are gone
    rtcScene = rtcNewScene(EmbreeDevice());
    rtcSetSceneFlags(rtcScene, RTC_SCENE_FLAG_DYNAMIC);
    rtcSetSceneBuildQuality(rtcScene, RTC_BUILD_QUALITY_LOW);

    // Every mesh's vertices and triangles in ranges of this many, so that one big mesh keeps all
    // workers busy as well as many small ones.
    constexpr int kRange = 16384;
    struct Range {
        Mesh* mesh;
        size_t meshIndex;
        int first, end;
    };
    auto ranges = [&](bool vertices) {
        std::vector<Range> out;
        for (size_t m = 0; m < meshes.size(); ++m) {
            Mesh& mesh = *meshes[m];
            const int n = vertices ? mesh.vertexCount : mesh.triangleCount;
            for (int first = 0; first < n; first += kRange)
                out.push_back({&mesh, m, first, std::min(n, first + kRange)});
        }
        return out;
    };

    // Material words are resolved against the uploaded materials; an index beyond them gets the
    // default material, appended here once.
    uploadedMaterialCount = std::min(int(materials.size()), 0x10000);
    if (uploadedMaterialCount < 0x10000) {
        std::vector<Range> words;
        for (size_t m = 0; m < meshes.size(); ++m) {
            const int n = int(meshes[m]->rawMaterials.size());
            for (int first = 0; first < n; first += kRange)
                words.push_back({meshes[m].get(), m, first, std::min(n, first + kRange)});
        }
        std::atomic<bool> unknown{false};
        WorkerPool::ParallelFor(pool, int(words.size()), [&](int k) {
            const Range& r = words[size_t(k)];
            bool found = false;
            for (int t = r.first; t < r.end && !found; ++t) {
                const int word = r.mesh->rawMaterials[size_t(t)];
                found = FrontMaterialIndex(word) >= uploadedMaterialCount ||
                        BackMaterialIndex(word) >= uploadedMaterialCount;
            }
            if (found)
                unknown = true;
        });
        if (unknown)
            DefaultMaterialIndex();
    }

    std::vector<char> fresh(meshes.size(), 0);
    for (size_t m = 0; m < meshes.size(); ++m)
        fresh[m] = meshes[m]->BeginArrays();
    WorkerPool::ParallelFor(pool, int(meshes.size()) * Mesh::kRenderArrays, [&](int k) {
        const size_t m = size_t(k / Mesh::kRenderArrays);
        if (fresh[m])
            meshes[m]->SizeRenderArray(k % Mesh::kRenderArrays);
    });
    std::vector<std::atomic<int>> flags(meshes.size());
    for (auto& f : flags)
        f = 0;
    const std::vector<Range> vertexRanges = ranges(true), triangleRanges = ranges(false);
    const int vertexCount = int(vertexRanges.size());
    WorkerPool::ParallelFor(pool, vertexCount + int(triangleRanges.size()), [&](int k) {
        const Range& r = k < vertexCount ? vertexRanges[size_t(k)] : triangleRanges[size_t(k - vertexCount)];
        if (!fresh[r.meshIndex])
            return;
        const int f = k < vertexCount ? r.mesh->BuildVertices(r.first, r.end)
                                      : r.mesh->BuildTriangleWords(*this, r.first, r.end);
        if (f)
            flags[r.meshIndex].fetch_or(f, std::memory_order_relaxed);
    });
    WorkerPool::ParallelFor(pool, int(meshes.size()), [&](int m) {
        if (fresh[size_t(m)])
            meshes[m]->FinishNormals(flags[size_t(m)].load());
    });
    WorkerPool::ParallelFor(pool, int(triangleRanges.size()), [&](int k) {
        const Range& r = triangleRanges[size_t(k)];
        if (fresh[r.meshIndex])
            r.mesh->BuildTriangleFrames(*this, r.first, r.end);
    });
    WorkerPool::ParallelFor(pool, int(meshes.size()), [&](int m) {
        if (fresh[size_t(m)])
            meshes[m]->EndArrays();
    });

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
