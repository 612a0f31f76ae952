// Shading of one tile, read as its stages: take the hits, interpolate their normals, evaluate the
// surfaces, light them (ambient, direct, light-emitting meshes), then look through what lets light
// pass and follow what reflects. The lighting stages live in their own files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "base/Check.h"
#include "render/RaytraceImpl.h"
#include "render/RenderingContext.h"
#include "render/SamplingTables.h"
#include "render/ShadingSupport.h"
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
const float kNoCorner[3] = {};                                   // the corners of an inactive lane

uint32_t TileSeed(uint32_t frameSeed, int tileX, int tileY, bool supersampled) {
    uint32_t h = frameSeed ^ (supersampled ? 0x85EBCA6Bu : 0u);
    h ^= uint32_t(tileX) * 0x9E3779B1u;
    h = (h ^ (h >> 16)) * 0x7FEB352Du;
    h ^= uint32_t(tileY) * 0xC2B2AE35u;
    h = (h ^ (h >> 15)) * 0x846CA68Bu;
    return h ^ (h >> 16);
}

// What TakeHits found: whether some lane hit, and the mesh of every hit when they all lie on one.
struct TileHits {
    bool any = false;
    int onlyMesh = -1;  // its geometry ID; -1 when the hits lie on several meshes (or none)
};

// Misses gather the background, four lanes at a time; hits add their distance to the path and
// start loading what the stages after read of their triangle: its material word (unless its mesh
// has one word for all, or gives each triangle a slot among its words, when the slot's byte is
// loaded instead) and, when the stages after read the corner normals, its corner indices. Each
// newly hit triangle costs cache misses on those; their loads are started for all lanes before any
// background lookup, so that they overlap with each other and with the lookups of the missing lanes.
template <class Background>
TileHits TakeHits(RenderingContext& c, const Scene& scene, bool cornersNeeded, Background&& background) {
    int escapedLanes[kLanes / 4];
    int hitLanes = 0;  // one bit per four-lane group with a hit
    int only = -1;
    bool oneMesh = true;
#if defined(__SSE2__)
    // Four lanes at a time with the operations of the loop below; the mesh test compares every
    // hit with the first one's geometry ID.
    for (int first = 0; first < kLanes; first += 4) {
        const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(c.geomID + first));
        const __m128i hitBits = _mm_cmpgt_epi32(g, _mm_set1_epi32(-1));
        const __m128 hit = _mm_castsi128_ps(hitBits), t = _mm_load_ps(c.t + first);
        escapedLanes[first / 4] = _mm_movemask_ps(_mm_andnot_ps(hit, _mm_cmpgt_ps(t, _mm_setzero_ps())));
        const int hits = _mm_movemask_ps(hit);
        if (hits == 0)
            continue;
        hitLanes |= 1 << (first / 4);
        const __m128 path = _mm_load_ps(c.pathLength + first);
        _mm_store_ps(c.pathLength + first,
                     _mm_or_ps(_mm_and_ps(hit, _mm_add_ps(path, t)), _mm_andnot_ps(hit, path)));
        if (only < 0)
            only = c.geomID[first + __builtin_ctz(unsigned(hits))];
        oneMesh = oneMesh && (_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(
                                  hitBits, _mm_xor_si128(_mm_cmpeq_epi32(g, _mm_set1_epi32(only)),
                                                         _mm_set1_epi32(-1))))) == 0);
    }
#else
    for (int first = 0; first < kLanes; first += 4) {
        escapedLanes[first / 4] = 0;
        for (int k = 0; k < 4; ++k) {
            const int i = first + k, g = c.geomID[i];
            if (g < 0) {
                escapedLanes[first / 4] |= c.t[i] > 0.0f ? 1 << k : 0;
                continue;
            }
            c.pathLength[i] += c.t[i];
            hitLanes |= 1 << (first / 4);
            only = only < 0 ? g : only;
            oneMesh = oneMesh && g == only;
        }
    }
