#pragma once

// Texture lookups for shading and the occlusion filter. Material textures repeat and are read
// trilinearly through their mip chain, with the level chosen from the footprint (texels per pixel
// at the hit); light maps are read bilinearly from their single float level, clamped at the edges.
// Colours are R, G, B, A in 0..1 (light maps: as stored). No lookup allocates.

#include "render/Texture.h"

#include <vector>

constexpr int kLog2TableSize = 102400;

// log2(0.01 * i) for i >= 1 and 0 for i = 0; built once before first use.
const float* Log2Table();
void InitLog2Table();

// Levels lo and hi (equal when only one level is read) blended as (1 - weight) A + weight B.
struct LevelBlend {
    int lo = 0;
    int hi = 0;
    float weight = 0.0f;
};
// A footprint that is not a number or not above 0 reads level 0; an infinite one the coarsest.
LevelBlend SelectTextureLevels(float footprint, int levelCount);

void WeightedSum4(const float colours[4][4], const float weights[4], float out[4]);

// Bilinear fetch of one level at (u, v); u and v repeat; v = 0 is the first stored row.
void SampleTextureBilinear(const std::vector<TextureLevel>& levels, int level, float u, float v,
                           float rgba[4]);

// The trilinear colour at texture coordinate (u, v) (v = 0 the bottom of the picture). A texture
// without levels reads as opaque white.
void SampleTexture(const std::vector<TextureLevel>& levels, float u, float v, float footprint, float rgba[4]);

// As SampleTexture, and tilts normal (unit, in/out) by the texture's brightness slopes along the
// side's tangent frame (u direction, v direction; the v direction is negated for a back side).
void SampleTextureBump(const std::vector<TextureLevel>& levels, float u, float v, const float tangentFrame[6],
                       bool backSide, float bumpStrength, float footprint, float normal[3], float rgba[4]);

// 1 - alpha at (u, v); alpha itself in *alpha when given.
float SampleTextureAlpha(const std::vector<TextureLevel>& levels, float u, float v, float footprint,
                         float* alpha = nullptr);

// Bilinear fetch of level 0 of a light map (4 floats B, G, R, A per texel) at (u, v), without
// repetition or flip; coordinates outside the map read its border.
void SampleLightMap(const Texture& lightMap, float u, float v, float rgba[4]);
