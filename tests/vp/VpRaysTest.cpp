// Ray-batch primitives at every processor level against a scalar reference of their documented
// operation orders, bit for bit.

#include <cmath>
#include <limits>

#include "VpTestSupport.h"
#include "vp/VpRays.h"

namespace {

using vptest::bitsOf;

// ---- Scalar reference -------------------------------------------------------------------------

void refCastEyeRays(const float corner[3], const float xStep[3], const float yStep[3], int32_t blockX,
                    int32_t blockY, VpSize blockSize, float* const dir[3], VpSize size) {
    // x0 and y0 are the pixel position of the block's corner. Block (3, 7) of 8 × 8 starts at 24,
    // 56.
    const float x0 = static_cast<float>(blockX * blockSize.width);
    const float y0 = static_cast<float>(blockY * blockSize.height);
    for (int k = 0; k < 3; ++k) {
        float rowStart = (yStep[k] * y0 + corner[k]) + xStep[k] * x0;
        for (int r = 0; r < size.height; ++r) {
            for (int c = 0; c < size.width; ++c) {
                float v;
                // Widths that are multiples of 4 build each row from a running start plus a column
                // term. Other widths compute every element directly. The two orders round
                // differently, and the test compares bits.
                if (size.width % 4 == 0) {
                    v = rowStart + xStep[k] * static_cast<float>(c);
                } else {
                    v = (yStep[k] * (static_cast<float>(r) + y0) + corner[k]) +
                        xStep[k] * (static_cast<float>(c) + x0);
                }
                dir[k][r * size.width + c] = v;
            }
            // The row start is advanced by adding yStep once per row, not by multiplying, so
            // rounding builds up the same way as in the incremental form.
            rowStart = rowStart + yStep[k];
        }
    }
}

float refDot(const float* const a[3], const float* const b[3], int i) {
    // The sum is grouped as (x + y) + z. Another grouping can differ in the last bit.
    return (a[0][i] * b[0][i] + a[1][i] * b[1][i]) + a[2][i] * b[2][i];
}

void refReflect(const float* const d[3], const int32_t* mask, const float* const n[3], float* const r[3],
                int length) {
    for (int i = 0; i < length; ++i) {
        if (mask[i] < 0) {
            r[0][i] = r[1][i] = r[2][i] = 0.0f;
            continue;
        }
        // For lengths that are multiples of 4 the dot product is summed x first. Otherwise it is
        // summed y, z, then x.
        const float dot = length % 4 == 0 ? (d[0][i] * n[0][i] + d[1][i] * n[1][i]) + d[2][i] * n[2][i]
                                          : (d[1][i] * n[1][i] + d[2][i] * n[2][i]) + d[0][i] * n[0][i];
        // r = d − 2(d·n)n. Each output is computed before any is stored, so r may alias d.
        const float k = 2.0f * dot;
        const float rx = d[0][i] - n[0][i] * k, ry = d[1][i] - n[1][i] * k;
        const float rz = d[2][i] - n[2][i] * k;
        r[0][i] = rx;
        r[1][i] = ry;
        r[2][i] = rz;
    }
}

void refShadow(const float light[3], const float* side, const float* const n[3], const float* const hit[3],
               int32_t* mask, float* proj, float* const dir[3], int length) {
    // vectorEnd is the length rounded down to a multiple of 4. Ray indices below it belong to full
    // groups of four.
    const int vectorEnd = length / 4 * 4;
    for (int i = 0; i < length; ++i) {
        const float vx = hit[0][i] - light[0], vy = hit[1][i] - light[1], vz = hit[2][i] - light[2];
        const float c = (n[0][i] * vx + n[1][i] * vy) + n[2][i] * vz;
        // A ray passes only if it is active, |c| reaches the threshold and side and c have the
        // same strict sign. A NaN c or a side of 0 fails.
        const bool pass = mask[i] >= 0 && std::fabs(c) >= 0.0017453292f && side[i] * c > 0.0f;
        if (pass) {
            proj[i] = std::fabs(c);
            dir[0][i] = vx;
            dir[1][i] = vy;
            dir[2][i] = vz;
        } else {
            proj[i] = 0.0f;
            dir[0][i] = dir[1][i] = dir[2][i] = 0.0f;
            // A failing ray inside a full group of four always gets mask -1. A failing ray after
            // the groups gets -1 only if it was active; an inactive one keeps its own negative
            // value.
            if (i < vectorEnd || mask[i] >= 0)
                mask[i] = -1;
        }
    }
}

// ---- Data -------------------------------------------------------------------------------------

// Three float planes of `length` elements, 16-byte aligned or shifted by one float.
class Planes {
public:
    Planes(int length, bool misaligned) : length_(length) {
        for (int k = 0; k < 3; ++k) {
            // Eight extra floats leave room for rounding up to 16 bytes, at most 3 floats, plus
            // the optional one-float shift. Zero filling makes untouched planes compare equal.
            storage_[k].assign(static_cast<size_t>(length) + 8, 0.0f);
            float* p = storage_[k].data();
            // The address is rounded up to a multiple of 16. An address ending in 0x4 moves 12
            // bytes forward.
            p = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t{15});
            ptr_[k] = p + (misaligned ? 1 : 0);
        }
    }
    float* const* get() { return ptr_; }
    const float* const* in() const { return ptr_; }
    // Bits are compared so that NaNs and the sign of zero must match exactly.
    bool sameBits(const Planes& o) const {
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < length_; ++i) {
                if (bitsOf(ptr_[k][i]) != bitsOf(o.ptr_[k][i]))
                    return false;
            }
        }
        return true;
    }

