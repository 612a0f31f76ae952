#pragma once

#include "render/Texture.h"

#include <cstdint>

struct Material {
    float ambient[3] = {0.0f, 0.0f, 0.0f};
    float diffuse[3] = {0.0f, 0.0f, 0.0f};
    float specular[3] = {0.0f, 0.0f, 0.0f};
    float diffuseFactor = 0.0f;
    float specularFactor = 0.0f;
    float reflection = 0.0f;
    int32_t glossiness = 0;
    float refractionIndex = 1.0f;
    int32_t reserved = 0;
    float opacity = 1.0f;
    bool hasTexture = false;
    Texture texture;
    float bumpStrength = 0.0f;

    // What faces get whose material index names no uploaded material: plain light grey, diffuse,
    // opaque.
    static Material Default();

    // True when shadow rays may pass it (the occlusion filter's test): opacity below 1, or a
    // texture with alpha. Geometry whose materials never transmit needs no occlusion filter.
    bool Transmits() const { return opacity < 1.0f || (hasTexture && texture.transparent); }
};
