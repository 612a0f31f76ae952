#include "base/WorkerPool.h"
#include "lmgen/RayScene.h"

#include <gtest/gtest.h>

#include <vector>

namespace lmgen {
namespace {

// Two small geometries as AddGeometry takes them: 10 floats a vertex, 4 ints a triangle.
struct Geometry {
    std::vector<float> vertices;
    std::vector<int> triangles;
    size_t VertexCount() const { return vertices.size() / 10; }
    size_t TriangleCount() const { return triangles.size() / 4; }
};

std::vector<Geometry> TwoGeometries() {
    std::vector<Geometry> g(2);
    // A quad at z = 1 (material 0) and a triangle at z = 3 (material 1) whose corners run backwards.
    g[0].vertices = {0, 0, 1, 0, 0, 1, 0.0f, 0.0f, 7, 7, 2, 0, 1, 0, 0, 1, 1.0f, 0.0f, 7, 7,
                     2, 2, 1, 0, 0, 1, 1.0f, 1.0f, 7, 7, 0, 2, 1, 0, 0, 1, 0.0f, 1.0f, 7, 7};
    g[0].triangles = {0, 1, 2, 0, 0, 2, 3, 0};
    g[1].vertices = {5,  5,     3,    0, 0, -1, 0.25f, 0.5f, 7, 7, 6,  5,     3,    0, 0,
                     -1, 0.75f, 0.5f, 7, 7, 5,  6,     3,    0, 0, -1, 0.25f, 1.0f, 7, 7};
    g[1].triangles = {2, 1, 0, 1};
    return g;
}

// Positions (with their padding), materials and texture coordinates at a few barycentrics.
void ExpectSameArrays(const RayScene& a, const RayScene& b) {
    ASSERT_EQ(a.VertexCount(), b.VertexCount());
    ASSERT_EQ(a.TriangleCount(), b.TriangleCount());
    for (size_t i = 0; i < 4 * size_t(a.VertexCount()); ++i)
        EXPECT_EQ(a.Positions()[i], b.Positions()[i]) << "position float " << i;
    for (unsigned t = 0; t < unsigned(a.TriangleCount()); ++t) {
        EXPECT_EQ(a.TriangleMaterial(t), b.TriangleMaterial(t));
        for (const auto& [u, v] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {0.25f, 0.5f}})
            EXPECT_EQ(a.HitTexcoord(t, u, v), b.HitTexcoord(t, u, v)) << "triangle " << t;
    }
}

TEST(LightMapRayScene, GeometryWrittenStraightFromASourceMatchesGeometryAddedInTurn) {
    const std::vector<Geometry> geometries = TwoGeometries();
    RayScene added;
    added.materials.resize(2);
    for (const Geometry& g : geometries)
        added.AddGeometry(int(g.VertexCount()), g.vertices.data(), int(g.TriangleCount()),
                          g.triangles.data());
    added.BuildArrays();

    // The second geometry's vertices start after the first's: its corners 0..2 are 4..6.
    ASSERT_EQ(added.VertexCount(), 7);
    EXPECT_EQ(added.Positions()[4 * 6 + 1], 6.0f);
    EXPECT_EQ(added.Positions()[4 * 6 + 3], 0.0f);
    EXPECT_EQ(added.TriangleMaterial(2), 1);
    // The last triangle's corners run 6, 5, 4: its texture coordinate at (u, v) = (1, 0) is corner 5's.
    EXPECT_EQ(added.HitTexcoord(2, 1.0f, 0.0f), Vector2f(0.75f, 0.5f));

    WorkerPool pool(3);
    RayScene written;
    written.materials.resize(2);
    std::vector<size_t> vertexCounts, triangleCounts;
    for (const Geometry& g : geometries) {
        vertexCounts.push_back(g.VertexCount());
        triangleCounts.push_back(g.TriangleCount());
    }
    written.BuildArrays(
        vertexCounts, triangleCounts,
        [&](size_t index, RayScene::GeometryWriter& out) {
            // Any order: last entries first.
            const Geometry& g = geometries[index];
            for (size_t i = g.VertexCount(); i-- > 0;) {
                const float* v = &g.vertices[10 * i];
                out.Vertex(i, Vector3f(v[0], v[1], v[2]), v[6], v[7]);
            }
            for (size_t t = g.TriangleCount(); t-- > 0;) {
                const int* p = &g.triangles[4 * t];
                out.Triangle(t, p[0], p[1], p[2], p[3]);
            }
        },
        &pool);
    ExpectSameArrays(added, written);
}

TEST(LightMapRaySceneDeathTest, ASourceMustWriteWhatItAnnouncedWithinItsGeometry) {
    const std::vector<size_t> vertexCounts{3}, triangleCounts{1};
    const auto build = [&](const RayScene::GeometrySource& source) {
        RayScene scene;
        scene.materials.resize(1);
        scene.BuildArrays(vertexCounts, triangleCounts, source, nullptr);
    };
    const auto vertices = [](RayScene::GeometryWriter& out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out.Vertex(i, Vector3f(float(i), 0, 0), 0, 0);
    };
    // One vertex short: it would be left unset.
    EXPECT_DEATH(build([&](size_t, RayScene::GeometryWriter& out) {
                     vertices(out, 2);
                     out.Triangle(0, 0, 1, 1, 0);
                 }),
                 "other counts than announced");
    // A corner beyond the geometry's vertices, a vertex and a triangle beyond their counts.
    EXPECT_DEATH(build([&](size_t, RayScene::GeometryWriter& out) {
                     vertices(out, 3);
                     out.Triangle(0, 0, 1, 3, 0);
                 }),
                 "outside its geometry");
    EXPECT_DEATH(build([&](size_t, RayScene::GeometryWriter& out) { vertices(out, 4); }),
                 "beyond its geometry's count");
    EXPECT_DEATH(build([&](size_t, RayScene::GeometryWriter& out) {
                     vertices(out, 3);
                     out.Triangle(1, 0, 1, 2, 0);
                 }),
                 "beyond its geometry's count");
}

}  // namespace
}  // namespace lmgen
