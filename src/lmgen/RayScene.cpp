/*
 * Collects triangles for ray tracing and builds one embree scene over them. Triangles either go
 * into flat arrays or are traced in place through ShareCorners. The flat arrays hold positions
 * padded to four floats, u and v per vertex, and five ints per triangle; they are filled from
 * pending AddGeometry calls or in parallel from a geometry source. The checks at each entry keep
 * the two ways apart. Build hands the chosen storage to embree as shared buffers, and the hit
 * accessors map an embree hit back to a material and texture coordinate.
 */
#include "lmgen/RayScene.h"

#include "base/Check.h"
#include "base/WorkerPool.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace lmgen {
namespace {

// embree keeps one error code per thread and device; reading it clears it.
void ThrowOnEmbreeError(RTCDevice device) {
    const RTCError error = rtcGetDeviceError(device);
    // Out of memory becomes std::bad_alloc; any other error code fails the check.
    if (error == RTC_ERROR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    LR_CHECK(error == RTC_ERROR_NONE, "embree refused to build the light-map ray scene");
}

}  // namespace

std::shared_ptr<const Texels> Texels::View(int width, int height, size_t rowPitch, const uint8_t* bytes,
                                           std::shared_ptr<const void> owner) {
    // The row pitch must hold 4 bytes for each texel of a row.
    LR_CHECK(width > 0 && height > 0 && bytes && rowPitch >= 4 * static_cast<size_t>(width),
             "texels without their rows");
    auto t = std::make_shared<Texels>();
    t->width = width;
    t->height = height;
    t->rowPitch = rowPitch;
    t->bytes = bytes;
    // Holding owner keeps bytes alive as long as these Texels are shared.
    t->owner_ = std::move(owner);
    // Row by row without a branch per texel: a whole opaque texture is read to its end anyway.
    for (size_t y = 0; y < static_cast<size_t>(height) && !t->translucent; ++y) {
        const uint8_t* row = bytes + y * rowPitch;
        // ANDing a row's alphas stays 255 only if all of them are 255: alphas 255 and 254 give
        // 254, which marks the texture translucent and ends the outer loop.
        uint8_t all = 255;
        for (size_t x = 0; x < static_cast<size_t>(width); ++x)
            all &= row[4 * x + 3];
        t->translucent = all != 255;
    }
    return t;
}

std::shared_ptr<const Texels> Texels::Copy(int width, int height, const uint8_t* rgba) {
    LR_CHECK(width > 0 && height > 0 && rgba, "texels without their rows");
    const size_t bytes = 4 * static_cast<size_t>(width) * static_cast<size_t>(height);
    // data is taken before the vector moves into owner. Moving the shared_ptr leaves the vector
    // and its buffer in place, so the pointer stays valid.
    auto copy = std::make_shared<std::vector<uint8_t>>(rgba, rgba + bytes);
    const uint8_t* data = copy->data();
    return View(width, height, 4 * static_cast<size_t>(width), data, std::move(copy));
}

RayScene::~RayScene() {
    Clear();
}

void RayScene::AddGeometry(int vertexCount, const float* vertices, int triangleCount, const int* triangles) {
    LR_CHECK(vertexCount >= 0 && triangleCount >= 0, "negative geometry count");
    // Earlier calls' vertices come first, so this call's indices are shifted by their count: after
    // a call with 4 vertices, index 1 here is stored as 5.
    const int base = static_cast<int>(pendingVertices_.size() / 10);
    pendingVertices_.insert(pendingVertices_.end(), vertices,
                            vertices + 10 * static_cast<size_t>(vertexCount));
    for (int t = 0; t < triangleCount; ++t) {
        for (int j = 0; j < 3; ++j) {
            const int i = triangles[4 * t + j];
            LR_CHECK(i >= 0 && i < vertexCount, "a triangle names a vertex outside its geometry");
            pendingTriangles_.push_back(i + base);
        }
        // Each pending triangle is 5 ints: three indices, the material, and a 0 that BuildArrays
        // does not read.
        pendingTriangles_.push_back(triangles[4 * t + 3]);
        pendingTriangles_.push_back(0);
    }
}

void RayScene::CheckMaterials() const {
    for (const SharedCorners& g : shared_)
        LR_CHECK(g.material >= 0 && static_cast<size_t>(g.material) < materials.size(),
                 "a geometry names an unknown material");
    // Without shared geometries the material is the fifth int of each triangle. With them, the
    // loop condition keeps this pass from running.
    for (size_t t = 0; shared_.empty() && t < static_cast<size_t>(triangleCount_); ++t) {
        const int m = triangles_[5 * t + 4];
        LR_CHECK(m >= 0 && static_cast<size_t>(m) < materials.size(), "a triangle names an unknown material");
    }
}

void RayScene::BuildArrays() {
    LR_CHECK(shared_.empty(), "geometry both shared and added");
    vertexCount_ = static_cast<int>(pendingVertices_.size() / 10);
    triangleCount_ = static_cast<int>(pendingTriangles_.size() / 5);
    positions_.resize(4 * static_cast<size_t>(vertexCount_));
    attributes_.resize(2 * static_cast<size_t>(vertexCount_));
    for (size_t i = 0; i < static_cast<size_t>(vertexCount_); ++i) {
        const float* v = &pendingVertices_[10 * i];
        // Floats 6 and 7 are u and v; the normal and the last two floats are not kept.
        StoreVertex(i, v, v[6], v[7]);
    }
    triangles_.resize(5 * static_cast<size_t>(triangleCount_));
    for (size_t t = 0; t < static_cast<size_t>(triangleCount_); ++t) {
        const int* p = &pendingTriangles_[5 * t];
        const int triangle[4] = {p[0], p[1], p[2], p[3]};
        // Indices were already offset in AddGeometry, so first is 0 here.
        StoreTriangle(t, 0, triangle);
    }
    CheckMaterials();
    // Swapping with empty vectors releases the pending storage, which clear alone would keep.
    std::vector<float>().swap(pendingVertices_);
    std::vector<int>().swap(pendingTriangles_);
}

void RayScene::BuildArrays(const std::vector<size_t>& vertexCounts, const std::vector<size_t>& triangleCounts,
                           const GeometrySource& source, WorkerPool* pool) {
    LR_CHECK(pendingVertices_.empty() && pendingTriangles_.empty() && shared_.empty() &&
                 vertexCounts.size() == triangleCounts.size(),
             "geometry both pending and given at once");
    const size_t count = vertexCounts.size();
    std::vector<size_t> firstVertex(count + 1, 0), firstTriangle(count + 1, 0);
    for (size_t g = 0; g < count; ++g) {
        // Prefix sums give each geometry its own slice: counts 3 and 5 give first vertices 0 and 3
        // and a total of 8, so the parallel writers stay apart.
        firstVertex[g + 1] = firstVertex[g] + vertexCounts[g];
        firstTriangle[g + 1] = firstTriangle[g] + triangleCounts[g];
    }
    // Counts and triangle indices are stored as int, so larger totals are refused.
    LR_CHECK(firstVertex[count] <= INT_MAX && firstTriangle[count] <= INT_MAX,
             "more geometry than a ray scene can number");
    vertexCount_ = static_cast<int>(firstVertex[count]);
    triangleCount_ = static_cast<int>(firstTriangle[count]);
    // Every element is written below, once, straight from the source (on the workers, which share
    // the first touch of the pages).
    positions_.resize(4 * firstVertex[count]);
    attributes_.resize(2 * firstVertex[count]);
    triangles_.resize(5 * firstTriangle[count]);
    WorkerPool::ParallelFor(pool, static_cast<int>(count), [&](int index) {
        const size_t g = static_cast<size_t>(index);
        // The writer bounds geometry g to its slice and counts what the source writes.
        GeometryWriter writer(*this, firstVertex[g], vertexCounts[g], firstTriangle[g], triangleCounts[g]);
        source(g, writer);
        // A source writes each entry once: a count short of the announced one left some unset.
        LR_CHECK(writer.verticesWritten_ == vertexCounts[g] && writer.trianglesWritten_ == triangleCounts[g],
                 "a geometry has other counts than announced");
    });
    CheckMaterials();
}

void RayScene::ShareCorners(std::vector<SharedCorners> geometries, std::shared_ptr<const void> owner) {
    LR_CHECK(pendingVertices_.empty() && pendingTriangles_.empty() && triangles_.empty() && shared_.empty(),
             "geometry both shared and given otherwise");
    size_t triangles = 0, largest = 0;
    for (const SharedCorners& g : geometries) {
        // The stride must hold the three position floats, and u, v must lie within one vertex's
        // bytes.
        LR_CHECK(g.first && g.stride >= 3 * sizeof(float) && g.uvOffset + 2 * sizeof(float) <= g.stride,
                 "shared corners without their layout");
        triangles += g.triangles;
        largest = std::max(largest, g.triangles);
    }
    // The vertex count is an int, and each geometry's index becomes its embree geometry ID, which
    // must stay below the invalid ID.
    LR_CHECK(3 * triangles <= INT_MAX && geometries.size() < RTC_INVALID_GEOMETRY_ID,
             "more geometry than a ray scene can number");
    shared_ = std::move(geometries);
    sharedOwner_ = std::move(owner);
    // One index run 0, 1, 2, ... serves every geometry, since triangle t uses vertices 3t to 3t +
    // 2. It is sized for the largest geometry: geometries of 2 and 5 triangles need 15 entries.
    sequence_.resize(3 * largest);
    for (size_t i = 0; i < sequence_.size(); ++i)
        sequence_[i] = static_cast<uint32_t>(i);
    vertexCount_ = static_cast<int>(3 * triangles);
    triangleCount_ = static_cast<int>(triangles);
    CheckMaterials();
}

void RayScene::Build(RTCDevice device) {
    // After a successful build, nothing is done until Clear marks the scene dirty again.
    if (!dirty_)
        return;
    LR_CHECK(device, "the light-map ray scene needs an embree device");
    rtcGetDeviceError(device);  // start from a clean error code
    scene_ = rtcNewScene(device);
    ThrowOnEmbreeError(device);
    rtcSetSceneFlags(scene_, RTC_SCENE_FLAG_ROBUST);
    rtcSetSceneBuildQuality(scene_, RTC_BUILD_QUALITY_HIGH);
    for (size_t g = 0; g < shared_.size(); ++g) {
        const SharedCorners& corners = shared_[g];
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        ThrowOnEmbreeError(device);
        rtcSetGeometryBuildQuality(geometry, RTC_BUILD_QUALITY_HIGH);
        // embree reads 16 bytes from a position: a shared vertex has more than 12 after its start.
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, corners.first, 0,
                                   corners.stride, 3 * corners.triangles);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, sequence_.data(), 0,
                                   3 * sizeof(uint32_t), corners.triangles);
        rtcCommitGeometry(geometry);
        // Attaching with ID g lets hit.geomID index shared_ directly. The scene holds the
        // geometry, so the local reference is released.
        rtcAttachGeometryByID(scene_, geometry, static_cast<unsigned>(g));
        rtcReleaseGeometry(geometry);
        ThrowOnEmbreeError(device);
    }
    // With no triangles, no geometry is attached and an empty scene is committed.
    if (shared_.empty() && triangleCount_ > 0) {
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        ThrowOnEmbreeError(device);
        rtcSetGeometryBuildQuality(geometry, RTC_BUILD_QUALITY_HIGH);
        // The arrays are shared as they are: positions padded to 16 bytes, triangle records of 20.
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, positions_.data(),
                                   0, 16, static_cast<size_t>(vertexCount_));
        // The 20-byte stride makes embree read the three indices of each five-int record and skip
        // the number and material.
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, triangles_.data(), 0,
                                   20, static_cast<size_t>(triangleCount_));
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene_, geometry);
        rtcReleaseGeometry(geometry);
        ThrowOnEmbreeError(device);
    }
    rtcCommitScene(scene_);
    ThrowOnEmbreeError(device);
    dirty_ = false;
}

