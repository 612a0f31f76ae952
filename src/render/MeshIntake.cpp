#include "render/MeshIntake.h"

#include "base/Log.h"
#include "base/PageMapping.h"
#include "base/WorkerPool.h"
#include "render/Mesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Records per step of the parallel copy: large enough to amortise the hand-out, small enough to
// spread a call over the workers.
constexpr size_t kBlockRecords = 32768;

// A position is kept when finite and not vanishingly small (as AppendFaces does).
float Position(float p) {
    const float a = std::fabs(p);
    return (a > 1e-10f && a <= FLT_MAX) ? p : 0.0f;
}

float FiniteOrZero(float x) {
    return std::fabs(x) <= FLT_MAX ? x : 0.0f;
}

bool FinitePosition(const ModelVertex& v) {
    return std::fabs(v.position[0]) <= FLT_MAX && std::fabs(v.position[1]) <= FLT_MAX &&
           std::fabs(v.position[2]) <= FLT_MAX;
}

// Grows v to n elements (zeros, or unset in a render array: the blocks write every one) with its
// pages faulted in on the workers first.
template <class Vector>
void GrowTo(Vector& v, size_t n, WorkerPool* pool) {
    using T = typename Vector::value_type;
    if (n > v.capacity()) {
        Vector grown;
        // Exact for the usual mesh that is filled once; geometric when a mesh is filled again.
        grown.reserve(v.empty() ? n : std::max(n, v.capacity() * 2));
        PrefaultForWriting(grown.data(), n * sizeof(T), pool);
        grown.insert(grown.end(), v.begin(), v.end());
        v.swap(grown);
    } else {
        PrefaultForWriting(v.data() + v.size(), (n - v.size()) * sizeof(T), pool);
    }
    v.resize(n);
}

// What copying some vertex records found.
struct CopyFindings {
    bool unusable = false;       // a position is not finite
    bool missingNormal = false;  // a normal is zero (or was not finite)
};

// The sanitised copy of vertex records into the mesh's vertex array, normals made unit (the
// renderer reads the records in place, so this is their only pass).
CopyFindings CopyVertices(const ModelVertex* in, size_t count, float* out) {
    static_assert(sizeof(ModelVertex) == Mesh::kVertexFloats * sizeof(float));
    CopyFindings found;
    for (size_t i = 0; i < count; ++i) {
        float r[Mesh::kVertexFloats];
        std::memcpy(r, &in[i], sizeof r);
        for (int k = 0; k < 3; ++k) {
            found.unusable |= !(std::fabs(r[k]) <= FLT_MAX);
            r[k] = Position(r[k]);
        }
        for (size_t k = 3; k < Mesh::kVertexFloats; ++k)
            r[k] = FiniteOrZero(r[k]);
        const Vec3 n = UnitOrZero({r[3], r[4], r[5]});
        found.missingNormal |= n.x == 0.0f && n.y == 0.0f && n.z == 0.0f;
        r[3] = n.x, r[4] = n.y, r[5] = n.z;
        std::memcpy(out + i * Mesh::kVertexFloats, r, sizeof r);
    }
    return found;
}

}  // namespace

bool MeshIntake::Keep(Call call) {
    calls_.push_back(std::move(call));
    return calls_.size() >= kMaxWaitingCalls;
}

void MeshIntake::Clear() {
    calls_.clear();
}

