/*
 * Builds the fallback material: light grey ambient and diffuse, full diffuse factor, opaque.
 */
#include "render/Material.h"

Material Material::Default() {
    Material m;
    for (int c = 0; c < 3; ++c) {
        m.ambient[c] = 0.8f;
        m.diffuse[c] = 0.8f;
    }
    m.diffuseFactor = 1.0f;
    m.refractionIndex = 1.0f;
    m.opacity = 1.0f;
    return m;
}
