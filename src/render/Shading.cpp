// Shading of one tile: surfaces, ambient light or ambient occlusion, omni, spot and directional
// lights, light-emitting meshes, transparency and refraction, mirror and glossy reflection.

#include "base/Check.h"
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "render/RaytraceImpl.h"
#include "render/RenderingContext.h"
#include "render/SamplingTables.h"
#include "render/TextureSampling.h"
#include "render/TileMath.h"
#include "vp/VpRays.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kMaxDepth = 10;
constexpr int kGlossyDepth = 7;
constexpr int kGlossyRounds = 6;
// Glossy rays take 64 consecutive cone directions from a random start; this many starts keep the
// window inside the table.
constexpr int kConeWindowStarts = kConeDirectionCount - kLanes;  // 99936
constexpr float kMinLight = 1e-4f;
constexpr float kSkyAmbient[3] = {224.0f / 255.0f, 252.0f / 255.0f, 1.0f};
const float kNoCorner[3] = {};  // the corners of an inactive lane

// The worker's context pool, used as a stack around one evaluation.
class PooledContext {
public:
    explicit PooledContext(std::vector<RenderingContext*>& pool) : pool_(pool) {
        LR_CHECK(!pool.empty(), "no rendering context left in the pool");
        context_ = pool.back();
        pool.pop_back();
    }
    ~PooledContext() { pool_.push_back(context_); }
    PooledContext(const PooledContext&) = delete;
    PooledContext& operator=(const PooledContext&) = delete;
    RenderingContext* operator->() const { return context_; }
    RenderingContext* get() const { return context_; }

private:
    std::vector<RenderingContext*>& pool_;
    RenderingContext* context_;
};

inline const Material& MaterialAt(const std::vector<Material>& materials, int index) {
    static const Material fallback = Material::Default();
    return (index >= 0 && size_t(index) < materials.size()) ? materials[index] : fallback;
}

inline bool AllBelow(const float colour[3], float scale, float limit) {
    return colour[0] * scale < limit && colour[1] * scale < limit && colour[2] * scale < limit;
}

uint32_t TileSeed(uint32_t frameSeed, int tileX, int tileY, bool supersampled) {
    uint32_t h = frameSeed ^ (supersampled ? 0x85EBCA6Bu : 0u);
    h ^= uint32_t(tileX) * 0x9E3779B1u;
    h = (h ^ (h >> 16)) * 0x7FEB352Du;
    h ^= uint32_t(tileY) * 0xC2B2AE35u;
    h = (h ^ (h >> 15)) * 0x846CA68Bu;
    return h ^ (h >> 16);
}

}  // namespace

