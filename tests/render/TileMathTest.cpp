// The lane-wise normalisation of the tile shading: every active lane is scaled to unit length
// exactly as one float lane at a time would be (the vector loop must not change a single bit, or
// frames change), degenerate lengths give +z, inactive lanes are left alone.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "render/TileMath.h"

namespace {

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

struct Expected {
    float x, y, z;
};

// The definition, one lane: divide by the Euclidean length when it is at least 1e-10 and finite.
Expected Unit(float x, float y, float z) {
    const float squares = (x * x + y * y) + z * z;
    const float length = std::sqrt(squares);
    if (!(length >= 1e-10f) || length > FLT_MAX)
        return {0.0f, 0.0f, 1.0f};
    const float inverse = 1.0f / length;
    return {x * inverse, y * inverse, z * inverse};
}

}  // namespace

TEST(TileMath, NormalizeVectorsMaskedDegenerateAndInactiveLanes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y, z;
        bool active;
        Expected want;
    };
    const Case cases[] = {
        {3, 4, 0, true, {0.6f, 0.8f, 0}}, {0, 0, -2, true, {0, 0, -1}},
        {1e-12f, 0, 0, true, {0, 0, 1}},  // too short
        {0, 0, 0, true, {0, 0, 1}},       {nan, 1, 1, true, {0, 0, 1}},
        {inf, 0, 0, true, {0, 0, 1}},     {3e38f, 3e38f, 0, true, {0, 0, 1}},  // the sum of squares overflows
        {3, 4, 0, false, {3, 4, 0}},                                           // inactive: untouched
        {nan, 0, 0, false, {nan, 0, 0}},
    };
    // Each case in every position of a group of four and in the tail, so that both the vector
    // loop and the lane loop meet it.
    for (int offset = 0; offset < 6; ++offset) {
        const int n = offset + int(std::size(cases)) + 3;
        std::vector<float> x(size_t(n), 1.0f), y(size_t(n), 0.0f), z(size_t(n), 0.0f);
        std::vector<int> lanes(size_t(n), 0);
        for (size_t k = 0; k < std::size(cases); ++k) {
            const size_t i = size_t(offset) + k;
            x[i] = cases[k].x, y[i] = cases[k].y, z[i] = cases[k].z;
            lanes[i] = cases[k].active ? int(k) : -1;
        }
        NormalizeVectorsMasked(x.data(), y.data(), z.data(), lanes.data(), n);
        for (size_t k = 0; k < std::size(cases); ++k) {
            const size_t i = size_t(offset) + k;
            const Expected& w = cases[k].want;
            if (std::isnan(w.x)) {
                EXPECT_TRUE(std::isnan(x[i])) << "case " << k;
            } else {
                EXPECT_FLOAT_EQ(x[i], w.x) << "case " << k << " offset " << offset;
            }
            EXPECT_FLOAT_EQ(y[i], w.y) << "case " << k << " offset " << offset;
            EXPECT_FLOAT_EQ(z[i], w.z) << "case " << k << " offset " << offset;
        }
    }
}

TEST(TileMath, NormalizeVectorsMaskedIsBitForBitTheOneLaneDefinition) {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> component(-3.0f, 3.0f);
    std::uniform_int_distribution<int> exponent(-20, 20);
    constexpr int kCount = 4099;  // not a multiple of four or eight
    std::vector<float> x(kCount), y(kCount), z(kCount);
    std::vector<int> lanes(kCount);
    for (int i = 0; i < kCount; ++i) {
        const float scale = std::ldexp(1.0f, exponent(random));
        x[size_t(i)] = component(random) * scale;
        y[size_t(i)] = component(random) * scale;
        z[size_t(i)] = component(random) * scale;
        lanes[size_t(i)] = i % 7 == 3 ? -1 : i;
    }
    const std::vector<float> x0 = x, y0 = y, z0 = z;
    NormalizeVectorsMasked(x.data(), y.data(), z.data(), lanes.data(), kCount);
    int differing = 0;
    for (size_t i = 0; i < size_t(kCount); ++i) {
        const Expected w = lanes[i] < 0 ? Expected{x0[i], y0[i], z0[i]} : Unit(x0[i], y0[i], z0[i]);
        differing += Bits(x[i]) != Bits(w.x) || Bits(y[i]) != Bits(w.y) || Bits(z[i]) != Bits(w.z);
    }
    EXPECT_EQ(differing, 0);
}

// Turning the hemisphere onto a tile's normals, with the normal's terms worked out once, gives the
// very bits of RotateFromZ lane by lane: the ambient-occlusion rays (and so the frames) must not
// change. Cases: +z, exactly and almost -z (the half turn), just short of the half turn, axes and
// random normals, and idle lanes holding garbage that must not disturb the others.
TEST(TileMath, LaneTurnsGiveTheBitsOfRotateFromZ) {
    constexpr int n = LaneTurns::kLanes;
    alignas(16) float nx[n], ny[n], nz[n];
    int lanes[n];
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // The two floats nearest -1 above it: 1 - 2^-24 still takes the half turn, 1 - 2^-23 does not.
    const float nearest = -(1.0f - 0x1p-24f), next = -(1.0f - 0x1p-23f);
    const Vec3 fixed[] = {{0, 0, 1},
                          {0, 0, -1},
                          {std::sqrt(1.0f - nearest * nearest), 0, nearest},
                          {0, std::sqrt(1.0f - next * next), next},
                          {1, 0, 0},
                          {0, -1, 0},
                          {0.6f, 0.8f, 0},
                          {0, 0.6f, -0.8f},
                          {0.36f, 0.48f, 0.8f}};
    for (int i = 0; i < n; ++i) {
        Vec3 v = i < int(std::size(fixed)) ? fixed[i] : Vec3{unit(rng), unit(rng), unit(rng)};
        if (i >= int(std::size(fixed)))
            v = v * (1.0f / Length(v));
        nx[i] = v.x, ny[i] = v.y, nz[i] = v.z;
        lanes[i] = i >= int(std::size(fixed)) && i % 5 == 0 ? -1 : 0;
        if (lanes[i] < 0)
            nx[i] = ny[i] = nz[i] = std::numeric_limits<float>::quiet_NaN();
    }
    ASSERT_TRUE(nz[2] < -0.9999999f && !(nz[3] < -0.9999999f));
    LaneTurns turns;
    turns.Prepare(nx, ny, nz, lanes);
    std::vector<Vec3> directions = {{0, 0, 1}, {1, 0, 0}, {0.3f, -0.4f, 0.866025f}};
    for (int k = 0; k < 16; ++k) {
        Vec3 h{unit(rng), unit(rng), std::fabs(unit(rng))};
        directions.push_back(h * (1.0f / Length(h)));
    }
    for (const Vec3& h : directions) {
        alignas(16) float x[n], y[n], z[n];
        turns.Turn(h, x, y, z);
        for (int i = 0; i < n; ++i) {
            if (lanes[i] < 0)
                continue;
            const Vec3 d = RotateFromZ(h, Vec3{nx[i], ny[i], nz[i]});
            EXPECT_EQ(Bits(x[i]), Bits(d.x)) << "lane " << i;
            EXPECT_EQ(Bits(y[i]), Bits(d.y)) << "lane " << i;
            EXPECT_EQ(Bits(z[i]), Bits(d.z)) << "lane " << i;
        }
    }
}
