/*
 * Holds a mesh object's renderables and stores them. For each renderable, Serialize writes its
 * kind and material reference, its vertex and index counts, then the raw vertex bytes and 16-bit
 * index bytes. Deserialize reads the same order and checks the counts and indices before keeping
 * each renderable. PreSerialize must announce each material before writing.
 */
#include "qvn/Object.h"

#include "qvn/Serializer.h"

namespace qvn {

void Object::AddRenderable(int32_t kind, const std::vector<Vertex>& vertices,
                           const std::vector<uint16_t>& indices, const MaterialPtr& material) {
    renderables.emplace_back(kind, vertices, indices, material);
}

void Object::PreSerialize(Serializer& s) {
    for (Renderable& r : renderables)
        s.PreSerialize(r.material);
}

void Object::Serialize(Serializer& s) const {
    s << name;
    s.WriteCount(renderables.size());
    for (const Renderable& r : renderables) {
        // The counts of what is present: after a GPU upload that released the CPU copies, none.
        s << r.kind << r.material;
        s.WriteCount(r.vertices.size());
        s.WriteCount(r.indices.size());
        for (const Vertex& v : r.vertices)
            s.WriteBytes(&v, sizeof v);
        s.WriteBytes(r.indices.data(), r.indices.size() * sizeof(uint16_t));
    }
}

void Object::Deserialize(Serializer& s) {
    s >> name;
    // kind, material reference, two counts.
    const int32_t n = s.ReadCount(20);
    renderables.reserve(renderables.size() + n);
    for (int32_t i = 0; i < n && !s.Failed(); ++i) {
        Renderable r;
        int32_t vertexCount = 0, indexCount = 0;
        s >> r.kind >> r.material >> vertexCount >> indexCount;
        // The counts are checked against the bytes left before anything is resized, so a huge
        // count fails without allocating. For example, 1000 vertices with 10 bytes left fail.
        if (vertexCount < 0 || indexCount < 0 ||
            static_cast<uint64_t>(vertexCount) * sizeof(Vertex) + static_cast<uint64_t>(indexCount) * 2 >
                s.Remaining()) {
            s.Fail();
            break;
        }
        r.vertexCount = vertexCount;
        r.indexCount = indexCount;
        r.vertices.resize(vertexCount);
        r.indices.resize(indexCount);
        s.ReadBytes(r.vertices.data(), r.vertices.size() * sizeof(Vertex));
        s.ReadBytes(r.indices.data(), r.indices.size() * sizeof(uint16_t));
        for (uint16_t index : r.indices) {
            // Each index must name an existing vertex. With 3 vertices, an index of 3 fails the
            // read, and the loop then ends at its next check.
            if (index >= vertexCount)
                s.Fail();
        }
        renderables.push_back(std::move(r));
    }
}

void Object::ReleaseGL() {
    // The bounds are emptied, to be set again when the object is next prepared.
    bounds.Reset();
    for (Renderable& r : renderables)
        r.ReleaseGL();
}

}  // namespace qvn