void RaytraceImpl::RenderBlock(RenderingContext* c, int worker, int depth, int tileX, int tileY,
                               bool glossy) {
    CountRenderBlockCall(worker);
    const int pass = currentSettings.passKind;

    // Each newly hit triangle costs cache misses on its corner indices, corner normals and
    // material word. Their loads are started for all lanes here, before any is used, so that they
    // overlap with each other and with the background lookups of the missing lanes.
    bool anyHit = false;
    for (int i = 0; i < kLanes; ++i) {
        if (c->geomID[i] < 0) {
            if (c->t[i] > 0.0f)
                AccumulateBackground(c, i);
            continue;
        }
        const Mesh& mesh = *scene.meshes[c->geomID[i]];
        __builtin_prefetch(&mesh.indices[3 * size_t(c->primID[i])]);
        __builtin_prefetch(&mesh.triangleMaterials[size_t(c->primID[i])]);
        c->pathLength[i] += c->t[i];
        anyHit = true;
    }
    if (!anyHit)
        return;

    // Shading normals: the barycentric mix of the corner normals (turned ones for billboards).
    const float* corners[3][kLanes];
    {
        int lastGeomID = -1;
        Mesh* mesh = nullptr;
        VertexAttribute normals;
        for (int i = 0; i < kLanes; ++i) {
            const int g = c->geomID[i];
            if (g < 0) {
                corners[0][i] = corners[1][i] = corners[2][i] = kNoCorner;  // read, never used
                continue;
            }
            if (g != lastGeomID) {
                mesh = scene.meshes[g].get();
                normals = mesh->Normals();
                lastGeomID = g;
            }
            const int* tri = &mesh->indices[3 * size_t(c->primID[i])];
            for (int k = 0; k < 3; ++k) {
                corners[k][i] = normals[size_t(tri[k])];
                __builtin_prefetch(corners[k][i]);
            }
        }
    }
    int first = 0;
#if defined(__SSE2__)
    // Four lanes at a time with the operations of the loop below; an inactive lane keeps its
    // normal.
    const __m128 one = _mm_set1_ps(1.0f);
    for (; first < kLanes; first += 4) {
        const __m128 hit = _mm_castsi128_ps(_mm_cmpgt_epi32(
            _mm_load_si128(reinterpret_cast<const __m128i*>(c->geomID + first)), _mm_set1_epi32(-1)));
        if (_mm_movemask_ps(hit) == 0)
            continue;
        const __m128 u = _mm_load_ps(c->baryU + first), v = _mm_load_ps(c->baryV + first);
        const __m128 w = _mm_sub_ps(_mm_sub_ps(one, u), v);
        const float* const* a = &corners[0][first];
        const float* const* b = &corners[1][first];
        const float* const* n2 = &corners[2][first];
        auto mix = [&](int axis) {
            const __m128 ca = _mm_setr_ps(a[0][axis], a[1][axis], a[2][axis], a[3][axis]);
            const __m128 cb = _mm_setr_ps(b[0][axis], b[1][axis], b[2][axis], b[3][axis]);
            const __m128 cc = _mm_setr_ps(n2[0][axis], n2[1][axis], n2[2][axis], n2[3][axis]);
            return _mm_add_ps(_mm_add_ps(_mm_mul_ps(w, ca), _mm_mul_ps(u, cb)), _mm_mul_ps(v, cc));
        };
        float* const out[3] = {c->normal[0] + first, c->normal[1] + first, c->normal[2] + first};
        const __m128 mixed[3] = {mix(0), mix(1), mix(2)};
        for (int k = 0; k < 3; ++k)
            _mm_store_ps(out[k],
                         _mm_or_ps(_mm_and_ps(hit, mixed[k]), _mm_andnot_ps(hit, _mm_load_ps(out[k]))));
    }
#endif
    for (int i = first; i < kLanes; ++i) {
        if (c->geomID[i] < 0)
            continue;
        const float u = c->baryU[i], v = c->baryV[i], w = 1.0f - u - v;
        const float *a = corners[0][i], *b = corners[1][i], *n2 = corners[2][i];
        for (int k = 0; k < 3; ++k)
            c->normal[k][i] = w * a[k] + u * b[k] + v * n2[k];
    }
    NormalizeVectorsMasked(c->normal[0], c->normal[1], c->normal[2], c->geomID, kLanes);
    NormalizeVectorsMasked(c->dir[0], c->dir[1], c->dir[2], c->geomID, kLanes);
    {
        const float* const d[3] = {c->dir[0], c->dir[1], c->dir[2]};
        const float* const n[3] = {c->normal[0], c->normal[1], c->normal[2]};
        vpDotMasked3f(d, n, c->geomID, c->viewCos, kLanes);
    }
    if (pass != PassFlatAmbient) {
        std::fill_n(c->diffuseLanes, kLanes, -1);
        std::fill_n(c->specularLanes, kLanes, -1);
        std::fill_n(c->reflectionLanes, kLanes, -1);
    }
    std::fill_n(c->transparencyLanes, kLanes, -1);

    EvaluateSurfaces(c, glossy);
    ShadeAmbient(c, worker, depth);
    if (pass != PassFlatAmbient) {
        ShadeDirect(c);
        if (!(useLightMap.load() && scene.lightMapsIncludeLEM))
            ShadeLEMLights(c);
    }

    std::vector<RenderingContext*>& pool = contextPools[worker];

    // Transparency: one more level behind every lane that lets light through.
    bool anyTransparent = false;
    for (int i = 0; i < kLanes; ++i)
        anyTransparent |= c->transparencyLanes[i] > 0;
    if (anyTransparent) {
        if (depth >= kMaxDepth)
            return;
        // In the preview passes only the first transparent surface is looked through.
        const bool shade = !((pass == PassFlatAmbient || pass == PassDirectLight) && depth > 0);
        if (shade) {
            PooledContext n(pool);
            std::fill_n(&n->colour[0][0], 3 * kLanes, 0.0f);
            std::fill_n(n->t, kLanes, 0.0f);
            std::copy_n(c->pathLength, kLanes, n->pathLength);
            for (int i = 0; i < kLanes; ++i) {
                const int kind = c->transparencyLanes[i];
                n->geomID[i] = kind > 0 ? 0 : -1;
                n->weight[i] = 0.0f;
                n->enteredIndex[i] = 1.0f;
                if (kind <= 0)
                    continue;
                const float dx = c->dir[0][i], dy = c->dir[1][i], dz = c->dir[2][i];
                for (int k = 0; k < 3; ++k)
                    n->origin[k][i] = c->hit[k][i] + 0.2f * c->dir[k][i];
                if (kind == 1) {
                    const float nx = c->normal[0][i], ny = c->normal[1][i], nz = c->normal[2][i];
                    const float cosI = -(dx * nx + dy * ny + dz * nz);
                    const float eta = c->leftIndex[i] / c->enteredIndex[i];
                    const float k = (1.0f - cosI * cosI) * eta * eta;
                    if (!(k <= 0.99999f)) {  // total internal reflection (or a broken index)
                        n->geomID[i] = -1;
                        continue;
                    }
                    const float s = eta * cosI - std::sqrt(1.0f - k);
                    n->dir[0][i] = eta * dx + s * nx;
                    n->dir[1][i] = eta * dy + s * ny;
                    n->dir[2][i] = eta * dz + s * nz;
                } else {
                    n->dir[0][i] = dx;
                    n->dir[1][i] = dy;
                    n->dir[2][i] = dz;
                }
                n->enteredIndex[i] = c->enteredIndex[i];
                n->weight[i] = (1.0f - c->coverage[i]) * c->weight[i];
            }
            NormalizeVectorsMasked(n->dir[0], n->dir[1], n->dir[2], n->geomID, kLanes);
            for (int i = 0; i < kLanes; ++i)
                if (n->geomID[i] >= 0)
                    n->t[i] = INFINITY;
            IntersectTile(n->origin[0], n->origin[1], n->origin[2], n->dir[0], n->dir[1], n->dir[2], n->t,
                          n->hit[0], n->hit[1], n->hit[2], n->baryU, n->baryV, -0.1f, n->geomID, n->primID);
            RenderBlock(n.get(), worker, depth + 1, tileX, tileY, glossy);
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < kLanes; ++i)
                    c->colour[k][i] += n->colour[k][i];
        }
    }

    // Reflection.
    if (depth >= kMaxDepth || pass == PassFlatAmbient || pass == PassDirectLight)
        return;
    ++depth;
    bool anyReflective = false, glossyTile = false;
    for (int i = 0; i < kLanes; ++i) {
        anyReflective |= c->reflectionLanes[i] > 0;
        glossyTile |= c->reflectionLanes[i] > 1;
    }
    if (!anyReflective)
        return;
    {
        const float* const d[3] = {c->dir[0], c->dir[1], c->dir[2]};
        const float* const n[3] = {c->normal[0], c->normal[1], c->normal[2]};
        float* const r[3] = {c->dir[0], c->dir[1], c->dir[2]};
        vpReflectRays(d, c->reflectionLanes, n, r, kLanes);
    }
    for (int i = 0; i < kLanes; ++i) {
        c->t[i] = 0.0f;
        if (c->reflectionLanes[i] > 0) {
            c->weight[i] *= c->reflection[i];
            // A faint mirror lane still traces, but adds no background when it escapes.
            c->scratch[i] = c->weight[i] < 0.02f ? 1.0f : 0.0f;
            c->t[i] = c->scratch[i] != 0.0f ? 0.0f : INFINITY;
        } else {
            c->geomID[i] = -1;  // only the reflection lanes take part in the reflected rays
        }
    }
    if (glossyTile) {
        ShadeGlossyReflection(c, worker, depth, tileX, tileY);
        return;
    }
    for (int k = 0; k < 3; ++k)
        std::copy_n(c->hit[k], kLanes, c->origin[k]);
    IntersectTile(c->origin[0], c->origin[1], c->origin[2], c->dir[0], c->dir[1], c->dir[2], c->t, c->hit[0],
                  c->hit[1], c->hit[2], c->baryU, c->baryV, -0.1f, c->geomID, c->primID);
    for (int i = 0; i < kLanes; ++i)
        if (c->geomID[i] < 0 && c->scratch[i] != 0.0f && c->reflectionLanes[i] > 0)
            c->t[i] = 0.0f;
    RenderBlock(c, worker, depth, tileX, tileY, glossy);
}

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
        Mesh& mesh = *scene.meshes[c->geomID[i]];
        const int prim = c->primID[i];
        const int word = mesh.triangleMaterials[prim];
        const bool back = c->viewCos[i] > 0.0f;
        int side = 0;
        if (back) {
            c->viewCos[i] = -c->viewCos[i];
            for (int k = 0; k < 3; ++k)
                c->normal[k][i] = -c->normal[k][i];
            side = 1;
        }
        c->backSide[i] = side;
        const int matIndex = back ? (word >> 16) & 0xFFFF : word & 0xFFFF;
        c->material[i] = matIndex;
        const Material& m = MaterialAt(scene.materials, matIndex);

        const float u = c->baryU[i], v = c->baryV[i], w = 1.0f - u - v;

        if (lightMaps)  // only read with light maps on
            c->lightMapColour[0][i] = c->lightMapColour[1][i] = c->lightMapColour[2][i] = 0.0f;
        const std::vector<TexCoord>& lmUV = mesh.GetLightMapTexcoords();
        const std::vector<Vec3A>& lmCol = mesh.GetLightMapColors();
        const bool hasLightMap = lightMaps && lmUV.size() >= 3 * size_t(prim + 1);
        if (hasLightMap) {
            const TexCoord &a = lmUV[3 * size_t(prim)], &b = lmUV[3 * size_t(prim) + 1],
                           &d = lmUV[3 * size_t(prim) + 2];
            c->lightMapUV[0][i] = w * a.u + u * b.u + v * d.u;
            c->lightMapUV[1][i] = w * a.v + u * b.v + v * d.v;
            if (lmCol.size() >= 3 * size_t(prim + 1)) {
                const Vec3A &ca = lmCol[3 * size_t(prim)], &cb = lmCol[3 * size_t(prim) + 1],
                            &cd = lmCol[3 * size_t(prim) + 2];
                c->lightMapColour[0][i] = w * ca.x + u * cb.x + v * cd.x;
                c->lightMapColour[1][i] = w * ca.y + u * cb.y + v * cd.y;
                c->lightMapColour[2][i] = w * ca.z + u * cb.z + v * cd.z;
            }
            if (size_t(prim) < mesh.lightMapIndex.size())
                c->lightMapIndex[i] = mesh.lightMapIndex[prim];
        }

        if (lit) {
            c->diffuseFactor[i] = m.diffuseFactor;
            c->diffuseLanes[i] = m.diffuseFactor > 0.02f ? 0 : -1;
            c->specularFactor[i] = m.specularFactor;
            c->specularLanes[i] = m.specularFactor > 0.05f ? 0 : -1;
            c->reflection[i] = m.reflection;
            if (m.reflection > 0.0f) {
                if (glossy && m.glossiness > 0)
                    c->reflectionLanes[i] = m.reflection > 0.51f ? 7 : m.reflection > 0.21f ? 4 : 2;
                else
                    c->reflectionLanes[i] = 1;
            }
        }
        if (c->enteredIndex[i] != 1.0f) {  // the ray runs inside a material and leaves it here
            c->leftIndex[i] = c->enteredIndex[i];
            c->enteredIndex[i] = 1.0f;
        } else {
            c->leftIndex[i] = 1.0f;
            c->enteredIndex[i] = m.refractionIndex;
        }

        c->coverage[i] = 1.0f;
        if (m.hasTexture && !m.texture.levels.empty()) {
            // Texture coordinates only where a texture reads them: fetching the corners' coordinates
            // costs a cache miss per new triangle.
            const int* tri = &mesh.indices[3 * size_t(prim)];
            const VertexAttribute tc = mesh.Texcoords(side);
            if (tc.count) {
                const TexCoord t0 = tc.Coord(size_t(tri[0])), t1 = tc.Coord(size_t(tri[1])),
                               t2 = tc.Coord(size_t(tri[2]));
                c->texUV[0][i] = w * t0.u + u * t1.u + v * t2.u;
                c->texUV[1][i] = w * t0.v + u * t1.v + v * t2.v;
            } else {
                c->texUV[0][i] = c->texUV[1][i] = 0.0f;
            }
            const float density =
                mesh.texelDensity.empty() ? 1.0f : mesh.texelDensity[2 * size_t(prim) + side];
            const float footprint = c->viewCos[i] == 0.0f
                                        ? FLT_MAX
                                        : footprintScale * c->pathLength[i] * density / -c->viewCos[i];
            float rgba[4];
            if (m.bumpStrength < 0.001f || mesh.tangentFrames.empty()) {
                SampleTexture(m.texture.levels, c->texUV[0][i], c->texUV[1][i], footprint, rgba);
            } else {
                float n[3] = {c->normal[0][i], c->normal[1][i], c->normal[2][i]};
                SampleTextureBump(m.texture.levels, c->texUV[0][i], c->texUV[1][i],
                                  &mesh.tangentFrames[12 * size_t(prim) + 6 * side], back, m.bumpStrength,
                                  footprint, n, rgba);
                for (int k = 0; k < 3; ++k)
                    c->normal[k][i] = n[k];
            }
            c->surface[0][i] = rgba[0];
            c->surface[1][i] = rgba[1];
            c->surface[2][i] = rgba[2];
            c->coverage[i] = rgba[3];
        } else {
            c->surface[0][i] = m.diffuse[0];
            c->surface[1][i] = m.diffuse[1];
            c->surface[2][i] = m.diffuse[2];
        }

        // Light-map atlas texel; an index that names no atlas is skipped.
        const int atlas = c->lightMapIndex[i];
        if (hasLightMap && atlas >= 0 && size_t(atlas) < scene.lightMaps.size() &&
            !scene.lightMaps[atlas].levels.empty() && scene.lightMaps[atlas].levels[0].pixels) {
            float rgba[4];
            SampleLightMap(scene.lightMaps[atlas], c->lightMapUV[0][i], c->lightMapUV[1][i], rgba);
            for (int k = 0; k < 3; ++k)
                c->lightMapColour[k][i] += rgba[k];
        }

        c->transparencyLanes[i] = m.opacity < 0.99f ? 1 : (c->coverage[i] < 0.99f ? 2 : -1);
        c->coverage[i] = m.opacity * c->coverage[i];
        if (lit) {
            c->specular[0][i] = m.specular[0];
            c->specular[1][i] = m.specular[1];
            c->specular[2][i] = m.specular[2];
        }
    }
}

