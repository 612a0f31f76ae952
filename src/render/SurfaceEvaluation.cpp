// What each hit lane sees: the side facing the ray, its material, light-map texel, texture colour
// and coverage, the lighting factors, and the media on either side of the surface.

#include <algorithm>
#include <cfloat>

#include "base/Check.h"
#include "render/RaytraceImpl.h"
#include "render/RenderingContext.h"
#include "render/ShadingSupport.h"
#include "render/TextureSampling.h"

namespace {

// Turns the lane's normal towards the ray when the back face is seen. Returns the side seen: 0
// front, 1 back.
inline int FaceTheRay(RenderingContext& c, int i) {
    if (!(c.viewCos[i] > 0.0f)) {
        c.backSide[i] = 0;
        return 0;
    }
    c.viewCos[i] = -c.viewCos[i];
    for (int k = 0; k < 3; ++k)
        c.normal[k][i] = -c.normal[k][i];
    c.backSide[i] = 1;
    return 1;
}

// The material of the side seen: the low 16 bits of the triangle's word for the front, the high
// ones for the back.
inline const Material& SeenMaterial(RenderingContext& c, int i, const Mesh& mesh, int prim, int side,
                                    const std::vector<Material>& materials) {
    LR_DCHECK(size_t(prim) < mesh.triangleMaterials.size(), "hit triangle without a material word");
    const int word = mesh.triangleMaterials[size_t(prim)];
    const int index = side ? (word >> 16) & 0xFFFF : word & 0xFFFF;
    c.material[i] = index;
    return MaterialAt(materials, index);
}

// The baked light of the lane from the light-map coordinates and colours of its triangle's
// corners. True when the triangle has light-map coordinates.
inline bool InterpolateLightMap(RenderingContext& c, int i, const Mesh& mesh, int prim) {
    c.lightMapColour[0][i] = c.lightMapColour[1][i] = c.lightMapColour[2][i] = 0.0f;
    const std::vector<TexCoord>& lmUV = mesh.lightMapTexcoords;
    const std::vector<Vec3A>& lmCol = mesh.lightMapColors;
    if (lmUV.size() < 3 * size_t(prim + 1))
        return false;
    const float u = c.baryU[i], v = c.baryV[i], w = 1.0f - u - v;
    const TexCoord &a = lmUV[3 * size_t(prim)], &b = lmUV[3 * size_t(prim) + 1],
                   &d = lmUV[3 * size_t(prim) + 2];
    c.lightMapUV[0][i] = w * a.u + u * b.u + v * d.u;
    c.lightMapUV[1][i] = w * a.v + u * b.v + v * d.v;
    if (lmCol.size() >= 3 * size_t(prim + 1)) {
        const Vec3A &ca = lmCol[3 * size_t(prim)], &cb = lmCol[3 * size_t(prim) + 1],
                    &cd = lmCol[3 * size_t(prim) + 2];
        c.lightMapColour[0][i] = w * ca.x + u * cb.x + v * cd.x;
        c.lightMapColour[1][i] = w * ca.y + u * cb.y + v * cd.y;
        c.lightMapColour[2][i] = w * ca.z + u * cb.z + v * cd.z;
    }
    if (size_t(prim) < mesh.lightMapIndex.size())
        c.lightMapIndex[i] = mesh.lightMapIndex[prim];
    return true;
}

// Which kinds of light the lane takes, and how many reflection samples it asks for.
inline void TakeLightingFactors(RenderingContext& c, int i, const Material& m, bool glossy) {
    c.diffuseFactor[i] = m.diffuseFactor;
    c.diffuseLanes[i] = m.diffuseFactor > 0.02f ? 0 : -1;
    c.specularFactor[i] = m.specularFactor;
    c.specularLanes[i] = m.specularFactor > 0.05f ? 0 : -1;
    c.reflection[i] = m.reflection;
    if (m.reflection > 0.0f) {
        if (glossy && m.glossiness > 0)
            c.reflectionLanes[i] = m.reflection > 0.51f ? 7 : m.reflection > 0.21f ? 4 : 2;
        else
            c.reflectionLanes[i] = 1;
    }
}

// The media on either side: a ray running inside a material leaves it here, any other enters it.
inline void CrossSurface(RenderingContext& c, int i, const Material& m) {
    if (c.enteredIndex[i] != 1.0f) {
        c.leftIndex[i] = c.enteredIndex[i];
        c.enteredIndex[i] = 1.0f;
    } else {
        c.leftIndex[i] = 1.0f;
        c.enteredIndex[i] = m.refractionIndex;
    }
}

// The lane's texture coordinates, from its triangle's corners on the side seen.
inline void InterpolateTexcoords(RenderingContext& c, int i, const Mesh& mesh, int prim, int side) {
    const VertexAttribute tc = mesh.Texcoords(side);
    if (!tc.count) {
        c.texUV[0][i] = c.texUV[1][i] = 0.0f;
        return;
    }
    const int* tri = HitTriangle(mesh, prim);
    const float* t0 = VertexEntry(tc, tri[0]);
    const float* t1 = VertexEntry(tc, tri[1]);
    const float* t2 = VertexEntry(tc, tri[2]);
    const float u = c.baryU[i], v = c.baryV[i], w = 1.0f - u - v;
    c.texUV[0][i] = w * t0[0] + u * t1[0] + v * t2[0];
    c.texUV[1][i] = w * t0[1] + u * t1[1] + v * t2[1];
}

// Surface colour and coverage from the texture, filtered over the lane's footprint (its
// texture-space size grows with the path length and the slant), the normal tilted by a bump map.
inline void SampleSurfaceTexture(RenderingContext& c, int i, const Mesh& mesh, int prim, int side,
                                 const Material& m, float footprintScale) {
    // Texture coordinates only where a texture reads them: fetching the corners' coordinates costs
    // a cache miss per new triangle.
    InterpolateTexcoords(c, i, mesh, prim, side);
    LR_DCHECK(mesh.texelDensity.empty() || 2 * size_t(prim) + 1 < mesh.texelDensity.size(),
              "hit triangle without a texel density");
    const float density = (mesh.texelDensity.empty() ? 1.0f : mesh.texelDensity[2 * size_t(prim) + side]) *
                          m.texture.texelScale;
    const float footprint =
        c.viewCos[i] == 0.0f ? FLT_MAX : footprintScale * c.pathLength[i] * density / -c.viewCos[i];
    float rgba[4];
    if (m.bumpStrength < 0.001f || mesh.tangentFrames.empty()) {
        SampleTexture(m.texture.levels, c.texUV[0][i], c.texUV[1][i], footprint, rgba);
    } else {
        LR_DCHECK(12 * size_t(prim) + 11 < mesh.tangentFrames.size(), "hit triangle without a tangent frame");
        float n[3] = {c.normal[0][i], c.normal[1][i], c.normal[2][i]};
        SampleTextureBump(m.texture.levels, c.texUV[0][i], c.texUV[1][i],
                          &mesh.tangentFrames[12 * size_t(prim) + 6 * side], side == 1, m.bumpStrength,
                          footprint, n, rgba);
        for (int k = 0; k < 3; ++k)
            c.normal[k][i] = n[k];
    }
    for (int k = 0; k < 3; ++k)
        c.surface[k][i] = rgba[k];
    c.coverage[i] = rgba[3];
}

// The light-map atlas texel of the lane; an index that names no atlas is skipped.
inline void AddLightMapTexel(RenderingContext& c, int i, const std::vector<Texture>& lightMaps) {
    const int atlas = c.lightMapIndex[i];
    if (atlas < 0 || size_t(atlas) >= lightMaps.size() || lightMaps[atlas].levels.empty() ||
        !lightMaps[atlas].levels[0].pixels)
        return;
    float rgba[4];
    SampleLightMap(lightMaps[atlas], c.lightMapUV[0][i], c.lightMapUV[1][i], rgba);
    for (int k = 0; k < 3; ++k)
        c.lightMapColour[k][i] += rgba[k];
}

}  // namespace