private:
    int length_;
    std::vector<float> storage_[3];
    float* ptr_[3];
};

template <typename T>
T* alignedIn(std::vector<T>& v, bool misaligned) {
    // The same 16-byte rounding as in Planes. The caller must supply enough extra elements for the
    // rounding and the shift; callers here add 8.
    T* p = reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(v.data()) + 15) & ~uintptr_t{15});
    return p + (misaligned ? 1 : 0);
}

// Mostly ordinary values, with zeros of both signs, infinities, NaNs and denormals mixed in.
class Values {
public:
    explicit Values(unsigned seed) : rng_(seed) {}
    float next() {
        // Picks 0 to 5 each have a 1-in-40 chance of a special value. 1e-40f is a denormal and
        // -3e38f is close to the float limit, so products with it can overflow.
        const int pick = static_cast<int>(rng_() % 40);
        switch (pick) {
            case 0:
                return 0.0f;
            case 1:
                return -0.0f;
            case 2:
                return std::numeric_limits<float>::infinity();
            case 3:
                return std::numeric_limits<float>::quiet_NaN();
            case 4:
                return 1e-40f;
            case 5:
                return -3e38f;
            default:
                return std::uniform_real_distribution<float>(-10.0f, 10.0f)(rng_);
        }
    }
    int32_t nextMask() {
        // Values of zero or more count as active and negative values as inactive, so both states
        // appear with different magnitudes.
        const int32_t choices[] = {0, 5, -1, -9, 1};
        return choices[rng_() % 5];
    }
    void fill(Planes& p, int length) {
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < length; ++i)
                p.get()[k][i] = next();
        }
    }

private:
    // A fixed seed makes every run generate the same values, so failures repeat.
    std::mt19937 rng_;
};

// The lengths fall below, on and just past multiples of 4, including 63, 64 and 65.
const int kLengths[] = {1, 2, 3, 4, 5, 7, 8, 12, 63, 64, 65};

// ---- Eye rays ---------------------------------------------------------------------------------