void RaytraceImpl::ShadeAmbient(RenderingContext* c, int worker, int depth) {
    const int pass = currentSettings.passKind;
    const float k = currentSettings.lightFactors.ambient;
    const bool skyColour = currentSettings.lightFactors.useSkyColorForAmbient;
    auto sky = [&](int i, float out[3]) {
        if (skyColour) {
            SampleBackground(out, Vec3{c->normal[0][i], c->normal[1][i], c->normal[2][i]}, false);
        } else {
            out[0] = kSkyAmbient[0];
            out[1] = kSkyAmbient[1];
            out[2] = kSkyAmbient[2];
        }
    };
    const bool fullPass = pass == PassFullShading || pass == PassAntialias;
    const bool lightMaps = useLightMap.load();

    if (fullPass && depth <= 1 && useAO.load() && !lightMaps) {
        PooledContext a(contextPools[worker]);
        std::fill_n(a->weight, kLanes, 0.5f);
        static_assert(LaneTurns::kLanes == kLanes);
        LaneTurns turns;
        turns.Prepare(c->normal[0], c->normal[1], c->normal[2], c->geomID);
        for (const Vec3& h : hemisphereDirections) {
            turns.Turn(h, a->dir[0], a->dir[1], a->dir[2]);
            int i = 0;
#if defined(__SSE2__)
            const __m128 one = _mm_set1_ps(1.0f);
            for (; i < kLanes; i += 4) {
                const __m128i hit = _mm_cmpgt_epi32(
                    _mm_load_si128(reinterpret_cast<const __m128i*>(c->geomID + i)), _mm_set1_epi32(-1));
                _mm_store_si128(reinterpret_cast<__m128i*>(a->geomID + i),
                                _mm_xor_si128(hit, _mm_set1_epi32(-1)));  // 0 or -1
                _mm_store_ps(a->colour[0] + i, one);
                _mm_store_ps(a->colour[1] + i, one);
                _mm_store_ps(a->colour[2] + i, one);
            }
#endif
            for (; i < kLanes; ++i) {
                a->geomID[i] = c->geomID[i] >= 0 ? 0 : -1;
                a->colour[0][i] = a->colour[1][i] = a->colour[2][i] = 1.0f;
            }
            OccludedTile(c->hit[0], c->hit[1], c->hit[2], a->dir[0], a->dir[1], a->dir[2], a->geomID,
                         a->colour[0], a->colour[1], a->colour[2], 20.0f);
            i = 0;
#if defined(__SSE2__)
            // A lane that light reaches gains its share, with the operations of the loop below.
            const __m128 share = _mm_set1_ps(128.0f);
            for (; i < kLanes; i += 4) {
                const __m128 open = _mm_castsi128_ps(_mm_cmpeq_epi32(
                    _mm_load_si128(reinterpret_cast<const __m128i*>(a->geomID + i)), _mm_setzero_si128()));
                const __m128 w = _mm_load_ps(a->weight + i);
                const __m128 more = _mm_add_ps(w, _mm_div_ps(_mm_load_ps(a->colour[0] + i), share));
                _mm_store_ps(a->weight + i, _mm_or_ps(_mm_and_ps(open, more), _mm_andnot_ps(open, w)));
            }
#endif
            for (; i < kLanes; ++i)
                if (a->geomID[i] == 0)
                    a->weight[i] += a->colour[0][i] / 128.0f;
        }
        for (int i = 0; i < kLanes; ++i) {
            if (c->geomID[i] < 0)
                continue;
            float s[3];
            sky(i, s);
            const float f = c->weight[i] * 0.5f * c->coverage[i] * a->weight[i];
            for (int ch = 0; ch < 3; ++ch)
                c->colour[ch][i] += c->surface[ch][i] * s[ch] * k * f;
        }
        return;
    }

    if (fullPass && lightMaps) {
        for (int i = 0; i < kLanes; ++i) {
            if (c->geomID[i] < 0)
                continue;
            if (scene.meshes[c->geomID[i]]->HasLightMap()) {
                const float f = c->weight[i] * c->coverage[i] * k;
                for (int ch = 0; ch < 3; ++ch)
                    c->colour[ch][i] += c->surface[ch][i] * c->lightMapColour[ch][i] * f;
            } else {
                float s[3];
                sky(i, s);
                const float f = c->weight[i] * 0.5f * c->coverage[i];
                for (int ch = 0; ch < 3; ++ch)
                    c->colour[ch][i] += c->surface[ch][i] * s[ch] * k * f;
            }
        }
        return;
    }

    const float strength = pass == PassFlatAmbient ? 0.8f : 0.5f;
#if defined(__SSE2__)
    if (pass == PassFlatAmbient) {
        // The loop below with a white sky (a factor of 1 changes nothing), four lanes at a time; a
        // missing lane keeps its colour.
        const __m128 k = _mm_set1_ps(strength);
        for (int i = 0; i < kLanes; i += 4) {
            const __m128 hit = _mm_castsi128_ps(_mm_cmpgt_epi32(
                _mm_load_si128(reinterpret_cast<const __m128i*>(c->geomID + i)), _mm_set1_epi32(-1)));
            const __m128 f =
                _mm_mul_ps(_mm_mul_ps(_mm_load_ps(c->weight + i), k), _mm_load_ps(c->coverage + i));
            for (int ch = 0; ch < 3; ++ch) {
                const __m128 old = _mm_load_ps(c->colour[ch] + i);
                const __m128 lit = _mm_add_ps(old, _mm_mul_ps(_mm_load_ps(c->surface[ch] + i), f));
                _mm_store_ps(c->colour[ch] + i, _mm_or_ps(_mm_and_ps(hit, lit), _mm_andnot_ps(hit, old)));
            }
        }
        return;
    }
#endif
    for (int i = 0; i < kLanes; ++i) {
        if (c->geomID[i] < 0)
            continue;
        float s[3] = {1.0f, 1.0f, 1.0f};
        if (pass != PassFlatAmbient)
            sky(i, s);
        const float f = c->weight[i] * strength * c->coverage[i];
        for (int ch = 0; ch < 3; ++ch)
            c->colour[ch][i] += c->surface[ch][i] * s[ch] * f;
    }
}

