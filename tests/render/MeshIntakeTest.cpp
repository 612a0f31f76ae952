// Face calls that the renderer keeps (records in the caller's storage) or reads later (through a
// reader) until the mesh is complete must leave the same arrays as taking each call in at once,
// whatever the split over the workers, and must let their records go once the mesh is filled.

#include "../support/AddressSpaceCap.h"
#include "CoreTestScenes.h"
#include "RenderTestSeam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

using namespace coretest;

namespace {

struct Call {
    std::vector<ModelVertex> vertices;
    std::vector<ModelFace> faces;
};

// Calls of several worker blocks each, with tiny positions, long and broken normals, broken texture
// coordinates, a vertex without a finite position and faces with indices outside their call.
std::vector<Call> HostileCalls() {
    std::vector<Call> calls;
    for (int c = 0; c < 3; ++c) {
        Call call;
        const int n = c == 1 ? 5 : 70000;
        for (int i = 0; i < n; ++i) {
            ModelVertex v = Vertex(float(i), float(c), i % 7 == 0 ? 5e-11f : 1.0f, 0.5f, 0.25f);
            v.normal[2] = i % 11 == 0 ? INFINITY : 2.0f;
            if (i % 13 == 0)
                v.backUV[1] = NAN;
            call.vertices.push_back(v);
        }
        for (int f = 0; f + 2 < n; ++f)
            call.faces.push_back({{f, f + 1, f + 2}, f & 0xFFFF});
        call.faces[1].indices[2] = n;
        call.faces[call.faces.size() - 1].indices[0] = -1;
        if (n > 40000)
            call.vertices[40000].position[1] = NAN;  // takes its three faces with it
        calls.push_back(std::move(call));
    }
    return calls;
}

MeshIntake::Reader ReaderOf(const void* data, size_t size) {
    return [data, size](size_t offset, size_t bytes, void* out) {
        if (offset > size || bytes > size - offset)
            return false;
        std::memcpy(out, static_cast<const char*>(data) + offset, bytes);
        return true;
    };
}

enum class Path {
    kCopied,
    kKept,
    kRead
};

const Mesh& Upload(RaytraceImpl& r, Path path, const std::vector<Call>& calls) {
    Input(r).StartMesh();
    for (const Call& c : calls) {
        const int nv = int(c.vertices.size()), nf = int(c.faces.size());
        if (path == Path::kCopied)
            Input(r).AppendFaces(nv, c.vertices.data(), nf, c.faces.data());
        else if (path == Path::kKept)
            Input(r).AppendKeptFaces(nv, c.vertices.data(), nf, c.faces.data(), std::make_shared<int>(0));
        else
            Input(r).AppendReadFaces(nv, nf,
                                     ReaderOf(c.vertices.data(), c.vertices.size() * sizeof(ModelVertex)),
                                     ReaderOf(c.faces.data(), c.faces.size() * sizeof(ModelFace)));
    }
    Input(r).EndMesh();
    return *RenderTestSeam::SceneOf(r).meshes.back();
}

bool SameFloats(const RenderArray<float>& a, const RenderArray<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(MeshIntake, KeptAndReadCallsFillTheArraysAsCopiedCallsDo) {
    const std::vector<Call> calls = HostileCalls();
    RaytraceImpl r;
    const Mesh& copied = Upload(r, Path::kCopied, calls);
    // Worked out on the calls: every vertex stays; each large call loses its two faces with a bad
    // index and the three on its vertex without a position, the small call two of its three.
    const size_t vertices = 70000 + 5 + 70000;
    const size_t faces = (69998 - 2 - 3) + (3 - 2) + (69998 - 2 - 3);
    ASSERT_EQ(copied.vertices.size(), vertices * 10);
    ASSERT_EQ(copied.rawMaterials.size(), faces);
    EXPECT_EQ(copied.vertices[2], 0.0f);               // tiny position of vertex 0
    EXPECT_EQ(copied.vertices[5], 0.0f);               // infinite normal of vertex 0...
    EXPECT_TRUE(copied.missingNormals);                // ...left for the build to fill in
    EXPECT_EQ(copied.vertices[15], 1.0f);              // the normal of vertex 1, made unit
    EXPECT_EQ(copied.vertices[9], 0.0f);               // NaN back v of vertex 0
    EXPECT_EQ(copied.vertices[40000 * 10 + 1], 0.0f);  // NaN position
    for (Path path : {Path::kKept, Path::kRead}) {
        const Mesh& m = Upload(r, path, calls);
        EXPECT_TRUE(SameFloats(m.vertices, copied.vertices)) << int(path);
        EXPECT_TRUE(m.missingNormals) << int(path);
        EXPECT_EQ(m.rawIndices, copied.rawIndices) << int(path);
        EXPECT_EQ(m.rawMaterials, copied.rawMaterials) << int(path);
    }
}

TEST(MeshIntake, RecordsWaitForTheMeshEndInCallOrderAndAreThenReleased) {
    RaytraceImpl r;
    const ModelVertex v[3] = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    const ModelFace f = {{0, 1, 2}, 7};
    auto storage = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = storage;
    Input(r).StartMesh();
    Input(r).AppendKeptFaces(3, v, 1, &f, std::move(storage));
    const Mesh& m = *RenderTestSeam::SceneOf(r).meshes.back();
    EXPECT_TRUE(m.vertices.empty());
    EXPECT_FALSE(watch.expired());
    // A copied call after it comes after it.
    const ModelFace g = {{2, 1, 0}, 8};
    Input(r).AppendFaces(3, v, 1, &g);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(m.rawIndices, (std::vector<int>{0, 1, 2, 5, 4, 3}));
    EXPECT_EQ(m.rawMaterials, (std::vector<int>{7, 8}));

    // A mesh that is never ended is filled when the scene is prepared; unreadable records are
    // dropped. The build on the render queue takes the raw arrays over, so the mesh is read once
    // the build is done, in the form shading reads it.
    Input(r).StartMesh();
    Input(r).AppendReadFaces(3, 1, ReaderOf(v, sizeof v), ReaderOf(&f, sizeof f));
    Input(r).AppendReadFaces(3, 1, ReaderOf(v, sizeof v), [](size_t, size_t, void*) { return false; });
    const Mesh& open = *RenderTestSeam::SceneOf(r).meshes.back();
    EXPECT_TRUE(open.rawIndices.empty());
    r.PrepareRendering();
    r.FinishLoading();
    EXPECT_EQ(open.vertexCount, 6);
    EXPECT_EQ(open.triangleCount, 1);
    EXPECT_EQ(open.indices, (std::vector<int>{0, 1, 2}));
}

// In a child process: a mesh whose calls find no memory for its arrays keeps what it had, and the
// scene build reports the model as out of memory instead of rendering it with faces missing.
[[noreturn]] void UploadWithoutMemory() {
    RaytraceImpl r;
    std::string reported;
    RendererCallbacks callbacks;
    callbacks.failure = [](void* userData, const char* what) { *static_cast<std::string*>(userData) = what; };
    callbacks.userData = &reported;
    r.SetCallbacks(callbacks);
    const ModelVertex v[3] = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    const ModelFace f = {{0, 1, 2}, 0};
    Input(r).StartMesh();
    Input(r).AppendFaces(3, v, 1, &f);
    const auto unread = [](size_t, size_t, void*) { return false; };
    {
        // Gigabytes of arrays for the reader's records, which are never read.
        AddressSpaceCap cap(64 * 1024);
        Input(r).AppendReadFaces(int(kMaxMeshVertices / 2), int(kMaxMeshIndices / 6), unread, unread);
        Input(r).EndMesh();
    }
    const Mesh& m = *RenderTestSeam::SceneOf(r).meshes.back();
    const bool kept = m.vertices.size() == 3 * Mesh::kVertexFloats && m.rawMaterials.size() == 1;
    r.PrepareRendering();
    r.FinishLoading();  // the build, on the render queue
    std::fprintf(stderr, "kept %d, reported \"%s\"\n", int(kept), reported.c_str());
    std::_Exit(kept && reported == "memory" ? 0 : 1);
}

TEST(MeshIntakeDeathTest, AnUploadWithoutMemoryIsReportedByTheSceneBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(UploadWithoutMemory(), testing::ExitedWithCode(0), "");
}

}  // namespace
