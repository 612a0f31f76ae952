/*
 * Owns a renderable's CPU geometry copies and its two GPU buffer names. Copies share the material
 * but start without buffers. Moves hand the buffer names over and zero them in the source. Each
 * pair of names is thus deleted once, either by the destructor or by ReleaseGL, which also zeroes
 * them.
 */
#include "qvn/Renderable.h"

#include "qvn/GLDevice.h"

namespace qvn {

Renderable::Renderable(int32_t k, const std::vector<Vertex>& v, const std::vector<uint16_t>& i,
                       const MaterialPtr& m)
    : kind(k)
    , material(m)
    , vertexCount(static_cast<int32_t>(v.size()))
    , indexCount(static_cast<int32_t>(i.size()))
    , vertices(v.begin(), v.end())
    , indices(i.begin(), i.end()) {}

Renderable::~Renderable() {
    // Only the buffers: the material may be shared and is released by the scene or its last owner.
    if (vertexBuffer || indexBuffer) {
        const uint32_t names[2] = {vertexBuffer, indexBuffer};
        GetGLDevice().DeleteBuffers(2, names);
    }
}

// A copy shares the material but not the GPU buffers, which belong to the original.
Renderable::Renderable(const Renderable& o)
    : kind(o.kind)
    , material(o.material)
    , vertexCount(o.vertexCount)
    , indexCount(o.indexCount)
    , vertices(o.vertices)
    , indices(o.indices) {}

Renderable& Renderable::operator=(const Renderable& o) {
    // Builds a copy without buffers and move-assigns it. The swap puts this object's old buffers
    // into the temporary, whose destructor deletes them.
    if (this != &o)
        *this = Renderable(o);
    return *this;
}

Renderable::Renderable(Renderable&& o) noexcept
    : kind(o.kind)
    , material(std::move(o.material))
    , vertexCount(o.vertexCount)
    , indexCount(o.indexCount)
    , vertices(std::move(o.vertices))
    , indices(std::move(o.indices))
    , vertexBuffer(o.vertexBuffer)
    , indexBuffer(o.indexBuffer) {
    // The source no longer holds the names, so its destructor deletes nothing.
    o.vertexBuffer = o.indexBuffer = 0;
}

Renderable& Renderable::operator=(Renderable&& o) noexcept {
    if (this != &o) {
        // Swapping leaves this object's old buffers in o, to be deleted when o is destroyed.
        std::swap(kind, o.kind);
        std::swap(material, o.material);
        std::swap(vertexCount, o.vertexCount);
        std::swap(indexCount, o.indexCount);
        std::swap(vertices, o.vertices);
        std::swap(indices, o.indices);
        std::swap(vertexBuffer, o.vertexBuffer);
        std::swap(indexBuffer, o.indexBuffer);
    }
    return *this;
}

void Renderable::ReleaseGL() {
    // Unlike the destructor, this also releases the material's GL data.
    if (material)
        material->ReleaseGL();
    if (vertexBuffer || indexBuffer) {
        const uint32_t names[2] = {vertexBuffer, indexBuffer};
        GetGLDevice().DeleteBuffers(2, names);
    }
    vertexBuffer = indexBuffer = 0;
}

}  // namespace qvn
