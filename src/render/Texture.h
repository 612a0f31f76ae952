#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One level of a texture's mip chain. Material textures hold 4 bytes per texel (B, G, R, A), light
// maps 4 floats per texel (B, G, R, A); rows are rowBytes apart, the first row is the top of the
// picture for material textures. The pixels belong to the level: copies of a level share them and
// the last copy frees them.
struct TextureLevel {
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    float invWidth = 0.0f;
    float invHeight = 0.0f;
    uint8_t* pixels = nullptr;
    std::shared_ptr<uint8_t[]> storage;

    // A zero-filled level of width x height texels of bytesPerTexel bytes each; an empty level (no
    // pixels) when a side is below 1 or the allocation fails.
    static TextureLevel Allocate(int width, int height, int bytesPerTexel);
};

struct Texture {
    // At most kMaxPathBytes bytes; held as long as it is, since a model may have tens of thousands
    // of materials and most paths are short.
    static constexpr size_t kMaxPathBytes = 1023;
    std::string path;
    bool transparent = false;          // the image has an alpha channel or a transparent colour
    std::vector<TextureLevel> levels;  // level 0 is the full image
    // Level 0's texels per texel of the level 0 that the meshes measured their texel density on:
    // below 1 once top levels have been given back since.
    float texelScale = 1.0f;
};