#endif
    const TileHits result{hitLanes != 0, oneMesh ? only : -1};
    const Mesh* mesh = result.onlyMesh >= 0 ? &HitMesh(scene, result.onlyMesh) : nullptr;
    if (mesh && !cornersNeeded && !mesh->materialSlots.empty()) {
        // The first preview on one mesh of slots: each lane's slot, a missed lane's at the first
        // triangle (a miss leaves whatever primID the lane had), as the shading reads them.
        const uint8_t* slots = mesh->materialSlots.data();
        for (int i = 0; i < kLanes; ++i)
            __builtin_prefetch(slots + (c.geomID[i] >= 0 ? c.primID[i] : 0));
    } else if (result.any && !(mesh && !cornersNeeded && mesh->oneMaterialWord)) {
        // Lane by lane; a lane that hit the triangle of the lane before starts no load.
        int lastGeomID = -1, lastPrim = -1;
        bool slotOnly = false, wordsNeeded = false;  // for the last hit's mesh
        for (int i = 0; i < kLanes; ++i) {
            const int g = c.geomID[i];
            if (g < 0)
                continue;
            if (g != lastGeomID) {
                mesh = &HitMesh(scene, g);
                slotOnly = !cornersNeeded && !mesh->materialSlots.empty();
                wordsNeeded = !mesh->oneMaterialWord;
                lastGeomID = g, lastPrim = -1;
            }
            const int prim = c.primID[i];
            if (prim == lastPrim)
                continue;
            lastPrim = prim;
            if (cornersNeeded)
                __builtin_prefetch(&mesh->indices[3 * size_t(prim)]);
            if (slotOnly)
                __builtin_prefetch(&mesh->materialSlots[size_t(prim)]);
            else if (wordsNeeded)
                __builtin_prefetch(&mesh->triangleMaterials[size_t(prim)]);
        }
    }
    for (int first = 0; first < kLanes; first += 4)
        if (escapedLanes[first / 4])
            background(first, escapedLanes[first / 4]);
    return result;
}

// The corner normals of every lane's triangle (turned ones for billboards), their loads started.
void GatherCornerNormals(const RenderingContext& c, const Scene& scene, const float* corners[3][kLanes]) {
    int lastGeomID = -1;
    VertexAttribute normals;
    const Mesh* mesh = nullptr;
    for (int i = 0; i < kLanes; ++i) {
        const int g = c.geomID[i];
        if (g < 0) {
            corners[0][i] = corners[1][i] = corners[2][i] = kNoCorner;  // read, never used
            continue;
        }
        if (g != lastGeomID) {
            mesh = &HitMesh(scene, g);
            normals = mesh->Normals();
            lastGeomID = g;
        }
        const int* tri = HitTriangle(*mesh, c.primID[i]);
        for (int k = 0; k < 3; ++k) {
            corners[k][i] = VertexEntry(normals, tri[k]);
            __builtin_prefetch(corners[k][i]);
        }
    }
}

// Shading normals: the barycentric mix of the corner normals, normalised.
void InterpolateNormals(RenderingContext& c, const Scene& scene) {
    const float* corners[3][kLanes];
    GatherCornerNormals(c, scene, corners);
    int first = 0;
#if defined(__SSE2__)
    // Four lanes at a time with the operations of the loop below; an inactive lane keeps its
    // normal.
    const __m128 one = _mm_set1_ps(1.0f);
    for (; first < kLanes; first += 4) {
        const __m128 hit = _mm_castsi128_ps(_mm_cmpgt_epi32(
            _mm_load_si128(reinterpret_cast<const __m128i*>(c.geomID + first)), _mm_set1_epi32(-1)));
        if (_mm_movemask_ps(hit) == 0)
            continue;
        const __m128 u = _mm_load_ps(c.baryU + first), v = _mm_load_ps(c.baryV + first);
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
        float* const out[3] = {c.normal[0] + first, c.normal[1] + first, c.normal[2] + first};
        const __m128 mixed[3] = {mix(0), mix(1), mix(2)};
        for (int k = 0; k < 3; ++k)
            _mm_store_ps(out[k],
                         _mm_or_ps(_mm_and_ps(hit, mixed[k]), _mm_andnot_ps(hit, _mm_load_ps(out[k]))));
    }
#endif
    for (int i = first; i < kLanes; ++i) {
        if (c.geomID[i] < 0)
            continue;
        const float u = c.baryU[i], v = c.baryV[i], w = 1.0f - u - v;
        const float *a = corners[0][i], *b = corners[1][i], *n2 = corners[2][i];
        for (int k = 0; k < 3; ++k)
            c.normal[k][i] = w * a[k] + u * b[k] + v * n2[k];
    }
    NormalizeVectorsMasked(c.normal[0], c.normal[1], c.normal[2], c.geomID, kLanes);
}

