#pragma once

// What the shading stages share: the worker's context pool as a stack, and the checked way from a
// lane's hit to the scene data it names.

#include <vector>

#include "base/Check.h"
#include "render/Material.h"
#include "render/Mesh.h"
#include "render/RenderingContext.h"
#include "render/Scene.h"

// The worker's context pool, used as a stack around one evaluation.
class PooledContext {
public:
    explicit PooledContext(std::vector<RenderingContext*>& pool) : pool_(pool) {
        LR_CHECK(!pool.empty(), "no rendering context left in the pool");
        context_ = pool.back();
        pool.pop_back();
    }
    ~PooledContext() { pool_.push_back(context_); }
    PooledContext(const PooledContext&) = delete;
    PooledContext& operator=(const PooledContext&) = delete;
    RenderingContext* operator->() const { return context_; }
    RenderingContext& operator*() const { return *context_; }
    RenderingContext* get() const { return context_; }

private:
    std::vector<RenderingContext*>& pool_;
    RenderingContext* context_;
};

// The mesh that an active lane hit. The ray queries report only geometry of this scene, so a bad
// index is a fault of ours: a debug check (base/Check.h), as for the triangle and corner below.
inline const Mesh& HitMesh(const Scene& scene, int geomID) {
    LR_DCHECK(geomID >= 0 && size_t(geomID) < scene.meshes.size(), "hit geometry outside the scene");
    return *scene.meshes[size_t(geomID)];
}

// The three corner indices of the triangle a lane hit.
inline const int* HitTriangle(const Mesh& mesh, int prim) {
    LR_DCHECK(prim >= 0 && 3 * size_t(prim) + 2 < mesh.indices.size(), "hit triangle outside the mesh");
    return &mesh.indices[3 * size_t(prim)];
}

// A vertex's entry of one attribute; a corner index names a vertex of its own mesh (the mesh intake
// drops every face with an index outside its call).
inline const float* VertexEntry(const VertexAttribute& attribute, int vertex) {
    LR_DCHECK(vertex >= 0 && size_t(vertex) < attribute.count, "corner outside the mesh's vertices");
    return attribute[size_t(vertex)];
}

// The material of an index, the default one for an index that names none.
inline const Material& MaterialAt(const std::vector<Material>& materials, int index) {
    static const Material fallback = Material::Default();
    return (index >= 0 && size_t(index) < materials.size()) ? materials[index] : fallback;
}

// The share of a surface's colour that the first preview's flat white ambient gives.
constexpr float kFlatAmbientShare = 0.8f;
