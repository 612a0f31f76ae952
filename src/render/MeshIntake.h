#pragma once

// Face calls of the mesh being uploaded whose records stay where they arrived (the service's copy
// of a message, a sealed memfd that is read later) until the mesh is complete. Then the mesh's
// vertex and raw face arrays grow once to their final size, their fresh pages are faulted in on the workers, and the
// records are copied (or read) into them once, in one pass on the workers. Appending call by call
// would copy the arrays again on every growth and fault their pages in one at a time on one
// thread, which on some machines costs more than the copy.

#include "records/ModelRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Mesh;
class WorkerPool;

// Per mesh: beyond these the int counts of the render arrays would overflow.
inline constexpr size_t kMaxMeshVertices = size_t(INT32_MAX) / 10;
inline constexpr size_t kMaxMeshIndices = size_t(INT32_MAX) / 3 * 3;

class MeshIntake {
public:
    // Copies `bytes` bytes from `offset` of an array to out; false when they cannot be read. Called
    // on several workers at once.
    using Reader = std::function<bool(size_t offset, size_t bytes, void* out)>;
    // The records are in memory (vertices, faces, kept alive by storage) or read when the mesh is
    // filled (readVertices, readFaces).
    struct Call {
        int vertexCount = 0;
        const ModelVertex* vertices = nullptr;
        int faceCount = 0;
        const ModelFace* faces = nullptr;
        std::shared_ptr<const void> storage;
        Reader readVertices, readFaces;
    };
    // Beyond this many waiting calls the mesh is filled at once: a peer cannot make the viewer
    // hold memory or descriptors without bound.
    static constexpr size_t kMaxWaitingCalls = 32;

    // Takes the call; true when the caller must Fill now.
    bool Keep(Call call);
    bool Empty() const { return calls_.empty(); }
    // Appends the waiting calls to the mesh's arrays in the order they came, then lets their
    // records go. Numbers are made finite (positions below 1e-10 become 0), normals unit (a zero
    // one sets Mesh::missingNormals), and faces with an index outside their call or on a vertex
    // without a finite position are dropped. false (logged) when the arrays cannot get the memory
    // for the calls: the mesh keeps what it had and the calls are let go, so that the model lacks
    // their faces; the caller must not show it as complete.
    [[nodiscard]] bool Fill(Mesh& mesh, WorkerPool* pool);
    // Lets the waiting calls go; the next Keep or Fill may be for another mesh.
    void Clear();

private:
    std::vector<Call> calls_;
};