TEST(VpRays, EyeRaysMatchTheReference) {
    const float corner[3] = {-0.75f, 1.25f, -1.0f};
    const float xStep[3] = {0.0123f, -0.0007f, 0.0031f};
    const float yStep[3] = {0.0005f, 0.0117f, -0.0029f};
    struct Case {
        int32_t blockX, blockY;
        VpSize blockSize, size;
    };
    // Widths 5, 7 and 1 take the direct formula, and widths 8, 4 and 12 the incremental one. Block
    // (250, 140) starts at pixel 2000, 1120.
    const Case cases[] = {
        {0, 0, {8, 8}, {8, 8}}, {3, 7, {8, 8}, {8, 8}},   {13, 2, {8, 8}, {4, 1}},    {1, 1, {5, 3}, {5, 3}},
        {2, 9, {8, 8}, {7, 8}}, {0, 4, {12, 2}, {12, 2}}, {250, 140, {8, 8}, {1, 1}},
    };
    vptest::forEachLevel([&](int32_t) {
        for (const Case& c : cases) {
            for (bool misaligned : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << c.size.width << "x" << c.size.height << " block " << c.blockX << ","
                             << c.blockY << " misaligned " << misaligned);
                const int n = c.size.width * c.size.height;
                Planes got(n, misaligned), want(n, misaligned);
                ASSERT_EQ(
                    vpCastEyeRays(corner, xStep, yStep, c.blockX, c.blockY, c.blockSize, got.get(), c.size),
                    VpOk);
                refCastEyeRays(corner, xStep, yStep, c.blockX, c.blockY, c.blockSize, want.get(), c.size);
                EXPECT_TRUE(got.sameBits(want));
            }
        }
    });
}

TEST(VpRays, FirstEyeRayIsTheCornerAndEmptySizesWriteNothing) {
    const float corner[3] = {0.1f, -0.2f, 0.3f};
    const float xStep[3] = {0.01f, 0.02f, 0.03f};
    const float yStep[3] = {-0.01f, 0.005f, 0.0f};
    vptest::forEachLevel([&](int32_t) {
        Planes dir(64, false);
        ASSERT_EQ(vpCastEyeRays(corner, xStep, yStep, 0, 0, {8, 8}, dir.get(), {8, 8}), VpOk);
        // With the block at 0, 0 both offsets are zero, so the first ray equals the corner
        // exactly.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(dir.get()[k][0], corner[k]);
        // Ray (2, 3): row sums of yStep, then the column term.
        const float r2 = (corner[0] + yStep[0]) + yStep[0];
        // Ray (2, 3) is element 2 × 8 + 3 = 19. Its row start is the corner plus yStep twice.
        EXPECT_EQ(bitsOf(dir.get()[0][2 * 8 + 3]), bitsOf(r2 + xStep[0] * 3.0f));

        EXPECT_EQ(vpCastEyeRays(corner, xStep, yStep, 0, 0, {8, 8}, nullptr, {8, 8}), VpErrNullPointer);
        Planes untouched(8, false), blank(8, false);
        // Sizes with a zero or negative side succeed and write nothing, so the planes stay zero.
        for (VpSize size : {VpSize{0, 8}, VpSize{8, 0}, VpSize{-4, 2}}) {
            EXPECT_EQ(vpCastEyeRays(corner, xStep, yStep, 0, 0, {8, 8}, untouched.get(), size), VpOk);
        }
        EXPECT_TRUE(untouched.sameBits(blank));
    });
}

// ---- Dot products and reflections -------------------------------------------------------------

