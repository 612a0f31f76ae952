/*
 * Checks RasterTarget's triangle rasterizer and LmGen's cell rasterization against small atlases.
 * Target owns the position, normal and id buffers, pads each with 64 sentinel entries on both
 * sides, and hands only the interior to a RasterTarget. Tests then read texels back at index x + y
 * * size. Positions are set equal to chart points, so an interpolated x can be checked directly
 * against the texel's x. The last two tests go through LmGen instead and check grid blocks,
 * light-map coordinates and the offset above the surface.
 */
#include "TestScenes.h"
#include "lmgen/LmGen.h"
#include "lmgen/RasterTarget.h"

#include <gtest/gtest.h>

namespace lmgen {
namespace {

// A small target with guard entries on both sides of every buffer.
struct Target {
    // Counted in buffer entries, not texels: 64 ints of ids, but only 64 floats (about 21 texels'
    // worth) of positions and normals.
    static constexpr int kGuard = 64;
    int size;
    std::vector<float> positions, normals;
    std::vector<int> ids;
    RasterTarget target;

    // The target is declared after the vectors, so they are built first and their data() pointers
    // are valid when passed on. The sentinels -7 and -1 mark entries nothing has written.
    explicit Target(int s)
        : size(s)
        , positions(3 * s * s + 2 * kGuard, -7.0f)
        , normals(3 * s * s + 2 * kGuard, -7.0f)
        , ids(s * s + 2 * kGuard, -1)
        , target(s, positions.data() + kGuard, normals.data() + kGuard, ids.data() + kGuard) {}

