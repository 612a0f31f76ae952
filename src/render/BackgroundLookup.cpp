// Colours of the background cube for escaping rays and for the light-map sky grid. The faces are
// read without a lock: they change only in the background rebuild, which never overlaps a pass
// or a light-map run.

#include "sky/CubeFaceLookup.h"
#include "render/Background.h"
#include "render/RenderingContext.h"

#include <cmath>

void Background::Sample(float colour[3], const Vec3& direction, bool bgrOrder) const {
    const sky::CubeTexel texel =
        sky::LookupCubeTexel(direction.x, direction.y, direction.z, kFaceSize, kFaceSize);
    const uint8_t* face = faces_[texel.face];
    if (!face) {
        // A missing face is black.
        colour[0] = colour[1] = colour[2] = 0.0f;
        return;
    }
    const uint8_t* p = face + texel.offset;
    const float scale = 1.0f / 255.0f;
    if (bgrOrder) {
        colour[0] = p[0] * scale, colour[1] = p[1] * scale, colour[2] = p[2] * scale;
    } else {
        colour[0] = p[2] * scale, colour[1] = p[1] * scale, colour[2] = p[0] * scale;
    }
}

void Background::Accumulate(RenderingContext* context, int first, int lanes) const {
    sky::CubeTexel texels[4];
#if defined(__SSE2__)
    sky::LookupCubeTexels4(_mm_loadu_ps(context->dir[0] + first), _mm_loadu_ps(context->dir[1] + first),
                           _mm_loadu_ps(context->dir[2] + first), kFaceSize, kFaceSize, texels);
#else
    for (int k = 0; k < 4; ++k)
        if (lanes & (1 << k))
            texels[k] = sky::LookupCubeTexel(context->dir[0][first + k], context->dir[1][first + k],
                                             context->dir[2][first + k], kFaceSize, kFaceSize);
#endif
    for (int k = 0; k < 4; ++k) {
        if (!(lanes & (1 << k)))
            continue;
        const uint8_t* face = faces_[texels[k].face];
        if (!face)
            continue;
        const int lane = first + k;
        const uint8_t* p = face + texels[k].offset;
        const float w = context->weight[lane] * (1.0f / 255.0f);
        context->colour[0][lane] += p[2] * w;
        context->colour[1][lane] += p[1] * w;
        context->colour[2][lane] += p[0] * w;
    }
}

void Background::SampleSkyColors(std::vector<Vec3>& colours, bool bgrOrder) const {
    constexpr double kRadians = 3.14159265358979323846 / 180.0;
    colours.reserve(colours.size() + 181 * 361);
    for (int row = 0; row <= 180; ++row) {
        const double elevation = (90 - row) * kRadians;
        const double ce = std::cos(elevation), se = std::sin(elevation);
        for (int column = 0; column <= 360; ++column) {
            // (0, 1, 0) turned up by the elevation about +x, then by the azimuth about +z.
            const double azimuth = column * kRadians;
            const Vec3 direction{static_cast<float>(-std::sin(azimuth) * ce),
                                 static_cast<float>(std::cos(azimuth) * ce), static_cast<float>(se)};
            float c[3];
            Sample(c, direction, bgrOrder);
            colours.push_back({c[0], c[1], c[2]});
        }
    }
}