// The material word of a hit triangle, from its slot where the mesh has them.
int HitMaterialWord(const Mesh& mesh, int prim) {
    LR_DCHECK(prim >= 0 && size_t(prim) < mesh.triangleMaterials.size(),
              "hit triangle without a material word");
    if (mesh.materialSlots.empty())
        return mesh.triangleMaterials[size_t(prim)];
    return mesh.materialPalette[mesh.materialSlots[size_t(prim)]];
}

// The material of a triangle's word when it is plain: one material on both sides, untextured and
// opaque, so that neither the side seen nor anything behind it changes the lane; else null.
inline const Material* PlainMaterial(const Scene& scene, int word) {
    const Material& m = MaterialAt(scene.materials, word & 0xFFFF);
    const bool textured = m.hasTexture && !m.texture.levels.empty();
    return (word & 0xFFFF) == ((word >> 16) & 0xFFFF) && !textured && !(m.opacity < 0.99f) ? &m : nullptr;
}

#if defined(__SSE2__)
// The lanes of a tile whose hits all lie on one mesh with material slots, lit as the lane loop of
// ShadePlainSides lights them, four at a time and without a branch per lane: each slot the tile
// hits is looked up once. True when some lane is left for the later stages.
bool ShadePlainSlots(RenderingContext& c, const Scene& scene, const Mesh& mesh) {
    alignas(16) int slot[kLanes];
    uint64_t seen[Mesh::kMaxPaletteWords / 64] = {};
    for (int i = 0; i < kLanes; ++i) {
        // A missed lane reads the first triangle's slot, so that every lane's slot is looked up.
        const int prim = c.geomID[i] >= 0 ? c.primID[i] : 0;
        LR_DCHECK(prim >= 0 && size_t(prim) < mesh.materialSlots.size(), "hit triangle without a slot");
        const int s = mesh.materialSlots[size_t(prim)];
        slot[i] = s;
        seen[s >> 6] |= uint64_t(1) << (s & 63);
    }
    // Per slot seen: the plain material's colour and opacity, and all bits in lit when it is plain.
    struct Entry {
        float diffuse[3];
        float opacity;
        int lit;
    };
    Entry entries[Mesh::kMaxPaletteWords];
    for (size_t w = 0; w < std::size(seen); ++w)
        for (uint64_t bits = seen[w]; bits; bits &= bits - 1) {
            const size_t s = 64 * w + size_t(__builtin_ctzll(bits));
            const Material* plain = PlainMaterial(scene, mesh.materialPalette[s]);
            entries[s] =
                plain ? Entry{{plain->diffuse[0], plain->diffuse[1], plain->diffuse[2]}, plain->opacity, -1}
                      : Entry{{0.0f, 0.0f, 0.0f}, 0.0f, 0};
        }
    const __m128 share = _mm_set1_ps(kFlatAmbientShare);
    int left = 0;
    for (int i = 0; i < kLanes; i += 4) {
        const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(c.geomID + i));
        const __m128i hit = _mm_cmpgt_epi32(g, _mm_set1_epi32(-1));
        if (_mm_movemask_epi8(hit) == 0)
            continue;
        const Entry* e[4] = {&entries[slot[i]], &entries[slot[i + 1]], &entries[slot[i + 2]],
                             &entries[slot[i + 3]]};
        const __m128i litBits =
            _mm_and_si128(hit, _mm_setr_epi32(e[0]->lit, e[1]->lit, e[2]->lit, e[3]->lit));
        const __m128 lit = _mm_castsi128_ps(litBits);
        left |= _mm_movemask_epi8(_mm_andnot_si128(litBits, hit));
        const __m128 opacity = _mm_setr_ps(e[0]->opacity, e[1]->opacity, e[2]->opacity, e[3]->opacity);
        const __m128 f = _mm_mul_ps(_mm_mul_ps(_mm_load_ps(c.weight + i), share), opacity);
        for (int ch = 0; ch < 3; ++ch) {
            const __m128 diffuse =
                _mm_setr_ps(e[0]->diffuse[ch], e[1]->diffuse[ch], e[2]->diffuse[ch], e[3]->diffuse[ch]);
            const __m128 old = _mm_load_ps(c.colour[ch] + i);
            const __m128 added = _mm_add_ps(old, _mm_mul_ps(diffuse, f));
            _mm_store_ps(c.colour[ch] + i, _mm_or_ps(_mm_and_ps(lit, added), _mm_andnot_ps(lit, old)));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(c.geomID + i), _mm_or_si128(g, litBits));  // -1 when lit
    }
    return left != 0;
}
#endif