    // Row-major with no padding: in a 16-wide atlas, texel (4, 5) is entry 4 + 5 * 16 = 84, read
    // at ids[64 + 84].
    int Id(int x, int y) const { return ids[kGuard + x + y * size]; }
    // Three floats per texel, so the x component sits at 3 times the texel index.
    float PositionX(int x, int y) const { return positions[kGuard + 3 * (x + y * size)]; }
    // Unwritten ids keep their -1, so every id of 0 or more counts as one written texel.
    int Written() const {
        int n = 0;
        for (int i = 0; i < size * size; ++i)
            n += ids[kGuard + i] >= 0;
        return n;
    }
    // Compares the first and last kGuard entries of ids and positions against their sentinels;
    // normals are not inspected.
    bool GuardsIntact() const {
        for (int i = 0; i < kGuard; ++i) {
            if (ids[i] != -1 || ids[ids.size() - 1 - i] != -1 || positions[i] != -7.0f ||
                positions[positions.size() - 1 - i] != -7.0f)
                return false;
        }
        return true;
    }
    // Corner positions equal to their chart points (x, y, 0), so that interpolation shows.
    void Triangle(Vector2f a, Vector2f b, Vector2f c, int material = 3) {
        const Vector2f chart[3] = {a, b, c};
        Vector3f p[3], n[3];
        for (int j = 0; j < 3; ++j) {
            p[j] = Vector3f(chart[j].x(), chart[j].y(), 0);
            n[j] = Vector3f(0, 0, 1);
        }
        target.RasterizeTriangle(p, n, chart, material);
    }
};

// All three corners coincide at (4.2, 5.4): a zero-area triangle is still expected to mark exactly
// the texel holding the point, (4, 5), with its material 3.
TEST(RasterTarget, PointTriangleWritesOneTexel) {
    Target t(16);
    t.Triangle({4.2f, 5.4f}, {4.2f, 5.4f}, {4.2f, 5.4f});
    EXPECT_EQ(t.Written(), 1);
    EXPECT_EQ(t.Id(4, 5), 3);
}

// Collinear corners on row 5 span x 1 to 8, so there is no interior; the 8 texels along that span
// are all that is expected.
TEST(RasterTarget, FlatTriangleWritesItsEdgesOnly) {
    Target t(16);
    t.Triangle({1, 5}, {8, 5}, {4, 5});
    EXPECT_EQ(t.Written(), 8);  // x = 1 .. 8 of row 5
    for (int x = 1; x <= 8; ++x)
        EXPECT_EQ(t.Id(x, 5), 3);
}

// The 66 counts integer points with x + y <= 10, summed per row as 11 + 10 + ... + 1. Texel (3, 4)
// reading x = 3.0 shows attributes are sampled at the integer chart point.
TEST(RasterTarget, TriangleIsFilledWithInterpolatedAttributes) {
    Target t(16);
    t.Triangle({0, 0}, {10, 0}, {0, 10});
    // Texel centres on or inside x + y <= 10: 66 of them.
    EXPECT_EQ(t.Written(), 66);
    EXPECT_EQ(t.Id(3, 4), 3);
    // 6 + 6 = 12 exceeds 10, so this texel lies outside the hypotenuse.
    EXPECT_EQ(t.Id(6, 6), -1);
    EXPECT_FLOAT_EQ(t.PositionX(3, 4), 3.0f);
    EXPECT_FLOAT_EQ(t.PositionX(7, 2), 7.0f);
}

// The first triangle overhangs the atlas on every side; the second uses corners near ±1e9. Intact
// guards show nothing landed outside, and over 100 written texels show the overlap was still
// filled.
TEST(RasterTarget, WritesOutsideTheAtlasAreSkipped) {
    Target t(16);
    t.Triangle({-40, -30}, {50, -5}, {-5, 60});
    t.Triangle({1e9f, 1e9f}, {-1e9f, 3}, {2, -1e9f});
    EXPECT_TRUE(t.GuardsIntact());
    EXPECT_GT(t.Written(), 100);
}

// Nine thin triangles fill a 6 x 6 grid cell at (10, 20) as three rows of three 2 x 2 blocks. For
// i = 4, the block starts at (12, 22).
TEST(RasterTarget, GridCellGivesEveryTriangleA2x2Block) {
    auto scene = boost::make_shared<qvn::Scene>();
    std::vector<Vector3f> corners;
    for (int i = 0; i < 9; ++i)
        corners.insert(corners.end(), {{float(i), 0, 0}, {i + 0.5f, 0, 0}, {float(i), 0.5f, 0}});
    auto qnode = test::AddNode(*scene, corners, test::MakeMaterial());
    // A single list of 27 entries, one per vertex, for RasterizeGridCell to write light-map
    // coordinates into.
    qnode->lightMapVertices.assign(1, qvn::LightMapVertexList(27));
    LmNode node;
    node.node = qnode;
    LmCell cell;
    cell.isGrid = true;
    cell.width = cell.height = 6;
    cell.x = 10;
    cell.y = 20;
    cell.owner = &node;
    const auto& vertices = qnode->object->renderables[0].vertices;
    std::vector<LmPolygon> polygons;
    for (int i = 0; i < 9; ++i) {
        LmPolygon p;
        p.material = 2;
        for (int j = 0; j < 3; ++j) {
            p.indices[j] = static_cast<uint16_t>(3 * i + j);
            const auto& v = vertices[3 * i + j];
            p.positions[j] = Vector3f(v.position[0], v.position[1], v.position[2]);
            p.normals[j] = Vector3f(0, 0, 1);
        }
        polygons.push_back(p);
    }
    cell.polygons = polygons;
    // A full-size atlas, so the cell at (10, 20) fits; ids start at -1 to count writes afterwards.
    const int size = lightMapAtlasSize;
    std::vector<float> positions(3 * size_t(size) * size), normals(positions.size());
    std::vector<int> ids(size_t(size) * size, -1);
    RasterTarget target(size, positions.data(), normals.data(), ids.data());
    LmGen gen;
    gen.RasterizeGridCell(target, cell);

    for (int i = 0; i < 9; ++i) {
        const int bx = 10 + (i % 3) * 2, by = 20 + (i / 3) * 2;
        const int corner[4] = {0, 1, 2, 2};  // the fourth texel repeats the third corner
        for (int j = 0; j < 4; ++j) {
            // j % 2 picks the column and j / 2 the row: j = 0..3 map to (bx, by), (bx + 1, by),
            // (bx, by + 1) and (bx + 1, by + 1).
            const size_t texel = (bx + j % 2) + size_t(by + j / 2) * size;
            EXPECT_EQ(ids[texel], 2);
            EXPECT_EQ(positions[3 * texel], cell.polygons[i].positions[corner[j]].x()) << i << " " << j;
        }
        const auto& lm = qnode->lightMapVertices[0];
        // Corner 1 sits at texel (bx + 1, by), and u is that texel's centre over the atlas size.
        // Corner 2's v counts rows from the bottom: for by + 1 = 21 it is (size - 22 + 0.5) /
        // size.
        EXPECT_FLOAT_EQ(lm[3 * i + 1].lmCoord[0], (bx + 1 + 0.5f) / size);
        EXPECT_FLOAT_EQ(lm[3 * i + 2].lmCoord[1], (size - 1 - (by + 1) + 0.5f) / size);
    }
    int written = 0;
    for (int id : ids)
        written += id >= 0;
    // Nine blocks of four texels.
    EXPECT_EQ(written, 36);
}

// A 4 x 4 right triangle at z = 5 facing +z; chart[0] keeps whatever LmPolygon gives it.
TEST(RasterTarget, OrdinaryCellTexelsLieJustAboveTheSurface) {
    LmCell cell;
    LmPolygon p;
    p.positions[0] = Vector3f(0, 0, 5);
    p.positions[1] = Vector3f(4, 0, 5);
    p.positions[2] = Vector3f(0, 4, 5);
    p.faceNormal = Vector3f(0, 0, 1);
    p.chart[1] = Vector2f(4, 0);
    p.chart[2] = Vector2f(0, 4);
    // A span that views p rather than copying it, so p must outlive RasterizeCell.
    cell.polygons = std::span(&p, 1);
    Target t(8);
    LmGen gen;
    gen.RasterizeCell(t.target, cell);
    // Entry 3 * (1 + 8) + 2 is texel (1, 1)'s z: 5 plus 0.01 along the face normal.
    EXPECT_FLOAT_EQ(t.positions[Target::kGuard + 3 * (1 + 1 * 8) + 2], 5.01f);
    EXPECT_FLOAT_EQ(t.positions[Target::kGuard + 3 * (1 + 1 * 8)], 1.0f);
}

}  // namespace
}  // namespace lmgen