void RaytraceImpl::EvaluateSurfaces(RenderingContext* c, bool glossy) {
    const bool lightMaps = useLightMap.load();
    // The flat-ambient pass lights nothing and reflects nothing: the lanes' light and reflection
    // fields are left as they are.
    const bool lit = currentSettings.passKind != PassFlatAmbient;
    const float footprintScale = currentCamera.fov / float(std::max(baseFrame.height, 1));
    for (int i = 0; i < kLanes; ++i) {
        c->lightMapIndex[i] = -1;
        if (c->geomID[i] < 0)
            continue;
        const Mesh& mesh = HitMesh(scene, c->geomID[i]);
        const int prim = c->primID[i];
        const int side = FaceTheRay(*c, i);
        const Material& m = SeenMaterial(*c, i, mesh, prim, side, scene.materials);
        const bool hasLightMap = lightMaps && InterpolateLightMap(*c, i, mesh, prim);
        if (lit)
            TakeLightingFactors(*c, i, m, glossy);
        CrossSurface(*c, i, m);

        c->coverage[i] = 1.0f;
        if (m.hasTexture && !m.texture.levels.empty()) {
            SampleSurfaceTexture(*c, i, mesh, prim, side, m, footprintScale);
        } else {
            for (int k = 0; k < 3; ++k)
                c->surface[k][i] = m.diffuse[k];
        }
        if (hasLightMap)
            AddLightMapTexel(*c, i, scene.lightMaps);

        c->transparencyLanes[i] = m.opacity < 0.99f ? 1 : (c->coverage[i] < 0.99f ? 2 : -1);
        c->coverage[i] = m.opacity * c->coverage[i];
        if (lit)
            for (int k = 0; k < 3; ++k)
                c->specular[k][i] = m.specular[k];
    }
}