// The first preview lights a lane by its material alone (a flat white ambient share), and the side
// the lane sees only picks that material. A lane whose triangle shows a plain material is lit here
// as the ambient stage would light it, with no normal and no surface evaluation, and leaves the
// active lanes. onlyMesh names the mesh of every hit when they all lie on one (else -1). True when
// some lane is left for the later stages.
bool ShadePlainSides(RenderingContext& c, const Scene& scene, int onlyMesh) {
#if defined(__SSE2__)
    // The usual tile: every hit on one mesh whose triangles share one word, or have slots among
    // its words. Its lanes are lit four at a time, with the operations of the loop below.
    const Mesh* only = onlyMesh >= 0 ? &HitMesh(scene, onlyMesh) : nullptr;
    if (only && !only->materialSlots.empty())
        return ShadePlainSlots(c, scene, *only);
    if (only && only->oneMaterialWord) {
        const Material* plain = PlainMaterial(scene, only->triangleMaterials[0]);
        if (!plain)
            return true;
        const __m128 share = _mm_set1_ps(kFlatAmbientShare), opacity = _mm_set1_ps(plain->opacity);
        const __m128 diffuse[3] = {_mm_set1_ps(plain->diffuse[0]), _mm_set1_ps(plain->diffuse[1]),
                                   _mm_set1_ps(plain->diffuse[2])};
        for (int i = 0; i < kLanes; i += 4) {
            const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(c.geomID + i));
            const __m128i hitBits = _mm_cmpgt_epi32(g, _mm_set1_epi32(-1));
            const __m128 hit = _mm_castsi128_ps(hitBits);
            if (_mm_movemask_ps(hit) == 0)
                continue;
            const __m128 f = _mm_mul_ps(_mm_mul_ps(_mm_load_ps(c.weight + i), share), opacity);
            for (int ch = 0; ch < 3; ++ch) {
                const __m128 old = _mm_load_ps(c.colour[ch] + i);
                const __m128 lit = _mm_add_ps(old, _mm_mul_ps(diffuse[ch], f));
                _mm_store_ps(c.colour[ch] + i, _mm_or_ps(_mm_and_ps(hit, lit), _mm_andnot_ps(hit, old)));
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(c.geomID + i), _mm_or_si128(g, hitBits));  // -1
        }
        return false;
    }
#else
    (void)onlyMesh;  // the lane loop below serves every tile
