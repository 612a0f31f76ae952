// One part of a mesh object: triangles (or lines) drawn with one material.
#pragma once

#include "qvn/Material.h"
#include "qvn/Types.h"

#include <vector>

namespace qvn {

struct DrawContext;

class Renderable {
public:
    enum Kind : int32_t {
        kSurface = 0,
        kLines = 1
    };

    int32_t kind = kSurface;
    MaterialPtr material;
    // Set from the vectors; they stay when the CPU copies are released after upload.
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    MeshArray<Vertex> vertices;
    MeshArray<uint16_t> indices;  // three per triangle, two per line
    uint32_t vertexBuffer = 0;
    uint32_t indexBuffer = 0;

    Renderable() = default;
    Renderable(int32_t kind, const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices,
               const MaterialPtr& material);
    virtual ~Renderable();
    Renderable(const Renderable& other);
    Renderable& operator=(const Renderable& other);
    Renderable(Renderable&& other) noexcept;
    Renderable& operator=(Renderable&& other) noexcept;

    // Drawing library.
    void PrepareGL(DrawContext& context);
    // Deletes the GL buffers (the material's ReleaseGL first).
    void ReleaseGL();
};

}  // namespace qvn
