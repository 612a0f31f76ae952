#include "render/Scene.h"

#include "base/WorkerPool.h"
#include "render/EmbreeDevice.h"
#include "render/RaytraceImpl.h"
#include "records/ModelRecords.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <new>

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
        return;  // built once; the raw face arrays are gone
    const RTCDevice device = EmbreeDevice();
    // embree reports on its device, per thread: an earlier call's error is not this build's.
    rtcGetDeviceError(device);
    rtcScene = rtcNewScene(device);
    try {
        if (!rtcScene)
            throw std::bad_alloc();
        BuildRayScene(renderer, pool);
    } catch (...) {
        DropRayScene();
        throw;
    }
    // embree catches its own allocation failures: an uncommitted scene must not be traced.
    if (rtcGetDeviceError(device) == RTC_ERROR_OUT_OF_MEMORY) {
        DropRayScene();
        throw std::bad_alloc();
    }
}

void Scene::DropRayScene() {
    for (auto it = meshes.rbegin(); it != meshes.rend(); ++it)
        (*it)->ReleaseGeometry();
    if (rtcScene) {
        rtcReleaseScene(rtcScene);
        rtcScene = nullptr;
    }
    committed = false;
}

void Scene::BuildRayScene(RaytraceImpl* renderer, WorkerPool* pool) {
    rtcSetSceneFlags(rtcScene, RTC_SCENE_FLAG_DYNAMIC);
    rtcSetSceneBuildQuality(rtcScene, RTC_BUILD_QUALITY_LOW);

    // Every mesh's triangles in ranges of this many, so that one big mesh keeps all workers busy
    // as well as many small ones. The vertices need no step: they are read where the upload left
    // them.
    constexpr int kRange = 16384;
    struct Range {
        Mesh* mesh;
        size_t meshIndex;
        int first, end;
    };
    std::vector<char> fresh(meshes.size(), 0);
    for (size_t m = 0; m < meshes.size(); ++m)
        fresh[m] = meshes[m]->BeginArrays();
    std::vector<Range> triangleRanges;
    for (size_t m = 0; m < meshes.size(); ++m) {
        if (!fresh[m])
            continue;
        Mesh& mesh = *meshes[m];
        for (int first = 0; first < mesh.triangleCount; first += kRange)
            triangleRanges.push_back({&mesh, m, first, std::min(mesh.triangleCount, first + kRange)});
    }
    const int triangleRangeCount = int(triangleRanges.size());
    std::vector<std::atomic<int>> flags(meshes.size());
    for (auto& f : flags)
        f = 0;

    // Material words are resolved against the uploaded materials; an index beyond them gets the
    // default material, whose index is known before it is appended (once, when some face needs it).
    uploadedMaterialCount = std::min(int(materials.size()), 0x10000);
    const bool hadDefault = defaultMaterial >= 0;
    if (!hadDefault)
        defaultMaterial = int(materials.size());

    std::vector<std::vector<int>> rangeWords(triangleRanges.size());
    WorkerPool::ParallelFor(pool, triangleRangeCount, [&](int k) {
        const Range& r = triangleRanges[size_t(k)];
        if (const int f = r.mesh->BuildTriangleWords(*this, r.first, r.end, rangeWords[size_t(k)]))
            flags[r.meshIndex].fetch_or(f, std::memory_order_relaxed);
    });
    bool usesDefault = false;
    for (size_t m = 0; m < meshes.size(); ++m) {
        if (!fresh[m])
            continue;
        const int f = flags[m].load(std::memory_order_relaxed);
        usesDefault |= (f & Mesh::kDefaultMaterial) != 0;
        meshes[m]->SetTriangleFlags(f);
    }
    // A mesh's ranges follow each other: their words together make its palette.
    for (size_t k = 0; k < triangleRanges.size();) {
        std::vector<int> words;
        const size_t m = triangleRanges[k].meshIndex;
        for (; k < triangleRanges.size() && triangleRanges[k].meshIndex == m; ++k)
            if (!meshes[m]->oneMaterialWord)
                words.insert(words.end(), rangeWords[k].begin(), rangeWords[k].end());
        meshes[m]->SetMaterialPalette(std::move(words));
    }
    if (!hadDefault) {
        defaultMaterial = -1;
        if (usesDefault)
            DefaultMaterialIndex();
    }
    // The missing normals come before embree's build, which loads each position as 16 bytes whose
    // fourth float is the normal's x: in vertex ranges on all workers, each range reading its mesh's
    // faces (a big mesh in several).
    constexpr int kNormalRange = 32768, kMaxNormalRanges = 16;
    struct NormalRange {
        Mesh* mesh;
        int first, end;
    };
    std::vector<NormalRange> normalRanges;
    for (size_t m = 0; m < meshes.size(); ++m) {
        Mesh& mesh = *meshes[m];
        if (!fresh[m] || !mesh.missingNormals)
            continue;
        const int ranges = std::clamp(mesh.vertexCount / kNormalRange, 1, kMaxNormalRanges);
        for (int k = 0; k < ranges; ++k)
            normalRanges.push_back({&mesh, int(int64_t(mesh.vertexCount) * k / ranges),
                                    int(int64_t(mesh.vertexCount) * (k + 1) / ranges)});
    }
    WorkerPool::ParallelFor(pool, int(normalRanges.size()), [&](int k) {
        normalRanges[size_t(k)].mesh->FinishNormals(normalRanges[size_t(k)].first,
                                                    normalRanges[size_t(k)].end);
    });
    for (const NormalRange& r : normalRanges)
        r.mesh->missingNormals = false;
    // embree's build reads positions and corners only: the triangles' frames and material slots are
    // made on the workers meanwhile.
    std::future<void> frames = std::async(std::launch::async, [&] {
        WorkerPool::ParallelFor(pool, triangleRangeCount, [&](int k) {
            const Range& r = triangleRanges[size_t(k)];
            r.mesh->BuildTriangleFrames(*this, r.first, r.end);
            r.mesh->BuildMaterialSlots(r.first, r.end);
        });
    });
    try {
        triangleCount = 0;
        for (size_t i = 0; i < meshes.size(); ++i) {
            meshes[i]->sceneIndex = unsigned(i);
            meshes[i]->Attach(rtcScene, renderer);
            if (fresh[i])
                meshes[i]->FinishArrays();
            triangleCount += meshes[i]->triangleCount;
        }
        rtcCommitScene(rtcScene);
    } catch (...) {
        frames.wait();  // the workers read this scene's arrays
        throw;
    }
    frames.get();
    for (size_t m = 0; m < meshes.size(); ++m)
        if (fresh[m])
            meshes[m]->EndArrays();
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