#endif
    bool left = false;
    int lastGeomID = -1, lastPrim = -1;
    const Mesh* mesh = nullptr;       // of the last lane
    bool oneWord = false;             // its triangles share one material word
    bool anyWord = false;             // lastWord is set
    int lastWord = 0;                 // of the last triangle
    const Material* plain = nullptr;  // of lastWord; null when it is not plain
    for (int i = 0; i < kLanes; ++i) {
        const int g = c.geomID[i];
        if (g < 0)
            continue;
        const int prim = c.primID[i];
        if (g != lastGeomID || (prim != lastPrim && !oneWord)) {
            if (g != lastGeomID) {
                mesh = &HitMesh(scene, g);
                oneWord = mesh->oneMaterialWord;
            }
            lastGeomID = g, lastPrim = prim;
            const int word = HitMaterialWord(*mesh, oneWord ? 0 : prim);
            if (!anyWord || word != lastWord)
                plain = PlainMaterial(scene, word);
            anyWord = true, lastWord = word;
        }
        if (!plain) {
            left = true;
            continue;
        }
        // The surface's colour and coverage (its opacity) as the evaluation gives them, in the
        // ambient stage's order of operations.
        const float f = c.weight[i] * kFlatAmbientShare * plain->opacity;
        for (int ch = 0; ch < 3; ++ch)
            c.colour[ch][i] += plain->diffuse[ch] * f;
        c.geomID[i] = -1;
    }
    return left;
}

// Unit view directions, the cosine between view and normal, and every lighting lane off.
void PrepareLanes(RenderingContext& c, int pass) {
    NormalizeVectorsMasked(c.dir[0], c.dir[1], c.dir[2], c.geomID, kLanes);
    const float* const d[3] = {c.dir[0], c.dir[1], c.dir[2]};
    const float* const n[3] = {c.normal[0], c.normal[1], c.normal[2]};
    vpDotMasked3f(d, n, c.geomID, c.viewCos, kLanes);
    if (pass != PassFlatAmbient) {
        std::fill_n(c.diffuseLanes, kLanes, -1);
        std::fill_n(c.specularLanes, kLanes, -1);
        std::fill_n(c.reflectionLanes, kLanes, -1);
    }
    std::fill_n(c.transparencyLanes, kLanes, -1);
}

bool AnyTransparent(const RenderingContext& c) {
    bool any = false;
    for (int i = 0; i < kLanes; ++i)
        any |= c.transparencyLanes[i] > 0;
    return any;
}

// The rays behind every lane that lets light through into n: refracted (kind 1) or straight on
// (kind 2), from just behind the hit. Lanes that pass nothing, or reflect all (total internal
// reflection), stay inactive.
void SetUpTransmittedRays(const RenderingContext& c, RenderingContext& n) {
    std::fill_n(&n.colour[0][0], 3 * kLanes, 0.0f);
    std::fill_n(n.t, kLanes, 0.0f);
    std::copy_n(c.pathLength, kLanes, n.pathLength);
    for (int i = 0; i < kLanes; ++i) {
        const int kind = c.transparencyLanes[i];
        n.geomID[i] = kind > 0 ? 0 : -1;
        n.weight[i] = 0.0f;
        n.enteredIndex[i] = 1.0f;
        if (kind <= 0)
            continue;
        const float dx = c.dir[0][i], dy = c.dir[1][i], dz = c.dir[2][i];
        for (int k = 0; k < 3; ++k)
            n.origin[k][i] = c.hit[k][i] + 0.2f * c.dir[k][i];
        if (kind == 1) {
            const float nx = c.normal[0][i], ny = c.normal[1][i], nz = c.normal[2][i];
            const float cosI = -(dx * nx + dy * ny + dz * nz);
            const float eta = c.leftIndex[i] / c.enteredIndex[i];
            const float k = (1.0f - cosI * cosI) * eta * eta;
            if (!(k <= 0.99999f)) {  // total internal reflection (or a broken index)
                n.geomID[i] = -1;
                continue;
            }
            const float s = eta * cosI - std::sqrt(1.0f - k);
            n.dir[0][i] = eta * dx + s * nx;
            n.dir[1][i] = eta * dy + s * ny;
            n.dir[2][i] = eta * dz + s * nz;
        } else {
            n.dir[0][i] = dx;
            n.dir[1][i] = dy;
            n.dir[2][i] = dz;
        }
        n.enteredIndex[i] = c.enteredIndex[i];
        n.weight[i] = (1.0f - c.coverage[i]) * c.weight[i];
    }
    NormalizeVectorsMasked(n.dir[0], n.dir[1], n.dir[2], n.geomID, kLanes);
    for (int i = 0; i < kLanes; ++i)
        if (n.geomID[i] >= 0)
            n.t[i] = INFINITY;
}

