// Direct light of the hit lanes: omni, spot and directional lights with their specular highlights,
// and the sample points of the light-emitting meshes. Per light: choose the lanes it can reach,
// test their shadow rays, then add what arrives.

#include <algorithm>
#include <cmath>

#include "base/Check.h"
#include "render/RaytraceImpl.h"
#include "render/RenderingContext.h"
#include "render/TileMath.h"
#include "vp/VpRays.h"

namespace {

constexpr float kMinLight = 1e-4f;

inline bool AllBelow(const float colour[3], float scale, float limit) {
    return colour[0] * scale < limit && colour[1] * scale < limit && colour[2] * scale < limit;
}

// Omni light: the shadow-ray vectors and cosines of the lanes that face it, keeping those that
// receive enough light.
void SelectOmniLanes(RenderingContext& c, const Light& light, const float lc[3]) {
    const float* const normal[3] = {c.normal[0], c.normal[1], c.normal[2]};
    const float* const hit[3] = {c.hit[0], c.hit[1], c.hit[2]};
    float* const lightVec[3] = {c.lightVec[0], c.lightVec[1], c.lightVec[2]};
    vpCastShadowRays(light.position, c.viewCos, normal, hit, c.lightLanes, c.lightCos, lightVec, kLanes);
    for (int i = 0; i < kLanes; ++i) {
        if (c.lightLanes[i] < 0)
            continue;
        const float d2 = c.lightVec[0][i] * c.lightVec[0][i] + c.lightVec[1][i] * c.lightVec[1][i] +
                         c.lightVec[2][i] * c.lightVec[2][i];
        c.invDist2[i] = 1.0f / d2;
        if (AllBelow(lc, c.lightCos[i] / (d2 * std::sqrt(d2)) * c.weight[i], kMinLight))
            c.lightLanes[i] = -1;
    }
}

// Spot light: as an omni light, limited to its cone, with a smooth edge between the inner and the
// outer cone. False when the spot has no direction and so lights nothing.
bool SelectSpotLanes(RenderingContext& c, const Light& light, const float lc[3]) {
    Vec3 axis{light.direction[0], light.direction[1], light.direction[2]};
    const float axisLength = Length(axis);
    if (!(axisLength > 0.0f) || !std::isfinite(axisLength))
        return false;
    axis = axis * (1.0f / axisLength);
    const Vec3 position{light.position[0], light.position[1], light.position[2]};
    const float width = light.cosInner - light.cosOuter;
    for (int i = 0; i < kLanes; ++i) {
        if (c.lightLanes[i] < 0)
            continue;
        const float vx = c.hit[0][i] - position.x, vy = c.hit[1][i] - position.y,
                    vz = c.hit[2][i] - position.z;
        c.lightVec[0][i] = vx;
        c.lightVec[1][i] = vy;
        c.lightVec[2][i] = vz;
        const float d2 = vx * vx + vy * vy + vz * vz;
        const float dist = std::sqrt(d2);
        const float cosL = -(vx * c.normal[0][i] + vy * c.normal[1][i] + vz * c.normal[2][i]);
        c.lightCos[i] = cosL;
        c.invDist2[i] = 1.0f / d2;
        const float cosAxis = (vx * axis.x + vy * axis.y + vz * axis.z) / dist;
        if (!(cosL > 0.0f) || AllBelow(lc, cosL / (d2 * dist), kMinLight) || !(cosAxis >= light.cosOuter)) {
            c.lightLanes[i] = -1;
            continue;
        }
        if (cosAxis < light.cosInner && width > 0.01f) {
            const float x = (cosAxis - light.cosOuter) / width;
            c.spotFactor[i] = x * x * (3.0f - 2.0f * x);
        }
    }
    return true;
}

// Directional light: the lanes that face it. False when it has no direction.
bool SelectDirectionalLanes(RenderingContext& c, const Light& light) {
    Vec3 d{light.direction[0], light.direction[1], light.direction[2]};
    const float l = Length(d);
    if (!(l > 0.0f) || !std::isfinite(l))
        return false;
    d = d * (1.0f / l);
    for (int i = 0; i < kLanes; ++i) {
        if (c.lightLanes[i] < 0)
            continue;
        c.lightVec[0][i] = -d.x;
        c.lightVec[1][i] = -d.y;
        c.lightVec[2][i] = -d.z;
        const float cosL = -(c.normal[0][i] * d.x + c.normal[1][i] * d.y + c.normal[2][i] * d.z);
        c.lightCos[i] = cosL;
        if (!(cosL > 0.0f))
            c.lightLanes[i] = -1;
    }
    return true;
}

// The lanes a light can reach, with their light vectors and cosines. False when the light lights
// nothing.
bool SelectLitLanes(RenderingContext& c, const Light& light, const float lc[3]) {
    for (int i = 0; i < kLanes; ++i) {
        c.lightLanes[i] = c.geomID[i] >= 0 ? 0 : -1;
        c.spotFactor[i] = 1.0f;
    }
    if (light.type == LightTypeOmni)
        SelectOmniLanes(c, light, lc);
    else if (light.type == LightTypeSpot ? !SelectSpotLanes(c, light, lc) : !SelectDirectionalLanes(c, light))
        return false;
    for (int i = 0; i < kLanes; ++i)
        if (c.lightLanes[i] >= 0)
            return true;
    return false;
}

// Diffuse light of the lanes that arrived. Point lights carry |v| in their cosine and so fall off as
// 1 / distance. Marks the lit lanes that also take specular light; true when there are any.
bool AddDiffuseLight(RenderingContext& c) {
    bool anySpecular = false;
    for (int i = 0; i < kLanes; ++i) {
        c.specularLightLanes[i] = (c.lightLanes[i] >= 0 && c.specularLanes[i] >= 0) ? 0 : -1;
        anySpecular |= c.specularLightLanes[i] >= 0;
        if (c.lightLanes[i] < 0 || c.diffuseLanes[i] < 0)
            continue;
        const float f = c.weight[i] * c.lightCos[i] * c.spotFactor[i] * c.diffuseFactor[i] * c.coverage[i];
        for (int ch = 0; ch < 3; ++ch)
            c.colour[ch][i] += c.lightColour[ch][i] * c.surface[ch][i] * f;
    }
    return anySpecular;
}

// Specular light: the light vector mirrored about the normal against the view direction.
void AddSpecularLight(RenderingContext& c, bool point) {
    const float* const normal[3] = {c.normal[0], c.normal[1], c.normal[2]};
    const float* const lv[3] = {c.lightVec[0], c.lightVec[1], c.lightVec[2]};
    float* const r[3] = {c.reflectedLight[0], c.reflectedLight[1], c.reflectedLight[2]};
    vpReflectRays(lv, c.specularLightLanes, normal, r, kLanes);
    NormalizeVectorsMasked(c.reflectedLight[0], c.reflectedLight[1], c.reflectedLight[2],
                           c.specularLightLanes, kLanes);
    for (int i = 0; i < kLanes; ++i) {
        if (c.specularLightLanes[i] < 0)
            continue;
        const float cosR = c.reflectedLight[0][i] * c.dir[0][i] + c.reflectedLight[1][i] * c.dir[1][i] +
                           c.reflectedLight[2][i] * c.dir[2][i];
        float f;
        if (!point) {
            if (!(cosR > 0.0f))
                continue;
            f = float(std::pow(double(cosR), double(c.specularFactor[i]))) * c.weight[i] * c.spotFactor[i] *
                c.coverage[i];
        } else {
            if (!(cosR < 0.0f))
                continue;
            const float dist = std::sqrt(1.0f / c.invDist2[i]);
            f = float(std::pow(double(-cosR), double(c.specularFactor[i]))) * dist * c.weight[i] *
                c.spotFactor[i] * c.coverage[i];
        }
        for (int ch = 0; ch < 3; ++ch)
            c.colour[ch][i] += c.lightColour[ch][i] * c.specular[ch][i] * f;
    }
}

// The lanes that one sample point of a light-emitting mesh can reach: in front of both the sample
// and the surface, and bright enough. The sample's emission cosine goes to scratch.
bool SelectLEMSampleLanes(RenderingContext& c, const float p[3], const float sn[3], const float lc[3],
                          float limit) {
    const float* const normal[3] = {c.normal[0], c.normal[1], c.normal[2]};
    const float* const hit[3] = {c.hit[0], c.hit[1], c.hit[2]};
    float* const lightVec[3] = {c.lightVec[0], c.lightVec[1], c.lightVec[2]};
    for (int i = 0; i < kLanes; ++i)
        c.lightLanes[i] = c.geomID[i] >= 0 ? 0 : -1;
    vpCastShadowRays(p, c.viewCos, normal, hit, c.lightLanes, c.lightCos, lightVec, kLanes);
    bool any = false;
    for (int i = 0; i < kLanes; ++i) {
        if (c.lightLanes[i] < 0)
            continue;
        const float vx = c.lightVec[0][i], vy = c.lightVec[1][i], vz = c.lightVec[2][i];
        const float d2 = vx * vx + vy * vy + vz * vz;
        const float emit = sn[0] * vx + sn[1] * vy + sn[2] * vz;
        c.invDist2[i] = 1.0f / d2;
        c.scratch[i] = emit;
        if (!(emit > 0.0f) || AllBelow(lc, emit * c.lightCos[i] / (d2 * d2) * c.weight[i], limit)) {
            c.lightLanes[i] = -1;
            continue;
        }
        any = true;
    }
    return any;
}

// Diffuse light of one sample point; these lights give no specular light.
void AddLEMSampleLight(RenderingContext& c) {
    for (int i = 0; i < kLanes; ++i) {
        if (c.lightLanes[i] < 0 || c.diffuseLanes[i] < 0)
            continue;
        const float f = c.invDist2[i] * c.invDist2[i] * c.lightCos[i] * c.scratch[i] * c.weight[i] *
                        c.diffuseFactor[i] * c.coverage[i];
        for (int ch = 0; ch < 3; ++ch)
            c.colour[ch][i] += c.lightColour[ch][i] * c.surface[ch][i] * f;
    }
}

void FillLightColour(RenderingContext& c, const float lc[3]) {
    for (int ch = 0; ch < 3; ++ch)
        std::fill_n(c.lightColour[ch], kLanes, lc[ch]);
}

}  // namespace