void RaytraceImpl::ShadeDirect(RenderingContext* c) {
    const LightFactors& factors = currentSettings.lightFactors;
    const size_t lightCount = currentSettings.passKind == PassDirectLight
                                  ? std::min<size_t>(1, scene.lights.size())
                                  : scene.lights.size();
    const float* const normal[3] = {c->normal[0], c->normal[1], c->normal[2]};
    const float* const hit[3] = {c->hit[0], c->hit[1], c->hit[2]};
    float* const lightVec[3] = {c->lightVec[0], c->lightVec[1], c->lightVec[2]};

    for (size_t li = 0; li < lightCount; ++li) {
        const Light& light = scene.lights[li];
        const bool point = light.type == LightTypeOmni || light.type == LightTypeSpot;
        float lc[3];
        const float factor = point ? factors.point : factors.sun;
        for (int ch = 0; ch < 3; ++ch)
            lc[ch] = light.colour[ch] * factor;
        if (!(lc[0] > 0.0f || lc[1] > 0.0f || lc[2] > 0.0f))
            continue;
        for (int i = 0; i < kLanes; ++i) {
            c->lightLanes[i] = c->geomID[i] >= 0 ? 0 : -1;
            c->spotFactor[i] = 1.0f;
        }
        const Vec3 position{light.position[0], light.position[1], light.position[2]};

        if (light.type == LightTypeOmni) {
            vpCastShadowRays(light.position, c->viewCos, normal, hit, c->lightLanes, c->lightCos, lightVec,
                             kLanes);
            for (int i = 0; i < kLanes; ++i) {
                if (c->lightLanes[i] < 0)
                    continue;
                const float d2 = c->lightVec[0][i] * c->lightVec[0][i] +
                                 c->lightVec[1][i] * c->lightVec[1][i] +
                                 c->lightVec[2][i] * c->lightVec[2][i];
                c->invDist2[i] = 1.0f / d2;
                if (AllBelow(lc, c->lightCos[i] / (d2 * std::sqrt(d2)) * c->weight[i], kMinLight))
                    c->lightLanes[i] = -1;
            }
        } else if (light.type == LightTypeSpot) {
            Vec3 axis{light.direction[0], light.direction[1], light.direction[2]};
            const float axisLength = Length(axis);
            if (!(axisLength > 0.0f) || !std::isfinite(axisLength))
                continue;  // a spot without a direction lights nothing
            axis = axis * (1.0f / axisLength);
            const float width = light.cosInner - light.cosOuter;
            for (int i = 0; i < kLanes; ++i) {
                if (c->lightLanes[i] < 0)
                    continue;
                const float vx = c->hit[0][i] - position.x, vy = c->hit[1][i] - position.y,
                            vz = c->hit[2][i] - position.z;
                c->lightVec[0][i] = vx;
                c->lightVec[1][i] = vy;
                c->lightVec[2][i] = vz;
                const float d2 = vx * vx + vy * vy + vz * vz;
                const float dist = std::sqrt(d2);
                const float cosL = -(vx * c->normal[0][i] + vy * c->normal[1][i] + vz * c->normal[2][i]);
                c->lightCos[i] = cosL;
                c->invDist2[i] = 1.0f / d2;
                const float cosAxis = (vx * axis.x + vy * axis.y + vz * axis.z) / dist;
                if (!(cosL > 0.0f) || AllBelow(lc, cosL / (d2 * dist), kMinLight) ||
                    !(cosAxis >= light.cosOuter)) {
                    c->lightLanes[i] = -1;
                    continue;
                }
                if (cosAxis < light.cosInner && width > 0.01f) {
                    const float x = (cosAxis - light.cosOuter) / width;
                    c->spotFactor[i] = x * x * (3.0f - 2.0f * x);
                }
            }
        } else {
            Vec3 d{light.direction[0], light.direction[1], light.direction[2]};
            const float l = Length(d);
            if (!(l > 0.0f) || !std::isfinite(l))
                continue;
            d = d * (1.0f / l);
            for (int i = 0; i < kLanes; ++i) {
                if (c->lightLanes[i] < 0)
                    continue;
                c->lightVec[0][i] = -d.x;
                c->lightVec[1][i] = -d.y;
                c->lightVec[2][i] = -d.z;
                const float cosL = -(c->normal[0][i] * d.x + c->normal[1][i] * d.y + c->normal[2][i] * d.z);
                c->lightCos[i] = cosL;
                if (!(cosL > 0.0f))
                    c->lightLanes[i] = -1;
            }
        }
        if (!AnyActiveLane(c->lightLanes, kLanes))
            continue;

        for (int ch = 0; ch < 3; ++ch)
            std::fill_n(c->lightColour[ch], kLanes, lc[ch]);
        if (point)
            OccludedTileFromPoint(position, c->lightVec[0], c->lightVec[1], c->lightVec[2], c->lightLanes,
                                  c->lightColour[0], c->lightColour[1], c->lightColour[2]);
        else
            OccludedTile(c->hit[0], c->hit[1], c->hit[2], c->lightVec[0], c->lightVec[1], c->lightVec[2],
                         c->lightLanes, c->lightColour[0], c->lightColour[1], c->lightColour[2], INFINITY);
        if (point)
            for (int ch = 0; ch < 3; ++ch)
                for (int i = 0; i < kLanes; ++i)
                    c->lightColour[ch][i] *= c->invDist2[i];

        // Diffuse. Point lights carry |v| in their cosine and so fall off as 1 / distance.
        bool anySpecular = false;
        for (int i = 0; i < kLanes; ++i) {
            c->specularLightLanes[i] = (c->lightLanes[i] >= 0 && c->specularLanes[i] >= 0) ? 0 : -1;
            anySpecular |= c->specularLightLanes[i] >= 0;
            if (c->lightLanes[i] < 0 || c->diffuseLanes[i] < 0)
                continue;
            const float f =
                c->weight[i] * c->lightCos[i] * c->spotFactor[i] * c->diffuseFactor[i] * c->coverage[i];
            for (int ch = 0; ch < 3; ++ch)
                c->colour[ch][i] += c->lightColour[ch][i] * c->surface[ch][i] * f;
        }
        if (!anySpecular)
            continue;

        // Specular: the light vector mirrored about the normal against the view direction.
        {
            const float* const lv[3] = {c->lightVec[0], c->lightVec[1], c->lightVec[2]};
            float* const r[3] = {c->reflectedLight[0], c->reflectedLight[1], c->reflectedLight[2]};
            vpReflectRays(lv, c->specularLightLanes, normal, r, kLanes);
            NormalizeVectorsMasked(c->reflectedLight[0], c->reflectedLight[1], c->reflectedLight[2],
                                   c->specularLightLanes, kLanes);
        }
        for (int i = 0; i < kLanes; ++i) {
            if (c->specularLightLanes[i] < 0)
                continue;
            const float cosR = c->reflectedLight[0][i] * c->dir[0][i] +
                               c->reflectedLight[1][i] * c->dir[1][i] +
                               c->reflectedLight[2][i] * c->dir[2][i];
            float f;
            if (!point) {
                if (!(cosR > 0.0f))
                    continue;
                f = float(std::pow(double(cosR), double(c->specularFactor[i]))) * c->weight[i] *
                    c->spotFactor[i] * c->coverage[i];
            } else {
                if (!(cosR < 0.0f))
                    continue;
                const float dist = std::sqrt(1.0f / c->invDist2[i]);
                f = float(std::pow(double(-cosR), double(c->specularFactor[i]))) * dist * c->weight[i] *
                    c->spotFactor[i] * c->coverage[i];
            }
            for (int ch = 0; ch < 3; ++ch)
                c->colour[ch][i] += c->lightColour[ch][i] * c->specular[ch][i] * f;
        }
    }
}

