/*
 * Turns linear float pixels into display bytes. ToneCurve computes the contrast factor and the
 * gamma exponent once. ToneMapImage applies the curve, or the plain preview scaling when no curve
 * is given, one row range at a time, and writes each pixel's R, G, B in B, G, R order. Pixels
 * marked in a supersampling mask are averaged from their k x k samples after the curve is applied
 * to each sample.
 */
#include "render/ToneCurve.h"

#include <cmath>

#include "render/ParallelRows.h"

// With contrast 0, brightness 0 and gamma 1 the curve is x * 255: x = 0.5 gives base 0.5 and
// 127.5, which Byte truncates to 127.
ToneCurve::ToneCurve(float brightness, float contrast, float gamma)
    : m_(exp2f(2.0f * contrast)), e_(1.0f / gamma), brightness_(brightness) {}

float ToneCurve::Scaled(float x) const {
    const float base = (x - 0.5f) * m_ + 0.5f + brightness_;
    if (!(base >= 0.0f))  // negative or NaN
        return 0.0f;
    const float v = powf(base, e_) * 255.0f;
    // Also catches a NaN power, such as one from a NaN gamma.
    if (!(v >= 0.0f))
        return 0.0f;
    // Clamped from above: base 2 with gamma 1 gives 510, which becomes 255.
    return v > 255.0f ? 255.0f : v;
}

uint8_t PreviewByte(float x) {
    const float v = x * 255.0f;
    if (!(v >= 0.0f))
        return 0;
    // Truncation: 0.5 gives 127, and 1 and above, infinity included, give 255.
    return v >= 255.0f ? 255 : uint8_t(int(v));
}

void ToneMapImage(const FloatImageView& base, const ToneCurve* curve, const SupersampledView* supersampled,
                  uint8_t* out, int outRowBytes, WorkerPool* pool) {
    const int w = base.width;
    ParallelRows(base.height, pool, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* src = base.Row(y);
            uint8_t* dst = out + (long long)y * outRowBytes;
            if (!curve) {
                for (int x = 0; x < w; ++x) {
                    dst[3 * x + 0] = PreviewByte(src[3 * x + 2]);
                    dst[3 * x + 1] = PreviewByte(src[3 * x + 1]);
                    dst[3 * x + 2] = PreviewByte(src[3 * x + 0]);
                }
                continue;
            }
            const int* mask = supersampled ? supersampled->edgeMask + (long long)y * w : nullptr;
            for (int x = 0; x < w; ++x) {
                // The mask is consulted only on the curve path; the preview path above never
                // averages.
                if (mask && mask[x] == -1) {
                    const int k = supersampled->factor;
                    float sum[3] = {0.0f, 0.0f, 0.0f};
                    for (int j = 0; j < k; ++j) {
                        // Row k*y + j of the samples, starting at sample column k*x, holds the
                        // j-th row of this pixel's k x k block.
                        const float* s = supersampled->samples.Row(k * y + j) + 3 * k * x;
                        for (int i = 0; i < k; ++i)
                            for (int c = 0; c < 3; ++c)
                                sum[c] += curve->Scaled(s[3 * i + c]);
                    }
                    // Each Scaled value is already in 0..255, so the average is too, and the cast
                    // truncates it: with k = 2 and values 100, 101, 101 and 101 the byte is 100.
                    const float count = float(k * k);
                    dst[3 * x + 0] = uint8_t(sum[2] / count);
                    dst[3 * x + 1] = uint8_t(sum[1] / count);
                    dst[3 * x + 2] = uint8_t(sum[0] / count);
                } else {
                    dst[3 * x + 0] = curve->Byte(src[3 * x + 2]);
                    dst[3 * x + 1] = curve->Byte(src[3 * x + 1]);
                    dst[3 * x + 2] = curve->Byte(src[3 * x + 0]);
                }
            }
        }
    });
}
