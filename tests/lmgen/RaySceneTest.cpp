/*
 * Checks that RayScene gives the same arrays and ray answers however its geometry arrives. The
 * three routes are AddGeometry per geometry followed by BuildArrays(), a BuildArrays that asks a
 * GeometrySource callback to fill each geometry through a GeometryWriter, and ShareCorners over
 * caller-owned corner memory. Geometry holds vertices of 10 floats (position, normal, u, v and two
 * more) and triangles of three corner indices plus a material. TwoGeometries supplies a quad and
 * one triangle, and ExpectSameArrays compares the finished arrays field by field. A death test
 * covers the writer's checks on announced counts and corner indices.
 */
#include "base/WorkerPool.h"
#include "lmgen/RayScene.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace lmgen {
namespace {

// Two small geometries as AddGeometry takes them: 10 floats a vertex, 4 ints a triangle.
struct Geometry {
    std::vector<float> vertices;
    std::vector<int> triangles;
    // For the quad, 40 floats make 4 vertices and 8 ints make 2 triangles.
    size_t VertexCount() const { return vertices.size() / 10; }
    size_t TriangleCount() const { return triangles.size() / 4; }
};

std::vector<Geometry> TwoGeometries() {
    std::vector<Geometry> g(2);
    // A quad at z = 1 (material 0) and a triangle at z = 3 (material 1) whose corners run backwards.
    g[0].vertices = {0, 0, 1, 0, 0, 1, 0.0f, 0.0f, 7, 7, 2, 0, 1, 0, 0, 1, 1.0f, 0.0f, 7, 7,
                     2, 2, 1, 0, 0, 1, 1.0f, 1.0f, 7, 7, 0, 2, 1, 0, 0, 1, 0.0f, 1.0f, 7, 7};
    // Two triangles (0, 1, 2) and (0, 2, 3), both with material 0 in their fourth int.
    g[0].triangles = {0, 1, 2, 0, 0, 2, 3, 0};
    g[1].vertices = {5,  5,     3,    0, 0, -1, 0.25f, 0.5f, 7, 7, 6,  5,     3,    0, 0,
                     -1, 0.75f, 0.5f, 7, 7, 5,  6,     3,    0, 0, -1, 0.25f, 1.0f, 7, 7};
    // One triangle listing its corners in the order 2, 1, 0, with material 1.
    g[1].triangles = {2, 1, 0, 1};
    return g;
}

// Positions (with their padding), materials and texture coordinates at a few barycentrics.
void ExpectSameArrays(const RayScene& a, const RayScene& b) {
    // Positions hold four floats per vertex, so the loop covers the padding float too.
    ASSERT_EQ(a.VertexCount(), b.VertexCount());
    ASSERT_EQ(a.TriangleCount(), b.TriangleCount());
    for (size_t i = 0; i < 4 * size_t(a.VertexCount()); ++i)
        EXPECT_EQ(a.Positions()[i], b.Positions()[i]) << "position float " << i;
    for (unsigned t = 0; t < unsigned(a.TriangleCount()); ++t) {
        EXPECT_EQ(a.TriangleMaterial(t), b.TriangleMaterial(t));
        // The corners (0, 0), (1, 0), (0, 1) and one interior point, so each corner's texture
        // coordinate and the interpolation are all compared.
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
    // Triangle 2 is the second geometry's only triangle, so it carries material 1.
    EXPECT_EQ(added.TriangleMaterial(2), 1);
    // The last triangle's corners run 6, 5, 4: its texture coordinate at (u, v) = (1, 0) is corner 5's.
    EXPECT_EQ(added.HitTexcoord(2, 1.0f, 0.0f), Vector2f(0.75f, 0.5f));

    // The counts are announced before any source call, so BuildArrays can size the arrays and
    // place each geometry's block up front. The writer then takes indices local to its geometry,
    // and the pool may spread geometries over its three workers.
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
            // Counts down from VertexCount() - 1 to 0; writing in reverse shows the result does
            // not depend on order.
            for (size_t i = g.VertexCount(); i-- > 0;) {
                const float* v = &g.vertices[10 * i];
                // Only position and the u, v at floats 6 and 7 go to the writer; the normal is not
                // passed.
                out.Vertex(i, Vector3f(v[0], v[1], v[2]), v[6], v[7]);
            }
            for (size_t t = g.TriangleCount(); t-- > 0;) {
                const int* p = &g.triangles[4 * t];
                // Corner indices are local to the geometry, and p[3] is the material.
                out.Triangle(t, p[0], p[1], p[2], p[3]);
            }
        },
        &pool);
    ExpectSameArrays(added, written);
}

