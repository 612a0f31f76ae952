// The light of one tile's texels. Every term adds to a texel in the same order whether the rays
// go one at a time or in groups, so both ways give the same texels.
#include "base/Check.h"
#include "lmgen/Lighting.h"
#include "lmgen/LightingContext.h"

#include <algorithm>
#include <cmath>

namespace lmgen {
namespace {

// Tint multiplied into the flat ambient term, which is used only when no sky colour table is
// loaded.
const Vector3f kAmbientTint(1.0f, 252.0f / 255.0f, 224.0f / 255.0f);

// embree marks an occluded ray by tfar = -inf; a ray whose far end lies before its near end is
// simply not traced and keeps its tfar.
bool Occluded(const RTCRay& ray) {
    return ray.tfar == -INFINITY;
}

// Truncation to a texel index in 0 .. n - 1 (a broken coordinate reads texel 0).
int TexelIndex(float x, int n) {
    // The negated test sends NaN as well as zero and negative values to texel 0; for n = 4, x =
    // 2.7 gives texel 2 and x = 3.2 is clamped to 3.
    if (!(x > 0))
        return 0;
    return x >= static_cast<float>(n - 1) ? n - 1 : static_cast<int>(x);
}

}  // namespace

// Every active texel first gets a base ambient share. With occlusion on, it then gets one more
// stored share for each occlusion direction whose ray escapes. So without a sky table the total is
// flat * (1 + u / 64), where u is the number of unoccluded rays out of kOcclusionRays.
void Lighting::AddAmbient(LightingContext& ctx) {
    // The base level is halved when occlusion is on, because the escaping rays add light back on
    // top of it.
    const float a = useAmbientOcclusion_ ? 0.25f : 0.5f;
    const Vector3f flat = a * kAmbientTint;
    const bool sky = !skyColors_.empty();
    // Per texel: the unoccluded share of each occlusion ray.
    ctx.accumulator.resize(LightingContext::kTexels);
    for (int t : ctx.active) {
        if (sky) {
            const Vector3f s = SkyColor(ctx.Normal(t));
            ctx.Add(t, 0.25f * s);
            // Each escaping ray adds s / 256 (or flat / 64 below). The share is stored per texel
            // so the ray loop can add it without recomputing the sky colour.
            ctx.accumulator[t] = s / 256;
        } else {
            ctx.Add(t, flat);
            ctx.accumulator[t] = flat / 64;
        }
    }
    // Without occlusion the base share is the whole ambient term, and no rays are traced.
    if (!useAmbientOcclusion_)
        return;

    ctx.frames.resize(LightingContext::kTexels);
    // Each texel's frame is built once and reused for every direction k, turning the fixed
    // hemisphere directions around that texel's normal.
    for (int t : ctx.active)
        ctx.frames[t] = HemisphereFrame(ctx.Normal(t));
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    const RTCScene scene = rayScene_.Handle();
    const size_t n = ctx.active.size();
    // Rays are indexed by position i in ctx.active, not by texel index, so results map back
    // through ctx.active[i].
    ctx.rays.resize(n);
    // Directions form the outer loop, so each texel receives its shares in the order k = 0, 1, ...
    // in both the grouped and the one-at-a-time modes.
    for (int k = 0; k < kOcclusionRays; ++k) {
        const Vector3f& h = hemisphereDirections_[k];
        const float far = occlusionDistances_[k];
        for (size_t i = 0; i < n; ++i) {
            const int t = ctx.active[i];
            // The ray starts 0.5 along its direction and stops at this direction's own occlusion
            // distance.
            SetRay(ctx.rays[i], ctx.Position(t), ctx.frames[t] * h, 0.5f, far);
        }
        if (groupedRays_) {
            rtcOccluded1M(scene, &context, ctx.rays.data(), static_cast<unsigned>(n), sizeof(RTCRay));
        } else {
            for (size_t i = 0; i < n; ++i)
                rtcOccluded1(scene, &context, &ctx.rays[i]);
        }
        ctx.counts.occlusion += n;
        for (size_t i = 0; i < n; ++i) {
            if (!Occluded(ctx.rays[i]))
                ctx.Add(ctx.active[i], ctx.accumulator[ctx.active[i]]);
        }
    }
}

// For each light, one shadow query is built per active texel that faces it and gets enough light.
// TraceShadows then fills in passes and transmission, and every query that passes adds its
// transmitted contribution, clamped per channel. Type 2 lights shine along light.direction with no
// distance falloff. Type 1 lights add a cone test to the point-light path.
void Lighting::AddLights(LightingContext& ctx) {
    for (const Light& light : rayScene_.lights) {
        // Type 2 lights are skipped entirely while directional lights are turned off.
        if (light.type == 2 && !useDirectionalLights_)
            continue;
        ctx.queries.clear();
        for (int t : ctx.active) {
            const Vector3f p = ctx.Position(t);
            const Vector3f n = ctx.Normal(t);
            ShadowQuery q;
            q.texel = t;
            q.origin = p;
            if (light.type == 2) {
                const float c = -light.direction.dot(n);
                // The negated test drops texels facing away from the light, and a NaN cosine too.
                if (!(c > 0))
                    continue;
                q.contribution = light.colour * c;
                q.direction = -light.direction;
                q.far = INFINITY;
            } else {
                const Vector3f L = light.position - p;
                const float nl = n.dot(L);
                if (!(nl > 0))
                    continue;
                const float d = L.norm();
                const Vector3f l = L / d;
                // The contribution is colour * cos / d²; for example, a texel 10 units away facing
                // the light head-on gets colour / 100.
                q.contribution = light.colour * (n.dot(l) / (d * d));
                if (light.type == 1) {
                    // h is the cosine between the spot axis and the ray from the light to the
                    // texel; anything outside the outer cone gets nothing.
                    const float h = -l.dot(light.direction);
                    if (h < light.cosOuter)
                        continue;
                    const float range = light.cosInner - light.cosOuter;
                    // Between the two cones the light fades by smoothstep. For cosOuter 0.8,
                    // cosInner 0.9 and h 0.85, s = 0.5 and the factor is 0.5. A range of 0.01 or
                    // less gives a hard edge at full strength.
                    if (h < light.cosInner && range > 0.01f) {
                        const float s = (h - light.cosOuter) / range;
                        q.contribution *= s * s * (3 - 2 * s);
                    }
                }
                // Queries this faint are dropped before any ray is traced.
                if (q.contribution.sum() < 1e-4f)
                    continue;
                q.direction = l;
                // The shadow ray stops 0.5 short of the light.
                q.far = d - 0.5f;
            }
            ctx.queries.push_back(q);
        }
        TraceShadows(ctx);
        for (const ShadowQuery& q : ctx.queries) {
            if (!q.passes)
                continue;
            Vector3f c = q.contribution * q.transmission;
            // Scaling by the largest channel keeps the hue: (2, 1, 0.5) becomes (1, 0.5, 0.25).
            const float m = c.maxCoeff();
            if (m > 1)
                c /= m;
            ctx.Add(q.texel, c);
        }
    }
}

// Each area light is sampled at up to kMaxLEMSamples of its points, and every sample carries power
// / m. Per-sample results are summed in the accumulator and added to each texel once per light.
// This relies on the accumulator already holding kTexels entries, as AddAmbient sizes it, because
// this method never resizes it.
void Lighting::AddLEMLights(LightingContext& ctx) {
    for (const LEMLight& light : rayScene_.lemLights) {
        const int m = std::min(static_cast<int>(light.samplePoints.size()), kMaxLEMSamples);
        if (m == 0)
            continue;
        for (int t : ctx.active)
            ctx.accumulator[t] = Vector3f::Zero();
        const Vector3f power = light.power / static_cast<float>(m);
        // The cutoff is scaled by 1 / m, so m samples together compare against the same 1e-4 as a
        // single light.
        const float threshold = 1e-4f / m;
        for (int s = 0; s < m; ++s) {
            const Vector3f& sp = light.samplePoints[s];
            const Vector3f& sn = light.sampleNormals[s];
            ctx.queries.clear();
            for (int t : ctx.active) {
                const Vector3f p = ctx.Position(t);
                const Vector3f n = ctx.Normal(t);
                const Vector3f L = sp - p;
                const float nl = n.dot(L);
                const float sl = sn.dot(L);
                // The texel must face the sample (nl > 0) and the sample's surface must face the
                // texel (sl < 0); a NaN fails both tests.
                if (!(nl > 0) || !(sl < 0))
                    continue;
                const float d2 = L.squaredNorm();
                ShadowQuery q;
                // Since nl = d * cos at the texel and -sl = d * cos at the sample, nl * -sl / d⁴
                // equals cos * cos / d²; at d = 2 facing head-on this gives power / 4.
                q.contribution = power * (nl * -sl / (d2 * d2));
                if (q.contribution.sum() < threshold)
                    continue;
                const float d = std::sqrt(d2);
                q.texel = t;
                q.origin = p;
                q.direction = L / d;
                q.far = d - 0.5f;
                ctx.queries.push_back(q);
            }
            TraceShadows(ctx);
            for (const ShadowQuery& q : ctx.queries) {
                if (q.passes)
                    ctx.accumulator[q.texel] += q.contribution * q.transmission;
            }
        }
        for (int t : ctx.active)
            ctx.Add(t, ctx.accumulator[t]);
    }
}

void Lighting::TraceShadows(LightingContext& ctx) {
    if (groupedRays_)
        TraceShadowsGrouped(ctx);
    else
        TraceShadowsOneByOne(ctx);
}

// Each query walks through up to five surfaces, one intersection per step. A surface with opacity
// below 1 scales transmission by (1 - opacity), and a translucent texture scales it by the texel's
// alpha transmission. A surface with neither property stops the ray.
void Lighting::TraceShadowsOneByOne(LightingContext& ctx) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    const RTCScene scene = rayScene_.Handle();
    for (ShadowQuery& q : ctx.queries) {
        float tnear = 0.5f;
        bool hit = false, passed = true;
        q.transmission = 1;
        for (int step = 0; step < 5; ++step) {
            RTCRayHit rh;
            SetRayHit(rh, q.origin, q.direction, tnear, q.far);
            rtcIntersect1(scene, &context, &rh);
            ++ctx.counts.intersection;
            hit = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
            if (!hit)
                break;
            passed = false;
            const Material& m = rayScene_.materials[rayScene_.HitMaterial(rh.hit)];
            if (m.opacity < 1) {
                q.transmission *= 1 - m.opacity;
                passed = true;
            }
            if (m.hasTexture && m.translucent) {
                q.transmission *= TextureAlpha(m, rayScene_.HitTexcoord(rh.hit));
                passed = true;
            }
            if (!passed)
                break;
            // The next search starts 0.5 past the surface just crossed.
            tnear = rh.ray.tfar + 0.5f;
        }
        // The query passes if its last ray found nothing, or if the last surface let light
        // through.
        q.passes = !hit || passed;
    }
}