TEST(VpRays, MaskedDotProductsMatchTheReference) {
    vptest::forEachLevel([](int32_t) {
        Values values(7);
        for (int length : kLengths) {
            for (bool misaligned : {false, true}) {
                SCOPED_TRACE(testing::Message() << "length " << length << " misaligned " << misaligned);
                Planes a(length, misaligned), b(length, false);
                values.fill(a, length);
                values.fill(b, length);
                std::vector<int32_t> maskStore(length + 8);
                // Filling with 99 lets out[length] show whether anything was written past the end.
                std::vector<float> outStore(length + 8, 99.0f);
                int32_t* mask = alignedIn(maskStore, false);
                float* out = alignedIn(outStore, misaligned);
                for (int i = 0; i < length; ++i)
                    mask[i] = values.nextMask();
                ASSERT_EQ(vpDotMasked3f(a.in(), b.in(), mask, out, length), VpOk);
                for (int i = 0; i < length; ++i) {
                    // An inactive ray must give exactly +0.0, whatever its inputs are.
                    const float want = mask[i] < 0 ? 0.0f : refDot(a.in(), b.in(), i);
                    ASSERT_EQ(bitsOf(out[i]), bitsOf(want)) << "ray " << i;
                }
                EXPECT_EQ(out[length], 99.0f);
            }
        }
    });
}

TEST(VpRays, InactiveRaysGiveZeroDotProducts) {
    vptest::forEachLevel([](int32_t) {
        Planes a(8, false);
        Values(3).fill(a, 8);
        // All eight masks are negative, and the values vary. Inputs that may include NaN or
        // infinity must still give +0.0 bits everywhere.
        alignas(16) int32_t mask[8] = {-1, -1, -1, -1, -1, -7, -1, -2};
        alignas(16) float out[8];
        std::fill(out, out + 8, 5.0f);
        ASSERT_EQ(vpDotMasked3f(a.in(), a.in(), mask, out, 8), VpOk);
        for (float v : out)
            EXPECT_EQ(bitsOf(v), 0u);
    });
}

TEST(VpRays, ReflectionsMatchTheReferenceAlsoInPlace) {
    vptest::forEachLevel([](int32_t) {
        Values values(11);
        for (int length : kLengths) {
            for (bool misaligned : {false, true}) {
                SCOPED_TRACE(testing::Message() << "length " << length << " misaligned " << misaligned);
                Planes d(length, misaligned), n(length, false), got(length, false), want(length, false);
                values.fill(d, length);
                values.fill(n, length);
                std::vector<int32_t> maskStore(length + 8);
                int32_t* mask = alignedIn(maskStore, false);
                for (int i = 0; i < length; ++i)
                    mask[i] = values.nextMask();
                ASSERT_EQ(vpReflectRays(d.in(), mask, n.in(), got.get(), length), VpOk);
                refReflect(d.in(), mask, n.in(), want.get(), length);
                EXPECT_TRUE(got.sameBits(want));
                // d serves as both input and output. The result must equal the one written to
                // separate planes.
                ASSERT_EQ(vpReflectRays(d.in(), mask, n.in(), d.get(), length), VpOk);  // in place
                EXPECT_TRUE(d.sameBits(want));
            }
        }
    });
}

TEST(VpRays, ReflectionOffAFloorPointsUp) {
    vptest::forEachLevel([](int32_t) {
        // A downward ray (0, 0, -1) against normal (0, 0, 1) has dot -1 and k = -2, so z becomes
        // -1 + 2 = 1. Lengths 4 and 3 take the two dot orders.
        for (int length : {4, 3}) {  // vector and scalar paths
            Planes d(length, false), n(length, false);
            std::vector<int32_t> mask(length, 0);
            for (int i = 0; i < length; ++i) {
                d.get()[2][i] = -1.0f;
                n.get()[2][i] = 1.0f;
            }
            ASSERT_EQ(vpReflectRays(d.in(), mask.data(), n.in(), d.get(), length), VpOk);
            for (int i = 0; i < length; ++i) {
                EXPECT_EQ(d.get()[0][i], 0.0f);
                EXPECT_EQ(d.get()[1][i], 0.0f);
                EXPECT_EQ(d.get()[2][i], 1.0f);
            }
        }
    });
}

// ---- Shadow rays ------------------------------------------------------------------------------