// Corners traced where they lie answer every ray as the arrays made of the same triangles do: the
// same hits and misses, distances, materials and texture coordinates, whichever geometry a hit is in.
TEST(LightMapRayScene, SharedCornersTraceAsTheArraysMadeOfThem) {
    // Eight floats, so stride is 32 bytes and u sits 24 bytes in.
    struct Corner {  // as a scene graph's vertex: position, normal, texture coordinate
        float position[3], normal[3], u, v;
    };
    const std::vector<Geometry> geometries = TwoGeometries();
    std::vector<std::vector<Corner>> corners(geometries.size());
    std::vector<RayScene::SharedCorners> shared;
    // Expands each geometry to three consecutive corners per triangle: 6 corners for the quad and
    // 3 for the triangle.
    for (size_t g = 0; g < geometries.size(); ++g) {
        for (size_t t = 0; t < geometries[g].TriangleCount(); ++t)
            for (int j = 0; j < 3; ++j) {
                const float* v =
                    &geometries[g].vertices[10 * size_t(geometries[g].triangles[4 * t + size_t(j)])];
                corners[g].push_back({{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, v[6], v[7]});
            }
        RayScene::SharedCorners c;
        c.first = reinterpret_cast<const uint8_t*>(corners[g].data());
        c.stride = sizeof(Corner);
        c.uvOffset = offsetof(Corner, u);
        c.triangles = geometries[g].TriangleCount();
        // One material per geometry, taken from the first triangle; this holds here because each
        // geometry uses a single material.
        c.material = geometries[g].triangles[3];
        shared.push_back(c);
    }
    // The scenes live in the inner block so they are destroyed before the device is released.
    RTCDevice device = rtcNewDevice(nullptr);
    ASSERT_NE(device, nullptr);
    {
        RayScene arrays, inPlace;
        arrays.materials.resize(2);
        inPlace.materials.resize(2);
        for (const Geometry& g : geometries)
            arrays.AddGeometry(int(g.VertexCount()), g.vertices.data(), int(g.TriangleCount()),
                               g.triangles.data());
        arrays.BuildArrays();
        // No pool is passed: the corners are traced in place.
        inPlace.ShareCorners(shared, nullptr);
        EXPECT_EQ(inPlace.TriangleCount(), arrays.TriangleCount());
        arrays.Build(device);
        inPlace.Build(device);
        int hits[2] = {0, 0};
        // 0.125 is exact in binary, so -0.5 + k * 0.125 accumulates without drift. This gives 56 x
        // 56 origins covering both geometries and misses around them.
        for (float x = -0.5f; x < 6.5f; x += 0.125f)
            for (float y = -0.5f; y < 6.5f; y += 0.125f) {
                RTCRayHit rh[2];
                for (int k = 0; k < 2; ++k) {
                    RTCRayHit& r = rh[k];
                    r.ray.org_x = x, r.ray.org_y = y, r.ray.org_z = -1;
                    // The slight tilt makes rays cross the triangles away from axis-aligned edges.
                    r.ray.dir_x = 0.01f, r.ray.dir_y = 0.02f, r.ray.dir_z = 1;
                    r.ray.tnear = 0, r.ray.tfar = 100, r.ray.time = 0, r.ray.mask = ~0u, r.ray.id = 0,
                    r.ray.flags = 0;
                    // A miss leaves geomID unchanged, so presetting it to the invalid id tells a
                    // hit from a miss.
                    r.hit.geomID = r.hit.primID = RTC_INVALID_GEOMETRY_ID;
                    RTCIntersectContext context;
                    rtcInitIntersectContext(&context);
                    rtcIntersect1((k == 0 ? arrays : inPlace).Handle(), &context, &r);
                }
                const bool hit = rh[0].hit.geomID != RTC_INVALID_GEOMETRY_ID;
                // ASSERT stops the test before hit fields are read when one scene hits and the
                // other misses.
                ASSERT_EQ(rh[1].hit.geomID != RTC_INVALID_GEOMETRY_ID, hit) << x << ", " << y;
                if (!hit)
                    continue;
                // After a hit, tfar holds the hit distance, and it is expected to match bit for
                // bit.
                EXPECT_EQ(rh[1].ray.tfar, rh[0].ray.tfar);
                const int material = arrays.HitMaterial(rh[0].hit);
                EXPECT_EQ(inPlace.HitMaterial(rh[1].hit), material);
                EXPECT_EQ(inPlace.HitTexcoord(rh[1].hit), arrays.HitTexcoord(rh[0].hit));
                // Materials here are only 0 or 1, matching the two counters.
                ++hits[material];
            }
        // Both geometries must be reached: the quad spans 0 to 2 in x and y, the triangle 5 to 6.
        EXPECT_GT(hits[0], 0);
        EXPECT_GT(hits[1], 0);
    }
    rtcReleaseDevice(device);
}

// Each source must abort the build with the quoted message for 3 announced vertices and 1
// triangle.
TEST(LightMapRaySceneDeathTest, ASourceMustWriteWhatItAnnouncedWithinItsGeometry) {
    const std::vector<size_t> vertexCounts{3}, triangleCounts{1};
    const auto build = [&](const RayScene::GeometrySource& source) {
        RayScene scene;
        scene.materials.resize(1);
        scene.BuildArrays(vertexCounts, triangleCounts, source, nullptr);
    };
    // Writes vertices 0 to n - 1 at x = i.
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
                     // Index 3 is one past the last of vertices 0 to 2.
                     vertices(out, 3);
                     out.Triangle(0, 0, 1, 3, 0);
                 }),
                 "outside its geometry");
    // Vertex 3 is written when only 3 vertices were announced; the abort comes before the missing
    // triangle matters.
    EXPECT_DEATH(build([&](size_t, RayScene::GeometryWriter& out) { vertices(out, 4); }),
                 "beyond its geometry's count");
    EXPECT_DEATH(build([&](size_t, RayScene::GeometryWriter& out) {
                     vertices(out, 3);
                     // Triangle 1 is one past the single announced triangle.
                     out.Triangle(1, 0, 1, 2, 0);
                 }),
                 "beyond its geometry's count");
}

}  // namespace
}  // namespace lmgen
