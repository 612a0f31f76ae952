// Value types shared by the scene-graph model: Eigen vectors in single precision and the two
// vertex records that the GPU buffers hold verbatim.
#pragma once

#include "base/LargeArrayAllocator.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cfloat>
#include <cstdint>
#include <vector>

namespace qvn {

using Vector2 = Eigen::Vector2f;
using Vector3 = Eigen::Vector3f;
using Vector4 = Eigen::Vector4f;
using Quaternion = Eigen::Quaternionf;
using Matrix3 = Eigen::Matrix3f;
using Matrix4 = Eigen::Matrix4f;

// 32 bytes: the layout of a renderable's vertex buffer.
struct Vertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float u = 0;
    float v = 0;
};
static_assert(sizeof(Vertex) == 32);

// 20 bytes: one entry of a node's light-map buffer.
struct LightMapVertex {
    float color[3] = {0, 0, 0};
    float lmCoord[2] = {0, 0};
};
static_assert(sizeof(LightMapVertex) == 20);

// The arrays of a mesh (its vertices and indices, its light-map vertices): a converted model has
// thousands of them, each written right after it is sized, hundreds of megabytes in all. They are
// cut from regions of huge pages shared by models' arrays only (base/LargeArrayAllocator), their
// entries value-initialised as in a standard vector.
template <class T>
using MeshArray = std::vector<T, LargeArrayAllocator<T, ModelRegionBlocks, EntriesValueInitialised>>;
using LightMapVertexList = MeshArray<LightMapVertex>;

// Axis-aligned box; the empty state (min = FLT_MAX, max = -FLT_MAX) means "not prepared".
struct Box {
    Vector3 min = Vector3::Constant(FLT_MAX);
    Vector3 max = Vector3::Constant(-FLT_MAX);

    bool IsValid() const { return (min.array() <= max.array()).all(); }
    void Reset() { *this = Box(); }
    void Grow(const Vector3& p) {
        min = min.cwiseMin(p);
        max = max.cwiseMax(p);
    }
    void Grow(const Box& b) {
        min = min.cwiseMin(b.min);
        max = max.cwiseMax(b.max);
    }
    bool Contains(const Vector3& p) const {
        return (p.array() >= min.array()).all() && (p.array() <= max.array()).all();
    }
    Vector3 Center() const { return (min + max) / 2; }
    float Volume() const {
        const Vector3 d = max - min;
        return d.x() * d.y() * d.z();
    }
    Vector3 Corner(int i) const {
        return Vector3(i & 1 ? max.x() : min.x(), i & 2 ? max.y() : min.y(), i & 4 ? max.z() : min.z());
    }
};

}  // namespace qvn