TEST(VpRays, ShadowRaysMatchTheReference) {
    const float light[3] = {1.5f, -2.0f, 4.0f};
    vptest::forEachLevel([&](int32_t) {
        Values values(5);
        for (int length : kLengths) {
            for (bool misaligned : {false, true}) {
                SCOPED_TRACE(testing::Message() << "length " << length << " misaligned " << misaligned);
                Planes n(length, false), hit(length, misaligned), got(length, false), want(length, false);
                values.fill(n, length);
                values.fill(hit, length);
                std::vector<float> sideStore(length + 8), projGot(length + 8), projWant(length + 8);
                std::vector<int32_t> maskGotStore(length + 8), maskWant(length);
                float* side = alignedIn(sideStore, false);
                int32_t* maskGot = alignedIn(maskGotStore, false);
                for (int i = 0; i < length; ++i) {
                    side[i] = values.next();
                    // Both masks start equal, because the function and the reference each update
                    // their own copy.
                    maskGot[i] = maskWant[i] = values.nextMask();
                }
                float* proj = alignedIn(projGot, false);
                ASSERT_EQ(vpCastShadowRays(light, side, n.in(), hit.in(), maskGot, proj, got.get(), length),
                          VpOk);
                refShadow(light, side, n.in(), hit.in(), maskWant.data(), projWant.data(), want.get(),
                          length);
                EXPECT_TRUE(got.sameBits(want));
                // Masks and projections are checked ray by ray, including the masks of inactive
                // rays.
                for (int i = 0; i < length; ++i) {
                    ASSERT_EQ(maskGot[i], maskWant[i]) << "ray " << i;
                    ASSERT_EQ(bitsOf(proj[i]), bitsOf(projWant[i])) << "ray " << i;
                }
            }
        }
    });
}

TEST(VpRays, ShadowRaysFailOnTheWrongSideOrAtGrazingAngles) {
    // Light at the origin, normals along +z, hits at height z: c = z.
    struct Case {
        float z, side;
        int32_t mask;
        bool pass;
        int32_t maskAfterTail;  // the one-at-a-time tail keeps an inactive ray's own value
    };
    const Case cases[] = {
        {2.0f, 1.0f, 0, true, 0},   {2.0f, -1.0f, 3, false, -1},  {-2.0f, 1.0f, 0, false, -1},
        {-2.0f, -0.5f, 4, true, 4}, {0.001f, 1.0f, 0, false, -1}, {-0.001f, -1.0f, 0, false, -1},
        {0.002f, 1.0f, 2, true, 2}, {2.0f, 1.0f, -5, false, -5},  {2.0f, 0.0f, 0, false, -1},
    };
    // Nine cases give a length of 9, so vectorEnd is 8 and ray 8 is the only one outside a group
    // of four.
    const int length = static_cast<int>(std::size(cases));
    const float light[3] = {0.0f, 0.0f, 0.0f};
    vptest::forEachLevel([&](int32_t) {
        for (int vectorRays : {0, 4, 8}) {  // cases before this index run on the four-ray path
            Planes n(length, false), hit(length, false), dir(length, false);
            // Projections start at 7 so that a failing ray must actively be set to zero.
            std::vector<float> side(length), proj(length, 7.0f);
            std::vector<int32_t> mask(length);
            // Rotate the table so that every case lands on both paths across the iterations.
            for (int i = 0; i < length; ++i) {
                // Ray i takes case (i + vectorRays) % 9, so ray 8 gets cases 8, 3 and 7 in turn.
                // Case 7, an inactive ray with mask -5, then keeps -5. Case 8, an active ray with
                // side 0, becomes -1.
                const Case& c = cases[(i + vectorRays) % length];
                n.get()[2][i] = 1.0f;
                hit.get()[0][i] = 3.0f;
                hit.get()[2][i] = c.z;
                side[i] = c.side;
                mask[i] = c.mask;
            }
            ASSERT_EQ(vpCastShadowRays(light, side.data(), n.in(), hit.in(), mask.data(), proj.data(),
                                       dir.get(), length),
                      VpOk);
            for (int i = 0; i < length; ++i) {
                const Case& c = cases[(i + vectorRays) % length];
                SCOPED_TRACE(testing::Message() << "z " << c.z << " side " << c.side << " ray " << i);
                if (c.pass) {
                    EXPECT_EQ(proj[i], std::fabs(c.z));
                    EXPECT_EQ(dir.get()[0][i], 3.0f);
                    EXPECT_EQ(dir.get()[2][i], c.z);
                    EXPECT_EQ(mask[i], c.mask);
                } else {
                    EXPECT_EQ(bitsOf(proj[i]), 0u);
                    EXPECT_EQ(bitsOf(dir.get()[0][i]), 0u);
                    EXPECT_EQ(bitsOf(dir.get()[2][i]), 0u);
                    EXPECT_EQ(mask[i], i < 8 ? -1 : c.maskAfterTail);
                }
            }
        }
    });
}