// Matches TraceShadowsOneByOne but works in batches. A grouped occlusion query settles the common
// cases, and only occluded rays, and only when translucency_ is on, go on to up to five grouped
// intersection rounds. pending and pendingNear hold each surviving query index and the next start
// distance.
void Lighting::TraceShadowsGrouped(LightingContext& ctx) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    const RTCScene scene = rayScene_.Handle();
    auto& queries = ctx.queries;
    const size_t n = queries.size();
    if (n == 0)
        return;

    // One occlusion query per ray first: most rays either reach the light or stop at an opaque
    // surface, and an unoccluded ray is exactly one whose first intersection query finds nothing.
    ctx.rays.resize(n);
    for (size_t i = 0; i < n; ++i)
        SetRay(ctx.rays[i], queries[i].origin, queries[i].direction, 0.5f, queries[i].far);
    rtcOccluded1M(scene, &context, ctx.rays.data(), static_cast<unsigned>(n), sizeof(RTCRay));
    ctx.counts.occlusion += n;
    ctx.pending.clear();
    ctx.pendingNear.clear();
    for (size_t i = 0; i < n; ++i) {
        queries[i].transmission = 1;
        // Queries left unoccluded here pass with transmission 1.
        queries[i].passes = !Occluded(ctx.rays[i]);
        if (!queries[i].passes && translucency_) {
            ctx.pending.push_back(static_cast<int>(i));
            // Each follow-up starts again at 0.5, so the first round finds the surface that
            // occluded the ray.
            ctx.pendingNear.push_back(0.5f);
        }
    }

    // Up to five surfaces; only the rays that went through a translucent one continue.
    for (int step = 0; step < 5 && !ctx.pending.empty(); ++step) {
        const size_t m = ctx.pending.size();
        ctx.hits.resize(m);
        for (size_t j = 0; j < m; ++j) {
            const ShadowQuery& q = queries[ctx.pending[j]];
            SetRayHit(ctx.hits[j], q.origin, q.direction, ctx.pendingNear[j], q.far);
        }
        rtcIntersect1M(scene, &context, ctx.hits.data(), static_cast<unsigned>(m), sizeof(RTCRayHit));
        ctx.counts.intersection += m;
        // Surviving entries are compacted in place to the front of pending, so each round traces
        // only the rays still crossing translucent surfaces.
        size_t kept = 0;
        for (size_t j = 0; j < m; ++j) {
            ShadowQuery& q = queries[ctx.pending[j]];
            const RTCRayHit& rh = ctx.hits[j];
            if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
                q.passes = true;
                continue;
            }
            bool passed = false;
            const Material& mat = rayScene_.materials[rayScene_.HitMaterial(rh.hit)];
            if (mat.opacity < 1) {
                q.transmission *= 1 - mat.opacity;
                passed = true;
            }
            if (mat.hasTexture && mat.translucent) {
                q.transmission *= TextureAlpha(mat, rayScene_.HitTexcoord(rh.hit));
                passed = true;
            }
            q.passes = passed;
            // Stopping at step 4 caps the walk at five intersection rounds, matching the five
            // steps of TraceShadowsOneByOne.
            if (passed && step < 4) {
                ctx.pending[kept] = ctx.pending[j];
                ctx.pendingNear[kept] = rh.ray.tfar + 0.5f;
                ++kept;
            }
        }
        ctx.pending.resize(kept);
        ctx.pendingNear.resize(kept);
    }
}