void RaytraceImpl::ShadeLEMLights(RenderingContext* c) {
    if (!useLEM.load())
        return;
    const size_t lightCount = currentSettings.passKind == PassDirectLight
                                  ? std::min<size_t>(1, scene.lemLights.size())
                                  : scene.lemLights.size();
    const float factor = currentSettings.lightFactors.lem;
    const float* const normal[3] = {c->normal[0], c->normal[1], c->normal[2]};
    const float* const hit[3] = {c->hit[0], c->hit[1], c->hit[2]};
    float* const lightVec[3] = {c->lightVec[0], c->lightVec[1], c->lightVec[2]};

    for (size_t li = 0; li < lightCount; ++li) {
        const LEMLight& light = scene.lemLights[li];
        const int n = int(std::min<size_t>(light.samplePoints.size() / 3, 64));
        if (n == 0)
            continue;
        float lc[3];
        for (int ch = 0; ch < 3; ++ch)
            lc[ch] = light.power[ch] / float(n) * factor;
        if (!(lc[0] > 0.0f || lc[1] > 0.0f || lc[2] > 0.0f))
            continue;
        const float limit = kMinLight / float(n);
        for (int s = 0; s < n; ++s) {
            const float* p = &light.samplePoints[3 * size_t(s)];
            const float* sn = &light.sampleNormals[3 * size_t(s)];
            for (int i = 0; i < kLanes; ++i)
                c->lightLanes[i] = c->geomID[i] >= 0 ? 0 : -1;
            vpCastShadowRays(p, c->viewCos, normal, hit, c->lightLanes, c->lightCos, lightVec, kLanes);
            bool any = false;
            for (int i = 0; i < kLanes; ++i) {
                if (c->lightLanes[i] < 0)
                    continue;
                const float vx = c->lightVec[0][i], vy = c->lightVec[1][i], vz = c->lightVec[2][i];
                const float d2 = vx * vx + vy * vy + vz * vz;
                const float emit = sn[0] * vx + sn[1] * vy + sn[2] * vz;
                c->invDist2[i] = 1.0f / d2;
                c->scratch[i] = emit;
                if (!(emit > 0.0f) || AllBelow(lc, emit * c->lightCos[i] / (d2 * d2) * c->weight[i], limit)) {
                    c->lightLanes[i] = -1;
                    continue;
                }
                any = true;
            }
            if (!any)
                continue;
            for (int ch = 0; ch < 3; ++ch)
                std::fill_n(c->lightColour[ch], kLanes, lc[ch]);
            OccludedTileFromPoint(Vec3{p[0], p[1], p[2]}, c->lightVec[0], c->lightVec[1], c->lightVec[2],
                                  c->lightLanes, c->lightColour[0], c->lightColour[1], c->lightColour[2]);
            for (int i = 0; i < kLanes; ++i) {
                if (c->lightLanes[i] < 0 || c->diffuseLanes[i] < 0)
                    continue;
                const float f = c->invDist2[i] * c->invDist2[i] * c->lightCos[i] * c->scratch[i] *
                                c->weight[i] * c->diffuseFactor[i] * c->coverage[i];
                for (int ch = 0; ch < 3; ++ch)
                    c->colour[ch][i] += c->lightColour[ch][i] * c->surface[ch][i] * f;
            }
        }
    }
}