void RaytraceImpl::ShadeDirect(RenderingContext* c) {
    const LightFactors& factors = currentSettings.lightFactors;
    // The direct-light preview takes the first light only.
    const size_t lightCount = currentSettings.passKind == PassDirectLight
                                  ? std::min<size_t>(1, scene.lights.size())
                                  : scene.lights.size();
    for (size_t li = 0; li < lightCount; ++li) {
        const Light& light = scene.lights[li];
        const bool point = light.type == LightTypeOmni || light.type == LightTypeSpot;
        const float factor = point ? factors.point : factors.sun;
        const float lc[3] = {light.colour[0] * factor, light.colour[1] * factor, light.colour[2] * factor};
        if (!(lc[0] > 0.0f || lc[1] > 0.0f || lc[2] > 0.0f) || !SelectLitLanes(*c, light, lc))
            continue;

        // Shadows: what arrives through the surfaces on the way.
        FillLightColour(*c, lc);
        if (point) {
            const Vec3 position{light.position[0], light.position[1], light.position[2]};
            OccludedTileFromPoint(position, c->lightVec[0], c->lightVec[1], c->lightVec[2], c->lightLanes,
                                  c->lightColour[0], c->lightColour[1], c->lightColour[2]);
            for (int ch = 0; ch < 3; ++ch)
                for (int i = 0; i < kLanes; ++i)
                    c->lightColour[ch][i] *= c->invDist2[i];
        } else {
            OccludedTile(c->hit[0], c->hit[1], c->hit[2], c->lightVec[0], c->lightVec[1], c->lightVec[2],
                         c->lightLanes, c->lightColour[0], c->lightColour[1], c->lightColour[2], INFINITY);
        }

        if (AddDiffuseLight(*c))
            AddSpecularLight(*c, point);
    }
}

