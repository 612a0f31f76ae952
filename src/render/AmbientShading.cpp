// Ambient light of the hit lanes: occluded by the surroundings in the full passes, baked into the
// light maps when they are on, or a flat share of the sky (or white, in the first preview).

#include <algorithm>

#include "render/RaytraceImpl.h"
#include "render/RenderingContext.h"
#include "render/ShadingSupport.h"
#include "render/TileMath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kSkyAmbient[3] = {224.0f / 255.0f, 252.0f / 255.0f, 1.0f};

// One occlusion ray per hit lane, of unit colour; the query leaves geomID 0 where light comes
// through.
void ResetOcclusionLanes(const RenderingContext& c, RenderingContext& a) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i < kLanes; i += 4) {
        const __m128i hit = _mm_cmpgt_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(c.geomID + i)),
                                            _mm_set1_epi32(-1));
        _mm_store_si128(reinterpret_cast<__m128i*>(a.geomID + i),
                        _mm_xor_si128(hit, _mm_set1_epi32(-1)));  // 0 or -1
        _mm_store_ps(a.colour[0] + i, one);
        _mm_store_ps(a.colour[1] + i, one);
        _mm_store_ps(a.colour[2] + i, one);
    }
#endif
    for (; i < kLanes; ++i) {
        a.geomID[i] = c.geomID[i] >= 0 ? 0 : -1;
        a.colour[0][i] = a.colour[1][i] = a.colour[2][i] = 1.0f;
    }
}

// A lane that light reaches gains its share of the open sky.
void AddOpenShare(RenderingContext& a) {
    int i = 0;
#if defined(__SSE2__)
    // The operations of the loop below, four lanes at a time.
    const __m128 share = _mm_set1_ps(128.0f);
    for (; i < kLanes; i += 4) {
        const __m128 open = _mm_castsi128_ps(_mm_cmpeq_epi32(
            _mm_load_si128(reinterpret_cast<const __m128i*>(a.geomID + i)), _mm_setzero_si128()));
        const __m128 w = _mm_load_ps(a.weight + i);
        const __m128 more = _mm_add_ps(w, _mm_div_ps(_mm_load_ps(a.colour[0] + i), share));
        _mm_store_ps(a.weight + i, _mm_or_ps(_mm_and_ps(open, more), _mm_andnot_ps(open, w)));
    }
#endif
    for (; i < kLanes; ++i)
        if (a.geomID[i] == 0)
            a.weight[i] += a.colour[0][i] / 128.0f;
}

// The open share of every hit lane's hemisphere in a.weight: half to begin with, and 1/128 more for
// every hemisphere direction, turned about the lane's normal, along which nothing is met within
// 20 units. occluded(a) runs the query.
template <class Occluded>
void MeasureOpenness(const RenderingContext& c, RenderingContext& a, const std::vector<Vec3>& hemisphere,
                     Occluded&& occluded) {
    std::fill_n(a.weight, kLanes, 0.5f);
    static_assert(LaneTurns::kLanes == kLanes);
    LaneTurns turns;
    turns.Prepare(c.normal[0], c.normal[1], c.normal[2], c.geomID);
    for (const Vec3& h : hemisphere) {
        turns.Turn(h, a.dir[0], a.dir[1], a.dir[2]);
        ResetOcclusionLanes(c, a);
        occluded(a);
        AddOpenShare(a);
    }
}

// colour += surface x sky x k x (weight x 0.5 x coverage x open share).
template <class Sky>
void AddOccludedAmbient(RenderingContext& c, const float* open, float k, Sky&& sky) {
    for (int i = 0; i < kLanes; ++i) {
        if (c.geomID[i] < 0)
            continue;
        float s[3];
        sky(i, s);
        const float f = c.weight[i] * 0.5f * c.coverage[i] * open[i];
        for (int ch = 0; ch < 3; ++ch)
            c.colour[ch][i] += c.surface[ch][i] * s[ch] * k * f;
    }
}