void RaytraceImpl::ShadeGlossyReflection(RenderingContext* c, int worker, int depth, int tileX, int tileY) {
    (void)depth;  // glossy rays always continue at a fixed depth, as mirrors
    SFMT_T& generator = workerSfmt[worker];
    if (generator.idx < 0)
        sfmt_init_gen_rand(&generator, TileSeed(frameSeed, tileX, tileY, currentFrame == &antialiasFrame));
    PooledContext g(contextPools[worker]);
    const int coneCount = int(coneDirections.size());

    for (int round = 0; round < kGlossyRounds; ++round) {
        std::fill_n(g->t, kLanes, 0.0f);
        std::fill_n(g->geomID, kLanes, -1);
        std::copy_n(c->weight, kLanes, g->weight);
        std::copy_n(c->pathLength, kLanes, g->pathLength);
        const double u = sfmt_genrand_real3(&generator);
        const int base = int(u * kConeWindowStarts);
        bool any = false;
        for (int i = 0; i < kLanes; ++i) {
            const int s = c->reflectionLanes[i];
            Vec3 d;
            if (s == 1 && round == 0) {
                d = Vec3{c->dir[0][i], c->dir[1][i], c->dir[2][i]};
            } else if (s > 1 && round <= s - 2 && base + i < coneCount) {
                g->weight[i] = c->weight[i] / float(s - 1);
                d = RotateFromZ(coneDirections[base + i], Vec3{c->dir[0][i], c->dir[1][i], c->dir[2][i]});
                const float l = Length(d);
                d = l > 0.0f ? d * (1.0f / l) : Vec3{0.0f, 0.0f, 1.0f};
            } else {
                continue;
            }
            g->dir[0][i] = d.x;
            g->dir[1][i] = d.y;
            g->dir[2][i] = d.z;
            g->geomID[i] = 0;
            g->t[i] = INFINITY;
            any = true;
        }
        if (!any)
            break;
        std::fill_n(&g->colour[0][0], 3 * kLanes, 0.0f);
        std::fill_n(g->enteredIndex, kLanes, 1.0f);
        IntersectTile(c->hit[0], c->hit[1], c->hit[2], g->dir[0], g->dir[1], g->dir[2], g->t, g->hit[0],
                      g->hit[1], g->hit[2], g->baryU, g->baryV, -0.1f, g->geomID, g->primID);
        RenderBlock(g.get(), worker, kGlossyDepth, tileX, tileY, false);
        for (int i = 0; i < kLanes; ++i)
            if (c->reflectionLanes[i] > 0)
                for (int ch = 0; ch < 3; ++ch)
                    c->colour[ch][i] += g->colour[ch][i];
    }
}