void RaytraceImpl::ShadeLEMLights(RenderingContext* c) {
    if (!useLEM.load())
        return;
    // The direct-light preview takes the first light only.
    const size_t lightCount = currentSettings.passKind == PassDirectLight
                                  ? std::min<size_t>(1, scene.lemLights.size())
                                  : scene.lemLights.size();
    const float factor = currentSettings.lightFactors.lem;
    for (size_t li = 0; li < lightCount; ++li) {
        const LEMLight& light = scene.lemLights[li];
        const int n = int(std::min<size_t>(light.samplePoints.size() / 3, 64));
        LR_DCHECK(light.sampleNormals.size() >= 3 * size_t(n), "a sample point without a normal");
        if (n == 0)
            continue;
        const float lc[3] = {light.power[0] / float(n) * factor, light.power[1] / float(n) * factor,
                             light.power[2] / float(n) * factor};
        if (!(lc[0] > 0.0f || lc[1] > 0.0f || lc[2] > 0.0f))
            continue;
        const float limit = kMinLight / float(n);
        for (int s = 0; s < n; ++s) {
            const float* p = &light.samplePoints[3 * size_t(s)];
            if (!SelectLEMSampleLanes(*c, p, &light.sampleNormals[3 * size_t(s)], lc, limit))
                continue;
            FillLightColour(*c, lc);
            OccludedTileFromPoint(Vec3{p[0], p[1], p[2]}, c->lightVec[0], c->lightVec[1], c->lightVec[2],
                                  c->lightLanes, c->lightColour[0], c->lightColour[1], c->lightColour[2]);
            AddLEMSampleLight(*c);
        }
    }
}