void RayScene::Clear() {
    if (scene_)
        rtcReleaseScene(scene_);
    scene_ = nullptr;
    // Swapping with empty containers frees their memory instead of keeping capacity.
    UninitialisedVector<float>().swap(positions_);
    UninitialisedVector<float>().swap(attributes_);
    UninitialisedVector<int>().swap(triangles_);
    std::vector<float>().swap(pendingVertices_);
    std::vector<int>().swap(pendingTriangles_);
    shared_.clear();
    sharedOwner_.reset();
    std::vector<uint32_t>().swap(sequence_);
    vertexCount_ = triangleCount_ = 0;
    dirty_ = true;  // a cleared scene is built again before it is traced
    lights.clear();
    materials.clear();
}

Vector2f RayScene::HitTexcoord(unsigned triangle, float u, float v) const {
    // embree's barycentrics weight the corners (1 - u - v, u, v).
    const int* t = &triangles_[5 * static_cast<size_t>(triangle)];
    // For example, u = 0.2 and v = 0.3 weight the corners 0.5, 0.2 and 0.3.
    const float w[3] = {1 - u - v, u, v};
    Vector2f c = Vector2f::Zero();
    for (int j = 0; j < 3; ++j)
        c += w[j] * Vector2f(attributes_[2 * static_cast<size_t>(t[j])],
                             attributes_[2 * static_cast<size_t>(t[j]) + 1]);
    return c;
}

Vector2f RayScene::HitTexcoord(const RTCHit& hit) const {
    if (shared_.empty())
        return HitTexcoord(hit.primID, hit.u, hit.v);
    // geomID indexes shared_ because Build attached geometry g with ID g.
    const SharedCorners& g = shared_[hit.geomID];
    const float w[3] = {1 - hit.u - hit.v, hit.u, hit.v};
    Vector2f c = Vector2f::Zero();
    for (size_t j = 0; j < 3; ++j) {
        float uv[2];
        // Corner j of triangle primID is vertex 3 primID + j, as the shared index run gives.
        // memcpy reads u, v from bytes that need not be aligned for float.
        std::memcpy(uv, g.first + (3 * size_t(hit.primID) + j) * g.stride + g.uvOffset, sizeof uv);
        c += w[j] * Vector2f(uv[0], uv[1]);
    }
    return c;
}

bool RayScene::HasTranslucency() const {
    for (const auto& m : materials) {
        // One material with opacity below 1, or with a texture that has a translucent texel, is
        // enough.
        if (m.opacity < 1 || (m.hasTexture && m.translucent))
            return true;
    }
    return false;
}

}  // namespace lmgen