bool MeshIntake::Fill(Mesh& mesh, WorkerPool* pool) {
    if (calls_.empty())
        return true;
    // Where each call's records go: vertices and face slots follow each other in call order.
    struct Part {
        const Call* call;
        size_t vertexAt, faceAt;  // in records, from the start of the mesh's arrays
    };
    // The steps: every call's vertices, then its faces, in blocks.
    struct Block {
        size_t part, first, end;
    };
    constexpr size_t kFloats = Mesh::kVertexFloats;
    const size_t oldVertices = mesh.vertices.size() / kFloats;
    const size_t oldFaces = mesh.rawMaterials.size();
    size_t vertices = oldVertices, faces = oldFaces;
    std::vector<Part> parts;
    std::vector<Block> vertexBlocks, faceBlocks;
    std::vector<CopyFindings> findings;
    std::vector<uint8_t> partUnusable;
    std::vector<size_t> kept;
    // Everything the fill allocates is allocated here, before a record is copied: a mesh that
    // cannot get its memory keeps what it had, and the caller learns that faces are missing.
    try {
        parts.reserve(calls_.size());
        for (const Call& call : calls_) {
            if (call.vertexCount < 0 || call.faceCount < 0 ||
                (call.vertexCount > 0 && !call.vertices && !call.readVertices) ||
                (call.faceCount > 0 && !call.faces && !call.readFaces))
                continue;
            if (vertices + size_t(call.vertexCount) > kMaxMeshVertices ||
                (faces + size_t(call.faceCount)) * 3 > kMaxMeshIndices) {
                Log("renderer: a mesh of more than %zu vertices or %zu triangles is cut short",
                    kMaxMeshVertices, kMaxMeshIndices / 3);
                continue;
            }
            parts.push_back({&call, vertices, faces});
            vertices += size_t(call.vertexCount);
            faces += size_t(call.faceCount);
        }
        for (size_t p = 0; p < parts.size(); ++p) {
            for (size_t i = 0; i < size_t(parts[p].call->vertexCount); i += kBlockRecords)
                vertexBlocks.push_back(
                    {p, i, std::min(size_t(parts[p].call->vertexCount), i + kBlockRecords)});
            for (size_t i = 0; i < size_t(parts[p].call->faceCount); i += kBlockRecords)
                faceBlocks.push_back({p, i, std::min(size_t(parts[p].call->faceCount), i + kBlockRecords)});
        }
        findings.resize(vertexBlocks.size());
        partUnusable.resize(parts.size());
        kept.resize(faceBlocks.size());
        GrowTo(mesh.vertices, vertices * kFloats, pool);
        GrowTo(mesh.rawIndices, faces * 3, pool);
        GrowTo(mesh.rawMaterials, faces, pool);
    } catch (const std::bad_alloc&) {
        Log("renderer: no memory for %zu vertices and %zu faces of a mesh", vertices - oldVertices,
            faces - oldFaces);
        mesh.vertices.resize(oldVertices * kFloats);
        mesh.rawIndices.resize(oldFaces * 3);
        mesh.rawMaterials.resize(oldFaces);
        Clear();
        return false;
    }

    WorkerPool::ParallelFor(pool, int(vertexBlocks.size()), [&](int b) {
        const Block& block = vertexBlocks[size_t(b)];
        const Call& call = *parts[block.part].call;
        const size_t n = block.end - block.first;
        float* out = mesh.vertices.data() + (parts[block.part].vertexAt + block.first) * kFloats;
        if (!call.readVertices) {
            findings[size_t(b)] = CopyVertices(call.vertices + block.first, n, out);
            return;
        }
        // Read straight into place, then made finite there; unreadable vertices are unusable.
        if (!call.readVertices(block.first * sizeof(ModelVertex), n * sizeof(ModelVertex), out))
            std::fill(out, out + n * kFloats, NAN);
        findings[size_t(b)] = CopyVertices(reinterpret_cast<const ModelVertex*>(out), n, out);
    });
    for (size_t b = 0; b < vertexBlocks.size(); ++b) {
        partUnusable[vertexBlocks[b].part] |= findings[b].unusable;
        mesh.missingNormals |= findings[b].missingNormal;
    }

    // Each block writes its kept faces from the start of its own slots and counts them.
    WorkerPool::ParallelFor(pool, int(faceBlocks.size()), [&](int b) {
        const Block& block = faceBlocks[size_t(b)];
        const Part& part = parts[block.part];
        const Call& call = *part.call;
        const uint32_t vertexCount = uint32_t(call.vertexCount);
        const int base = int(part.vertexAt);
        int* indices = mesh.rawIndices.data() + (part.faceAt + block.first) * 3;
        int* materials = mesh.rawMaterials.data() + part.faceAt + block.first;
        auto usable = [&](int32_t index) {
            ModelVertex v;
            if (call.vertices)
                return FinitePosition(call.vertices[index]);
            return call.readVertices(size_t(index) * sizeof v, sizeof v, &v) && FinitePosition(v);
        };
        size_t n = 0;
        // Read faces pass through a buffer that stays in the cache.
        constexpr size_t kBuffered = 4096;
        ModelFace buffer[kBuffered];
        for (size_t first = block.first; first < block.end; first += kBuffered) {
            const size_t count = std::min(kBuffered, block.end - first);
            const ModelFace* in = buffer;
            if (!call.readFaces)
                in = call.faces + first;
            else if (!call.readFaces(first * sizeof(ModelFace), count * sizeof(ModelFace), buffer))
                continue;  // unreadable faces are dropped
            for (size_t f = 0; f < count; ++f) {
                const ModelFace& face = in[f];
                bool valid = uint32_t(face.indices[0]) < vertexCount &&
                             uint32_t(face.indices[1]) < vertexCount &&
                             uint32_t(face.indices[2]) < vertexCount;
                if (valid && partUnusable[block.part])
                    valid = usable(face.indices[0]) && usable(face.indices[1]) && usable(face.indices[2]);
                if (!valid)
                    continue;
                for (int k = 0; k < 3; ++k)
                    indices[n * 3 + size_t(k)] = base + face.indices[k];
                materials[n] = face.material;
                ++n;
            }
        }
        kept[size_t(b)] = n;
    });
    // Dropped faces leave gaps: close them in order.
    size_t at = oldFaces;
    for (size_t b = 0; b < faceBlocks.size(); ++b) {
        const size_t from = parts[faceBlocks[b].part].faceAt + faceBlocks[b].first;
        if (from != at) {
            std::memmove(mesh.rawIndices.data() + at * 3, mesh.rawIndices.data() + from * 3,
                         kept[b] * 3 * sizeof(int));
            std::memmove(mesh.rawMaterials.data() + at, mesh.rawMaterials.data() + from,
                         kept[b] * sizeof(int));
        }
        at += kept[b];
    }
    mesh.rawIndices.resize(at * 3);
    mesh.rawMaterials.resize(at);
    Clear();
    return true;
}
