#pragma once

// The geometry and material records that the plug-in uploads. They travel on the connection as
// their packed little-endian bytes, so each stays a standard-layout aggregate of 4-byte fields.

#include "base/VectorTypes.h"

#include <cstdint>
#include <type_traits>

// Position, normal, front-face and back-face texture coordinates.
struct ModelVertex {
    float position[3];
    float normal[3];
    float frontUV[2];
    float backUV[2];
};

// Three vertex indices counted from the first vertex of the same upload call, and a material word:
// front material index in the low 16 bits, back material index in the high 16 bits.
struct ModelFace {
    int32_t indices[3];
    int32_t material;
};

struct MaterialInfo {
    Vec3 ambient;
    Vec3 diffuse;
    Vec3 specular;
    float diffuseFactor = 0.0f;
    float specularFactor = 0.0f;
    float reflection = 0.0f;
    int32_t glossiness = 0;
    float refractionIndex = 0.0f;
    int32_t reserved = 0;
    float opacity = 0.0f;
    float bumpStrength = 0.0f;
};

static_assert(sizeof(ModelVertex) == 40 && std::is_standard_layout_v<ModelVertex>);
static_assert(sizeof(ModelFace) == 16 && std::is_standard_layout_v<ModelFace>);
static_assert(sizeof(MaterialInfo) == 68 && std::is_standard_layout_v<MaterialInfo>);

inline int FrontMaterialIndex(int32_t word) {
    return int(uint32_t(word) & 0xFFFFu);
}
inline int BackMaterialIndex(int32_t word) {
    return int(uint32_t(word) >> 16);
}