// With light maps: the baked light where the mesh has a map, half the sky elsewhere.
template <class Sky>
void AddLightMapAmbient(RenderingContext& c, const Scene& scene, float k, Sky&& sky) {
    for (int i = 0; i < kLanes; ++i) {
        if (c.geomID[i] < 0)
            continue;
        if (HitMesh(scene, c.geomID[i]).HasLightMap()) {
            const float f = c.weight[i] * c.coverage[i] * k;
            for (int ch = 0; ch < 3; ++ch)
                c.colour[ch][i] += c.surface[ch][i] * c.lightMapColour[ch][i] * f;
        } else {
            float s[3];
            sky(i, s);
            const float f = c.weight[i] * 0.5f * c.coverage[i];
            for (int ch = 0; ch < 3; ++ch)
                c.colour[ch][i] += c.surface[ch][i] * s[ch] * k * f;
        }
    }
}

// The first preview: a flat white share of 0.8, four lanes at a time where the processor allows;
// a missing lane keeps its colour.
void AddFlatAmbient(RenderingContext& c) {
    const float strength = kFlatAmbientShare;
    int i = 0;
#if defined(__SSE2__)
    const __m128 k = _mm_set1_ps(strength);
    for (; i < kLanes; i += 4) {
        const __m128 hit = _mm_castsi128_ps(_mm_cmpgt_epi32(
            _mm_load_si128(reinterpret_cast<const __m128i*>(c.geomID + i)), _mm_set1_epi32(-1)));
        const __m128 f = _mm_mul_ps(_mm_mul_ps(_mm_load_ps(c.weight + i), k), _mm_load_ps(c.coverage + i));
        for (int ch = 0; ch < 3; ++ch) {
            const __m128 old = _mm_load_ps(c.colour[ch] + i);
            const __m128 lit = _mm_add_ps(old, _mm_mul_ps(_mm_load_ps(c.surface[ch] + i), f));
            _mm_store_ps(c.colour[ch] + i, _mm_or_ps(_mm_and_ps(hit, lit), _mm_andnot_ps(hit, old)));
        }
    }
#endif
    // A white sky: a factor of 1 changes nothing.
    for (; i < kLanes; ++i) {
        if (c.geomID[i] < 0)
            continue;
        const float f = c.weight[i] * strength * c.coverage[i];
        for (int ch = 0; ch < 3; ++ch)
            c.colour[ch][i] += c.surface[ch][i] * f;
    }
}

// The later previews: half the sky, unoccluded.
template <class Sky>
void AddSkyAmbient(RenderingContext& c, Sky&& sky) {
    const float strength = 0.5f;
    for (int i = 0; i < kLanes; ++i) {
        if (c.geomID[i] < 0)
            continue;
        float s[3];
        sky(i, s);
        const float f = c.weight[i] * strength * c.coverage[i];
        for (int ch = 0; ch < 3; ++ch)
            c.colour[ch][i] += c.surface[ch][i] * s[ch] * f;
    }
}

}  // namespace

void RaytraceImpl::ShadeAmbient(RenderingContext* c, int worker, int depth) {
    const int pass = currentSettings.passKind;
    const float k = currentSettings.lightFactors.ambient;
    const bool skyColour = currentSettings.lightFactors.useSkyColorForAmbient;
    // The sky seen along the lane's normal, or the fixed sky tint.
    const auto sky = [&](int i, float out[3]) {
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
        MeasureOpenness(*c, *a, hemisphereDirections, [&](RenderingContext& r) {
            OccludedTile(c->hit[0], c->hit[1], c->hit[2], r.dir[0], r.dir[1], r.dir[2], r.geomID, r.colour[0],
                         r.colour[1], r.colour[2], 20.0f);
        });
        AddOccludedAmbient(*c, a->weight, k, sky);
    } else if (fullPass && lightMaps) {
        AddLightMapAmbient(*c, scene, k, sky);
    } else if (pass == PassFlatAmbient) {
        AddFlatAmbient(*c);
    } else {
        AddSkyAmbient(*c, sky);
    }
}
