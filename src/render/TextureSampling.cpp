/*
 * Reads textures for shading. SelectTextureLevels turns a footprint into two mip levels and a
 * blend weight, using a log2 table built on first use. SampleTextureBilinear reads one level with
 * wrap-around, and SampleLevels blends the two reads. SampleTexture and SampleTextureBump flip v
 * before reading; the bump variant takes three trilinear reads to form brightness slopes. Light
 * maps take a separate clamped bilinear path over float texels. Each entry point first checks
 * level 0 and falls back to a fixed colour when it is unusable.
 */
#include "render/TextureSampling.h"

#include <algorithm>
#include <cmath>

namespace {

// Entry i holds log2(i / 100), so footprints are looked up in steps of 0.01 up to 1023.99; entry 0
// stays 0 because log2(0) has no finite value.
struct Log2TableData {
    float values[kLog2TableSize];
    Log2TableData() {
        values[0] = 0.0f;
        for (int i = 1; i < kLog2TableSize; ++i)
            values[i] = float(std::log(0.01 * i) / std::log(2.0));
    }
};

// The function-local static is built once, on its first call, with thread-safe initialisation.
// InitLog2Table calls this early so that the first lookup does not pay for 102400 logarithms.
const Log2TableData& Table() {
    static const Log2TableData table;
    return table;
}

// Fractional part of x, in [0, 1): -0.25 gives 0.75 and 2.5 gives 0.5. The factor just below 1
// keeps a result that rounds up to 1 below it. Infinities and NaN read as 0.
float Wrap(float x) {
    if (!std::isfinite(x))
        return 0.0f;
    return (x - std::floor(x)) * 0.999999f;
}

// Texels are stored as four bytes B, G, R, A; c comes back as R, G, B, A, still in 0..255.
void Texel(const TextureLevel& level, int x, int y, float c[4]) {
    const uint8_t* p = level.pixels + size_t(y) * size_t(level.rowBytes) + size_t(x) * 4;
    c[0] = p[2], c[1] = p[1], c[2] = p[0], c[3] = p[3];
}

void Blend(const float a[4], const float b[4], float w, float out[4]) {
    for (int i = 0; i < 4; ++i)
        out[i] = (1.0f - w) * a[i] + w * b[i];
}

// Trilinear fetch at (u, v) in storage orientation; du, dv are offsets in texels of each level read.
void SampleLevels(const std::vector<TextureLevel>& levels, const LevelBlend& blend, float u, float v,
                  float du, float dv, float rgba[4]) {
    const TextureLevel& a = levels[size_t(blend.lo)];
    // du and dv are scaled by each level's own texel size, so the offset is one texel at both
    // levels even though the levels differ in size.
    SampleTextureBilinear(levels, blend.lo, u + du * a.invWidth, v + dv * a.invHeight, rgba);
    // Only one level is read (the coarsest, or beyond it): no second read and no blend.
    if (blend.hi == blend.lo)
        return;
    const TextureLevel& b = levels[size_t(blend.hi)];
    float second[4];
    SampleTextureBilinear(levels, blend.hi, u + du * b.invWidth, v + dv * b.invHeight, second);
    Blend(rgba, second, blend.weight, rgba);
}

bool Usable(const std::vector<TextureLevel>& levels) {
    return !levels.empty() && levels[0].pixels && levels[0].width > 0 && levels[0].height > 0;
}

}  // namespace

const float* Log2Table() {
    return Table().values;
}

void InitLog2Table() {
    Table();
}

LevelBlend SelectTextureLevels(float footprint, int levelCount) {
    const float* t = Table().values;
    float L = 0.0f;
    // At 1022.9 and above, +infinity included, the last entry is used; this keeps i + 1 below
    // inside the table.
    if (footprint >= 1022.9f) {
        L = t[kLog2TableSize - 1];
    } else if (footprint > 0.0f) {
        // Linear interpolation between the two table entries around 100 * footprint: footprint 4
        // gives i = 400, r = 0 and L = log2(4) = 2.
        const int i = int(100.0f * footprint);
        const float r = 100.0f * footprint - float(i);
        L = (1.0f - r) * t[i] + r * t[i + 1];
    }
    // Half a level is taken off. A footprint of 4 (L = 2) reads level 1.5: lo = 1, hi = 2, weight
    // 0.5. Footprints up to about sqrt(2) stay on level 0.
    const float level = std::max(L - 0.5f, 0.0f);
    LevelBlend blend;
    blend.lo = int(level);
    blend.weight = level - float(blend.lo);
    // When lo is the last level or beyond, both ends clamp to the last level: with 2 levels, level
    // 1.5 reads level 1 alone. A levelCount of 0 gives level 0.
    if (blend.lo > levelCount - 2) {
        blend.lo = blend.hi = std::max(levelCount - 1, 0);
        blend.weight = 0.0f;
    } else {
        blend.hi = blend.lo + 1;
    }
    return blend;
}

void WeightedSum4(const float colours[4][4], const float weights[4], float out[4]) {
    for (int c = 0; c < 4; ++c)
        out[c] = weights[0] * colours[0][c] + weights[1] * colours[1][c] + weights[2] * colours[2][c] +
                 weights[3] * colours[3][c];
}