void AddColour(RenderingContext& c, const RenderingContext& from) {
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < kLanes; ++i)
            c.colour[k][i] += from.colour[k][i];
}

// The most samples any lane's reflection asks for: 0 none, 1 a mirror, more a glossy reflection.
int ReflectionSamples(const RenderingContext& c) {
    bool anyReflective = false, glossyTile = false;
    for (int i = 0; i < kLanes; ++i) {
        anyReflective |= c.reflectionLanes[i] > 0;
        glossyTile |= c.reflectionLanes[i] > 1;
    }
    return glossyTile ? 2 : anyReflective ? 1 : 0;
}

// Turns the reflecting lanes' rays about their normals, weighs them by the reflection, and drops
// every other lane. A faint mirror lane still traces, but adds no background when it escapes: it is
// marked in scratch.
void SetUpReflectedRays(RenderingContext& c) {
    const float* const d[3] = {c.dir[0], c.dir[1], c.dir[2]};
    const float* const n[3] = {c.normal[0], c.normal[1], c.normal[2]};
    float* const r[3] = {c.dir[0], c.dir[1], c.dir[2]};
    vpReflectRays(d, c.reflectionLanes, n, r, kLanes);
    for (int i = 0; i < kLanes; ++i) {
        c.t[i] = 0.0f;
        if (c.reflectionLanes[i] > 0) {
            c.weight[i] *= c.reflection[i];
            c.scratch[i] = c.weight[i] < 0.02f ? 1.0f : 0.0f;
            c.t[i] = c.scratch[i] != 0.0f ? 0.0f : INFINITY;
        } else {
            c.geomID[i] = -1;  // only the reflection lanes take part in the reflected rays
        }
    }
}

// A faint mirror lane that escaped gathers no background.
void DarkenFaintEscapes(RenderingContext& c) {
    for (int i = 0; i < kLanes; ++i)
        if (c.geomID[i] < 0 && c.scratch[i] != 0.0f && c.reflectionLanes[i] > 0)
            c.t[i] = 0.0f;
}

// Round `round` of a glossy reflection into g: the mirror ray itself for single-sample lanes in the
// first round, else one cone direction about the mirror ray per lane from the window at `base`,
// each carrying its share of the lane's weight. True when some lane traces this round.
bool SetUpGlossyRays(const RenderingContext& c, RenderingContext& g, int round, int base,
                     const std::vector<Vec3>& coneDirections) {
    std::fill_n(g.t, kLanes, 0.0f);
    std::fill_n(g.geomID, kLanes, -1);
    std::copy_n(c.weight, kLanes, g.weight);
    std::copy_n(c.pathLength, kLanes, g.pathLength);
    const int coneCount = int(coneDirections.size());
    bool any = false;
    for (int i = 0; i < kLanes; ++i) {
        const int s = c.reflectionLanes[i];
        Vec3 d;
        if (s == 1 && round == 0) {
            d = Vec3{c.dir[0][i], c.dir[1][i], c.dir[2][i]};
        } else if (s > 1 && round <= s - 2 && base + i < coneCount) {
            g.weight[i] = c.weight[i] / float(s - 1);
            d = RotateFromZ(coneDirections[base + i], Vec3{c.dir[0][i], c.dir[1][i], c.dir[2][i]});
            const float l = Length(d);
            d = l > 0.0f ? d * (1.0f / l) : Vec3{0.0f, 0.0f, 1.0f};
        } else {
            continue;
        }
        g.dir[0][i] = d.x;
        g.dir[1][i] = d.y;
        g.dir[2][i] = d.z;
        g.geomID[i] = 0;
        g.t[i] = INFINITY;
        any = true;
    }
    return any;
}

}  // namespace

