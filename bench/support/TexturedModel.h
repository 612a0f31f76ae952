#pragma once

// A generated textured atrium for the benches, of the shape of a real textured model as users push
// it: an OBJ file with its MTL and a "textures" folder beside it.
//
// What it makes (full size; LR_BENCH_SMOKE=1 gives a tiny one, see TexturedModelOptions):
//   - An open courtyard hall, Y up, 36 x 18 units and three storeys of 4 (the plug-in turns a model
//     under 50 units across into inches): a tiled courtyard floor, gallery slabs, the outer walls
//     inside and out, an arcade of columns and arches on every storey, wavy drapes hung in the first
//     floor's arches, potted plants whose leaves are alpha-masked cards, balls on the parapet.
//   - About 260 k triangles (the tessellation is scaled to hit the target; TexturedModel says how
//     many came out), written as v, vt and vn lines with "f a/a/a b/b/b c/c/c" faces, an "o" and a
//     "usemtl" per object.
//   - About 100 materials sharing 25 textures: 16 JPEG and 4 opaque PNG files shared by every
//     textured surface's materials, 5 PNG files with an alpha mask (leaf cut-outs, alpha 0 or 255)
//     for the leaves' materials; two materials are plain colour. Each material has its own Kd tint.
//   - Textures of 1 to 2 megapixels (1024 x 1024, 2048 x 1024, 1024 x 2048, 1536 x 1024): patterns
//     (bricks, tiles, weave, veined stone, leaves) with fine noise, so that the files are as large
//     and as slow to decode as photographs of the same size (about 0.3 to 2 MB each).
//   - UVs that cover each texture (every surface runs over whole repeats of its texture).
// Deterministic: the same options give the same files, byte for byte with the same libraries.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TexturedModelOptions {
    long triangles = 260000;  // the target; the result is within a few percent
    int materials = 100;      // about; each group of surfaces gets at least one
    int textures = 25;        // a fifth alpha-masked PNG, a sixth opaque PNG, the rest JPEG
    int textureDivisor = 1;   // texture sides divided by this (smoke runs)
    int bays = 9;             // arches along each long side of the arcade
    uint32_t seed = 20261;

    // About 3 k triangles, 15 materials, 4 textures of 64 to 128 pixels a side.
    static TexturedModelOptions Smoke();
    // Smoke() when LR_BENCH_SMOKE=1, the full model otherwise.
    static TexturedModelOptions ForBench();
};

struct TexturedModel {
    std::string obj;    // absolute path of the OBJ file; empty when writing failed
    std::string mtl;    // beside it
    std::string error;  // why writing failed
    long triangles = 0, vertices = 0;
    int materials = 0, texturedMaterials = 0;
    std::vector<std::string> textures;  // absolute paths, each distinct file once
    int jpegTextures = 0, pngTextures = 0, alphaPngTextures = 0;
    double textureMegapixels = 0;  // all textures' pixels together
    long textureBytes = 0;         // all texture files together
};

// Writes the model into folder (made if missing; files of the same names are replaced) and returns
// what it wrote.
TexturedModel WriteTexturedModel(const std::string& folder,
                                 const TexturedModelOptions& options = TexturedModelOptions::ForBench());

}  // namespace bench
