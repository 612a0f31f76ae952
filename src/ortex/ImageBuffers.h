#pragma once
// The codec's working images: a byte image of fixed capacity (4096 x 4096 texels of red, green,
// blue, alpha) and a float image held in one allocation, with conversions and arithmetic.
#include <cstdint>

namespace ortex {

constexpr int kImageCapacity = 4096;

struct ByteImage {
    int32_t width;
    int32_t height;
    uint8_t rows[kImageCapacity][kImageCapacity * 4];
};

// Zero-filled; the pages are only touched where texels are written. nullptr without memory.
ByteImage* CreateByteImage();
void FreeByteImage(ByteImage* image);
inline uint8_t* ByteTexel(ByteImage* image, int x, int y) {
    return &image->rows[y][4 * x];
}
inline const uint8_t* ByteTexel(const ByteImage* image, int x, int y) {
    return &image->rows[y][4 * x];
}

struct FloatImage {
    int32_t width;
    int32_t height;
    int32_t rowCapacity;
    int32_t rowCount;
    float* rows[kImageCapacity];  // rowCount rows of rowCapacity texels (4 floats); the rest null
};

// One allocation of header and rows (capacity and count limited to 1..4096); free with
// FreeFloatImage. The current width and height start at 0.
FloatImage* CreateFloatImage(int rowCapacity, int rowCount);
void FreeFloatImage(FloatImage* image);
inline float* FloatTexel(FloatImage* image, int x, int y) {
    return image->rows[y] + 4 * x;
}
inline const float* FloatTexel(const FloatImage* image, int x, int y) {
    return image->rows[y] + 4 * x;
}

void CopyByteImage(ByteImage* destination, const ByteImage* source);
// false when the destination's allocation cannot hold the source's size.
bool CopyFloatImage(FloatImage* destination, const FloatImage* source);
double ByteImageSquaredError(const ByteImage* a, const ByteImage* b);
void SubtractByteImage(FloatImage* result, const FloatImage* a, const ByteImage* b);
void SubtractFloatImages(FloatImage* result, const FloatImage* a, const FloatImage* b);
void AddFloatImages(FloatImage* result, const FloatImage* a, const FloatImage* b);
void ByteToFloatImage(const ByteImage* source, int keepAlpha, FloatImage* destination);
void FloatAlphaToGrey(const FloatImage* source, ByteImage* destination, float scale, float offset);
void ByteAlphaToGrey(const ByteImage* source, ByteImage* destination);
// Limits every channel to [minimum, maximum]; with diffuse, a quarter of each excess goes to
// the four neighbours first.
void ClampFloatImage(FloatImage* image, int diffuse, float minimum, float maximum);

}  // namespace ortex