TEST(VpRays, NullPointersAreRefusedAndShortLengthsWriteNothing) {
    vptest::forEachLevel([](int32_t) {
        Planes p(4, false);
        const float light[3] = {0, 0, 0};
        alignas(16) float f[4] = {1, 2, 3, 4};
        alignas(16) int32_t m[4] = {0, 0, 0, 0};
        const float* const* in = p.in();
        float* const* out = p.get();
        struct Case {
            const char* what;
            VpStatus status;
        };
        // The outputs with length 0 or -1 still report VpErrNullPointer, so pointer checks run
        // before the length is looked at.
        const Case nulls[] = {
            {"dot a", vpDotMasked3f(nullptr, in, m, f, 4)},
            {"dot b", vpDotMasked3f(in, nullptr, m, f, 4)},
            {"dot mask", vpDotMasked3f(in, in, nullptr, f, 4)},
            {"dot out", vpDotMasked3f(in, in, m, nullptr, 0)},
            {"reflect d", vpReflectRays(nullptr, m, in, out, 4)},
            {"reflect mask", vpReflectRays(in, nullptr, in, out, 4)},
            {"reflect n", vpReflectRays(in, m, nullptr, out, 4)},
            {"reflect r", vpReflectRays(in, m, in, nullptr, -1)},
            {"shadow side", vpCastShadowRays(light, nullptr, in, in, m, f, out, 4)},
            {"shadow n", vpCastShadowRays(light, f, nullptr, in, m, f, out, 4)},
            {"shadow hit", vpCastShadowRays(light, f, in, nullptr, m, f, out, 4)},
            {"shadow mask", vpCastShadowRays(light, f, in, in, nullptr, f, out, 4)},
            {"shadow proj", vpCastShadowRays(light, f, in, in, m, nullptr, out, 4)},
            {"shadow dir", vpCastShadowRays(light, f, in, in, m, f, nullptr, 4)},
        };
        for (const Case& c : nulls)
            EXPECT_EQ(c.status, VpErrNullPointer) << c.what;

        Planes blank(4, false);
        Planes target(4, false);
        // Zero and negative lengths succeed without writing. f serves as the dot output and the
        // shadow projection, and it must keep its values 1 and 4.
        for (int32_t length : {0, -3}) {
            EXPECT_EQ(vpDotMasked3f(in, in, m, f, length), VpOk);
            EXPECT_EQ(vpReflectRays(in, m, in, target.get(), length), VpOk);
            EXPECT_EQ(vpCastShadowRays(light, f, in, in, m, f, target.get(), length), VpOk);
        }
        EXPECT_TRUE(target.sameBits(blank));
        EXPECT_EQ(f[0], 1.0f);
        EXPECT_EQ(f[3], 4.0f);
    });
}

}  // namespace