// The texture matrix is applied to uv as a homogeneous point. The result is wrapped into 0..1 and
// the nearest texel is read. The return value is 1 - alpha / 255, where alpha is byte 3 of a
// 4-byte pixel, so alpha 255 lets no light through.
float Lighting::TextureAlpha(const Material& m, const Vector2f& uv) const {
    const Eigen::Vector3f t = m.textureMatrix * Eigen::Vector3f(uv.x(), uv.y(), 1);
    const auto wrap = [](float x) {
        // Values outside 0..1 wrap: 1.25 gives 0.25, -0.25 gives 0.75 and -1.25 gives 0.75.
        if (x < 0 || x > 1)
            x = (x < 0 ? x + 1 : x) - std::trunc(x);
        return x;
    };
    const float u = wrap(t.x()), v = wrap(t.y());
    // Rows in the scene graph's order: row 0 is v = 0.
    const int row = TexelIndex((m.height - 1) * v, m.height);
    // For width 64 and u = 0.5, u * 63 = 31.5 truncates to column 31.
    const int column = TexelIndex(u * (m.width - 1), m.width);
    return 1 - m.pixels[static_cast<size_t>(row) * m.rowPitch + 4 * column + 3] / 255.0f;
}

// The direction is turned into degrees and bilinearly interpolated in a table with 361 entries per
// row. theta is measured from +z, and phi is the azimuth from +y, mirrored when x > 0 so it covers
// the full circle. Index i + 362 is read, so the table needs 181 rows of 361 entries. For example,
// a = 90.25 and e = 45.5 give i = 90 + 45 * 361 = 16335, fa = 0.25 and fe = 0.5.
Vector3f Lighting::SkyColor(const Vector3f& d) const {
    const auto angle = [](const Vector3f& a, const Vector3f& b) {
        const float c = a.dot(b) / (a.norm() * b.norm());
        return std::acos(std::clamp(c, -1.0f, 1.0f));
    };
    float theta = angle(d, Vector3f(0, 0, 1));
    float phi;
    if (!(theta >= 1e-4f)) {  // also a zero or broken normal
        theta = phi = 0;
    } else if (theta > 3.1414971f) {
        theta = 3.141597f;
        phi = 0;
    } else {
        phi = angle(Vector3f(d.x(), d.y(), 0), Vector3f(0, 1, 0));
        if (d.x() > 0)
            phi = 6.283194f - phi;
    }
    float a = phi / 6.283194f * 360;
    float e = theta / 3.141597f * 180;
    // These clamps keep ia at most 359 and ie at most 179, so the +1, +361 and +362 neighbours
    // stay in the table.
    if (a >= 360)
        a = 359.999f;
    if (e >= 180)
        e = 179.999f;
    a = std::max(a, 0.0f);
    e = std::max(e, 0.0f);
    const int ia = static_cast<int>(a), ie = static_cast<int>(e);
    const float fa = a - ia, fe = e - ie;
    const size_t i = static_cast<size_t>(ia) + static_cast<size_t>(ie) * 361;
    const auto& s = skyColors_;
    return (1 - fe) * ((1 - fa) * s[i] + fa * s[i + 1]) + fe * ((1 - fa) * s[i + 361] + fa * s[i + 362]);
}

}  // namespace lmgen