void SampleTextureBilinear(const std::vector<TextureLevel>& levels, int l, float u, float v, float rgba[4]) {
    const TextureLevel& level = levels[size_t(l)];
    const float us = Wrap(u), vs = Wrap(v);
    const int W = level.width, H = level.height;
    // The min covers a product float(W) * us that rounds up to W. x1 and y1 wrap to column and row
    // 0 at the far edge, so the texture repeats without a seam.
    const int x = std::min(int(float(W) * us), W - 1);
    const int y = std::min(int(float(H) * vs), H - 1);
    const float fx = float(W) * us - float(x), fy = float(H) * vs - float(y);
    const int x1 = x + 1 == W ? 0 : x + 1;
    const int y1 = y + 1 == H ? 0 : y + 1;
    float c[4][4];
    Texel(level, x, y, c[0]);
    Texel(level, x1, y, c[1]);
    Texel(level, x, y1, c[2]);
    Texel(level, x1, y1, c[3]);
    // Bilinear weights in the order of c: (x, y), (x1, y), (x, y1), (x1, y1); they sum to 1.
    const float w[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    WeightedSum4(c, w, rgba);
    // Scales 0..255 down to 0..1 (the factor is 1/255).
    for (int i = 0; i < 4; ++i)
        rgba[i] *= 0.003921569f;
}

void SampleTexture(const std::vector<TextureLevel>& levels, float u, float v, float footprint,
                   float rgba[4]) {
    if (!Usable(levels)) {
        std::fill(rgba, rgba + 4, 1.0f);
        return;
    }
    // v is flipped because v = 0 is the bottom of the picture, while row 0 is stored first.
    SampleLevels(levels, SelectTextureLevels(footprint, int(levels.size())), u, 1.0f - v, 0.0f, 0.0f, rgba);
}

void SampleTextureBump(const std::vector<TextureLevel>& levels, float u, float v, const float tangentFrame[6],
                       bool backSide, float bumpStrength, float footprint, float normal[3], float rgba[4]) {
    if (!Usable(levels)) {
        std::fill(rgba, rgba + 4, 1.0f);
        return;
    }
    const LevelBlend blend = SelectTextureLevels(footprint, int(levels.size()));
    float su[4], sv[4];
    // Height is the brightest of R, G and B. The second and third reads are one texel further
    // along u and along v at each level, giving the forward differences du and dv.
    SampleLevels(levels, blend, u, 1.0f - v, 0.0f, 0.0f, rgba);
    SampleLevels(levels, blend, u, 1.0f - v, 1.0f, 0.0f, su);
    SampleLevels(levels, blend, u, 1.0f - v, 0.0f, 1.0f, sv);
    const float h = std::max({rgba[0], rgba[1], rgba[2]});
    const float du = std::max({su[0], su[1], su[2]}) - h;
    const float dv = std::max({sv[0], sv[1], sv[2]}) - h;
    const float sign = backSide ? -1.0f : 1.0f;
    float n[3];
    for (int i = 0; i < 3; ++i)
        n[i] = normal[i] + bumpStrength * (du * tangentFrame[i] + dv * sign * tangentFrame[3 + i]);
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The test also catches a NaN length, since !(NaN > 0) holds.
    if (!(length > 0.0f) || !std::isfinite(length))
        return;  // no usable tilt: the normal stays
    for (float& c : n)
        c /= length;
    // If the tilt swung the normal past the plane of the input normal, the result is negated so it
    // stays on the input's side.
    const float s = (n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2]) < 0.0f ? -1.0f : 1.0f;
    for (int i = 0; i < 3; ++i)
        normal[i] = s * n[i];
}

float SampleTextureAlpha(const std::vector<TextureLevel>& levels, float u, float v, float footprint,
                         float* alpha) {
    float rgba[4];
    // An unusable texture reads as white with alpha 1, so this then returns 0.
    SampleTexture(levels, u, v, footprint, rgba);
    if (alpha)
        *alpha = rgba[3];
    return 1.0f - rgba[3];
}

void SampleLightMap(const Texture& lightMap, float u, float v, float rgba[4]) {
    if (!Usable(lightMap.levels)) {
        std::fill(rgba, rgba + 4, 0.0f);
        return;
    }
    // Only level 0 is read, whatever else the chain holds.
    const TextureLevel& level = lightMap.levels[0];
    const int W = level.width, H = level.height;
    // Coordinates are clamped to texel positions 0..W-1 rather than wrapped: u = 1.5 on a 4-wide
    // map gives xf = 3, the last column. Non-finite input reads the first texel.
    const float xf = std::isfinite(u) ? std::clamp(float(W) * u, 0.0f, float(W - 1)) : 0.0f;
    const float yf = std::isfinite(v) ? std::clamp(float(H) * v, 0.0f, float(H - 1)) : 0.0f;
    const int x = int(xf), y = int(yf);
    const float fx = xf - float(x), fy = yf - float(y);
    // At the last column or row the neighbour is the texel itself, so the border is never blended
    // with the opposite edge.
    const int x1 = std::min(x + 1, W - 1), y1 = std::min(y + 1, H - 1);
    auto texel = [&](int tx, int ty, float c[4]) {
        // Each texel is four floats B, G, R, A, reached through the row step in bytes.
        const float* p = reinterpret_cast<const float*>(level.pixels + size_t(ty) * size_t(level.rowBytes)) +
                         size_t(tx) * 4;
        c[0] = p[2], c[1] = p[1], c[2] = p[0], c[3] = p[3];
    };
    float c[4][4];
    texel(x, y, c[0]);
    texel(x1, y, c[1]);
    texel(x, y1, c[2]);
    texel(x1, y1, c[3]);
    const float w[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    WeightedSum4(c, w, rgba);
}