void RaytraceImpl::RenderBlock(RenderingContext* c, int worker, int depth, int tileX, int tileY,
                               bool glossy) {
    CountRenderBlockCall(worker);
    const int pass = currentSettings.passKind;
    const TileHits hits = TakeHits(*c, scene, pass != PassFlatAmbient,
                                   [&](int first, int lanes) { AccumulateBackground(c, first, lanes); });
    if (!hits.any)
        return;
    if (pass == PassFlatAmbient && !ShadePlainSides(*c, scene, hits.onlyMesh))
        return;
    InterpolateNormals(*c, scene);
    PrepareLanes(*c, pass);

    EvaluateSurfaces(c, glossy);
    ShadeAmbient(c, worker, depth);
    if (pass != PassFlatAmbient) {
        ShadeDirect(c);
        if (!(useLightMap.load() && scene.lightMapsIncludeLEM))
            ShadeLEMLights(c);
    }

    // The context's rays against the scene, from the given origins.
    const auto trace = [&](RenderingContext& r, const float(&origin)[3][kLanes]) {
        IntersectTile(origin[0], origin[1], origin[2], r.dir[0], r.dir[1], r.dir[2], r.t, r.hit[0], r.hit[1],
                      r.hit[2], r.baryU, r.baryV, -0.1f, r.geomID, r.primID);
    };

    // Transparency: one more level behind every lane that lets light through. In the preview passes
    // only the first transparent surface is looked through.
    if (AnyTransparent(*c)) {
        if (depth >= kMaxDepth)
            return;
        if (!((pass == PassFlatAmbient || pass == PassDirectLight) && depth > 0)) {
            PooledContext n(contextPools[worker]);
            SetUpTransmittedRays(*c, *n);
            trace(*n, n->origin);
            RenderBlock(n.get(), worker, depth + 1, tileX, tileY, glossy);
            AddColour(*c, *n);
        }
    }

    // Reflection.
    if (depth >= kMaxDepth || pass == PassFlatAmbient || pass == PassDirectLight)
        return;
    const int samples = ReflectionSamples(*c);
    if (samples == 0)
        return;
    SetUpReflectedRays(*c);
    if (samples > 1) {
        ShadeGlossyReflection(c, worker, depth + 1, tileX, tileY);
        return;
    }
    for (int k = 0; k < 3; ++k)
        std::copy_n(c->hit[k], kLanes, c->origin[k]);  // the trace writes the hits it starts from
    trace(*c, c->origin);
    DarkenFaintEscapes(*c);
    RenderBlock(c, worker, depth + 1, tileX, tileY, glossy);
}

void RaytraceImpl::ShadeGlossyReflection(RenderingContext* c, int worker, int depth, int tileX, int tileY) {
    (void)depth;  // glossy rays always continue at a fixed depth, as mirrors
    SFMT_T& generator = workerSfmt[worker];
    if (generator.idx < 0)
        sfmt_init_gen_rand(&generator, TileSeed(frameSeed, tileX, tileY, currentFrame == &antialiasFrame));
    PooledContext g(contextPools[worker]);
    for (int round = 0; round < kGlossyRounds; ++round) {
        const double u = sfmt_genrand_real3(&generator);
        if (!SetUpGlossyRays(*c, *g, round, int(u * kConeWindowStarts), coneDirections))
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
