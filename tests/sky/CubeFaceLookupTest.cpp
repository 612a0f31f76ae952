// Which face and texel of the background cube a direction hits, one lane and four at a time.

#include "sky/CubeFaceLookup.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using namespace sky;

namespace {

struct LookupCase {
    float x, y, z;
    int face, column, row;
};

}  // namespace

TEST(CubeFaceLookup, FacesAndTexels) {
    const LookupCase cases[] = {
        // Face centres: column and row int(0.5 * 1023).
        {1, 0, 0, CubeFaceRT, 511, 511},
        {-1, 0, 0, CubeFaceLF, 511, 511},
        {0, 1, 0, CubeFaceFR, 511, 511},
        {0, -1, 0, CubeFaceBK, 511, 511},
        {0, 0, 1, CubeFaceUP, 511, 511},
        {0, 0, -1, CubeFaceDN, 511, 511},
        // |x| = |y| > |z| goes to y; |x| = |z| > |y| and |y| = |z| >= |x| go to z. Each lies on a
        // cube edge, so u or v is exactly 0 or 1 and the border column or row is read.
        {1, 1, 0, CubeFaceFR, 1023, 511},
        {1, -1, 0, CubeFaceBK, 0, 511},
        {-1, 1, 0, CubeFaceFR, 0, 511},
        {-1, -1, 0, CubeFaceBK, 1023, 511},
        {1, 0, 1, CubeFaceUP, 1023, 511},
        {-1, 0, -1, CubeFaceDN, 0, 511},
        {0, 1, 1, CubeFaceUP, 511, 1023},
        {0, -1, -1, CubeFaceDN, 511, 1023},
        {0, -1, 1, CubeFaceUP, 511, 0},
        {1, 1, 1, CubeFaceUP, 1023, 1023},
        // Inside a face: u = 0.25 or v = 0.75 give int(0.25 * 1023) = 255.
        {1, 0.5f, 0, CubeFaceRT, 255, 511},
        {2, 0, 1, CubeFaceRT, 511, 255},
        {0, -2, -1, CubeFaceBK, 511, 767},
        {-0.5f, 0, -1, CubeFaceDN, 255, 511},
    };
    for (const LookupCase& c : cases) {
        const CubeTexel t = LookupCubeTexel(c.x, c.y, c.z, 1024, 1024);
        EXPECT_EQ(t.face, c.face) << c.x << ", " << c.y << ", " << c.z;
        EXPECT_EQ(t.offset, (c.row * 1024 + c.column) * 4) << c.x << ", " << c.y << ", " << c.z;
    }
}

TEST(CubeFaceLookup, BrokenDirectionsStayInsideTheFace) {
    const float nan = std::nanf("");
    const float cases[][3] = {
        {0, 0, 0}, {nan, 0, 1}, {nan, nan, nan}, {INFINITY, 1, 0}, {1e-30f, -1e-30f, 0}};
    for (const auto& d : cases) {
        const CubeTexel t = LookupCubeTexel(d[0], d[1], d[2], 64, 32);
        EXPECT_GE(t.face, 0);
        EXPECT_LT(t.face, CubeFaceCount);
        EXPECT_GE(t.offset, 0);
        EXPECT_LT(t.offset, 64 * 32 * 4);
    }
}

#if defined(__SSE2__)
// The four-lane lookup must find exactly the texels of the one-lane rule, so that escaping rays
// show the same sky whichever way they are looked up: ties, cube edges, broken directions, and
// directions all round the sphere on a face size that is not square.
TEST(CubeFaceLookup, FourLanesFindTheTexelsOfOneLane) {
    const float nan = std::nanf("");
    std::vector<std::array<float, 3>> directions = {
        {1, 0, 0},           {-1, 0, 0},       {0, 1, 0},         {0, -1, 0},        {0, 0, 1},
        {0, 0, -1},          {1, 1, 0},        {1, -1, 0},        {-1, 1, 0},        {-1, -1, 0},
        {1, 0, 1},           {-1, 0, -1},      {0, 1, 1},         {0, -1, -1},       {1, 1, 1},
        {-1, -1, -1},        {-0.0f, 0, 0},    {0, 0, 0},         {nan, 0, 1},       {0, nan, 0},
        {nan, nan, nan},     {INFINITY, 1, 0}, {1, -INFINITY, 2}, {0, 0, -INFINITY}, {1e-30f, -1e-30f, 0},
        {-1e-38f, 0, 1e-38f}};
    for (int i = 0; i < 4000; ++i) {
        // A spiral over the sphere, with some directions scaled far from unit length.
        const float z = 1.0f - 2.0f * (float(i) + 0.5f) / 4000.0f, r = std::sqrt(1.0f - z * z);
        const float a = 2.39996323f * float(i), s = i % 3 == 0 ? 1e3f : i % 3 == 1 ? 1.0f : 1e-3f;
        directions.push_back({s * r * std::cos(a), s * r * std::sin(a), s * z});
    }
    while (directions.size() % 4)
        directions.push_back({0, 0, 1});
    for (size_t first = 0; first < directions.size(); first += 4) {
        float d[3][4];
        for (int k = 0; k < 4; ++k)
            for (int axis = 0; axis < 3; ++axis)
                d[axis][k] = directions[first + k][axis];
        CubeTexel four[4];
        LookupCubeTexels4(_mm_loadu_ps(d[0]), _mm_loadu_ps(d[1]), _mm_loadu_ps(d[2]), 64, 32, four);
        for (int k = 0; k < 4; ++k) {
            const CubeTexel one = LookupCubeTexel(d[0][k], d[1][k], d[2][k], 64, 32);
            EXPECT_EQ(four[k].face, one.face) << d[0][k] << ", " << d[1][k] << ", " << d[2][k];
            EXPECT_EQ(four[k].offset, one.offset) << d[0][k] << ", " << d[1][k] << ", " << d[2][k];
        }
    }
}
#endif
