#pragma once

// The mapping from linear float colour to display bytes: brightness, contrast and gamma as
// f(x) = ((x - 0.5) * 2^(2 contrast) + 0.5 + brightness)^(1 / gamma), scaled to 0..255.

#include <cstdint>

class WorkerPool;

class ToneCurve {
public:
    ToneCurve(float brightness, float contrast, float gamma);

    // f(x) * 255 clamped to [0, 255]; a negative base (or a NaN anywhere) gives 0.
    float Scaled(float x) const;
    uint8_t Byte(float x) const { return uint8_t(Scaled(x)); }

private:
    float m_, e_, brightness_;
};

// The byte of a pass-1 preview value: x * 255 truncated and clamped to [0, 255] (NaN gives 0).
uint8_t PreviewByte(float x);

// A float RGB image (3 floats per pixel, R, G, B) seen through its row step in bytes.
struct FloatImageView {
    const float* pixels = nullptr;
    int width = 0, height = 0;
    int rowBytes = 0;
    const float* Row(int y) const {
        return reinterpret_cast<const float*>(reinterpret_cast<const char*>(pixels) +
                                              (long long)y * rowBytes);
    }
};

// Where the supersampled samples come from: a k*w x k*h image and a mask of the base pixels
// (-1 marks a pixel whose k x k samples are averaged).
struct SupersampledView {
    FloatImageView samples;
    int factor = 0;
    const int* edgeMask = nullptr;
};

// Writes the B, G, R bytes of every pixel of `base` into `out` (rows of outRowBytes, row 0 first;
// padding bytes untouched). curve null: the pass-1 preview mapping. supersampled non-null: its
// marked pixels average their samples' scaled values. Rows are shared among the calling thread
// and the pool's workers (no pool: the calling thread alone); the result does not depend on their
// number.
void ToneMapImage(const FloatImageView& base, const ToneCurve* curve, const SupersampledView* supersampled,
                  uint8_t* out, int outRowBytes, WorkerPool* pool);
