/*
 * Allocates, copies, converts and combines the codec's working images. A float image is one block
 * in which the rows table points at consecutive slices of the data after the header, so every
 * routine reaches a row through rows[y]. The arithmetic and conversion routines take the size from
 * their first source and store it in the result, so the other images must hold at least that area.
 */
#include "ortex/ImageBuffers.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace ortex {

ByteImage* CreateByteImage() {
    // calloc also zeroes the header, so a new image has width and height 0. The structure takes 64
    // MiB: 4096 rows of 16384 bytes.
    return static_cast<ByteImage*>(std::calloc(1, sizeof(ByteImage)));
}

void FreeByteImage(ByteImage* image) {
    std::free(image);
}

FloatImage* CreateFloatImage(int rowCapacity, int rowCount) {
    if (rowCapacity < 1 || rowCount < 1 || rowCapacity > kImageCapacity || rowCount > kImageCapacity)
        return nullptr;
    // Each texel is four floats. A capacity of 256 gives 4096 bytes per row, and 128 rows then
    // need 512 KiB after the header.
    const size_t rowBytes = size_t(rowCapacity) * 4 * sizeof(float);
    auto* image = static_cast<FloatImage*>(std::malloc(sizeof(FloatImage) + rowBytes * size_t(rowCount)));
    if (!image)
        return nullptr;
    image->width = image->height = 0;
    image->rowCapacity = rowCapacity;
    image->rowCount = rowCount;
    auto* data = reinterpret_cast<float*>(reinterpret_cast<char*>(image) + sizeof(FloatImage));
    // Row i starts i x rowCapacity texels into the data. Entries from rowCount up are set to null,
    // because malloc leaves the table uninitialised.
    for (int i = 0; i < kImageCapacity; ++i)
        image->rows[i] = i < rowCount ? data + size_t(i) * size_t(rowCapacity) * 4 : nullptr;
    return image;
}

void FreeFloatImage(FloatImage* image) {
    std::free(image);
}

void CopyByteImage(ByteImage* destination, const ByteImage* source) {
    destination->width = source->width;
    destination->height = source->height;
    // Only the source's width x height texels are copied; the rest of the destination keeps its
    // bytes.
    for (int y = 0; y < source->height; ++y)
        std::memcpy(destination->rows[y], source->rows[y], size_t(source->width) * 4);
}

bool CopyFloatImage(FloatImage* destination, const FloatImage* source) {
    if (source->width > destination->rowCapacity || source->height > destination->rowCount)
        return false;
    destination->width = source->width;
    destination->height = source->height;
    // When both images share one layout and the source fills it, the rows lie back to back as
    // CreateFloatImage placed them, so one memcpy copies everything.
    if (destination->rowCapacity == source->rowCapacity && destination->rowCount == source->rowCount &&
        source->width == source->rowCapacity && source->height == source->rowCount) {
        std::memcpy(destination->rows[0], source->rows[0],
                    size_t(source->rowCapacity) * size_t(source->rowCount) * 4 * sizeof(float));
        return true;
    }
    for (int y = 0; y < source->height; ++y)
        std::memcpy(destination->rows[y], source->rows[y], size_t(source->width) * 4 * sizeof(float));
    return true;
}

// Uses a's area and reads b at the same positions. Each row is summed exactly in integers before
// it is added to the double total.
double ByteImageSquaredError(const ByteImage* a, const ByteImage* b) {
    double sum = 0;
    for (int y = 0; y < a->height; ++y) {
        long long row = 0;
        for (int i = 0; i < 4 * a->width; ++i) {
            int d = int(a->rows[y][i]) - int(b->rows[y][i]);
            row += d * d;
        }
        sum += double(row);
    }
    return sum;
}

namespace {

// Each op below reads its sources only at the index it writes, so result may be a or b itself.
template <typename Op>
void combine(FloatImage* result, const FloatImage* a, Op op) {
    result->width = a->width;
    result->height = a->height;
    for (int y = 0; y < a->height; ++y)
        for (int i = 0; i < 4 * a->width; ++i)
            result->rows[y][i] = op(y, i);
}

}  // namespace

void SubtractByteImage(FloatImage* result, const FloatImage* a, const ByteImage* b) {
    combine(result, a, [&](int y, int i) { return a->rows[y][i] - float(b->rows[y][i]); });
}

void SubtractFloatImages(FloatImage* result, const FloatImage* a, const FloatImage* b) {
    combine(result, a, [&](int y, int i) { return a->rows[y][i] - b->rows[y][i]; });
}

void AddFloatImages(FloatImage* result, const FloatImage* a, const FloatImage* b) {
    combine(result, a, [&](int y, int i) { return a->rows[y][i] + b->rows[y][i]; });
}

void ByteToFloatImage(const ByteImage* source, int keepAlpha, FloatImage* destination) {
    destination->width = source->width;
    destination->height = source->height;
    for (int y = 0; y < source->height; ++y)
        for (int x = 0; x < source->width; ++x) {
            const uint8_t* s = ByteTexel(source, x, y);
            float* d = FloatTexel(destination, x, y);
            for (int c = 0; c < 3; ++c)
                d[c] = s[c];
            // Without keepAlpha every texel becomes opaque at 255.
            d[3] = keepAlpha ? s[3] : 255.0f;
        }
}

void FloatAlphaToGrey(const FloatImage* source, ByteImage* destination, float scale, float offset) {
    for (int y = 0; y < source->height; ++y)
        for (int x = 0; x < source->width; ++x) {
            // Example: alpha 100 with scale 2 and offset 10 gives 210. int() truncates toward
            // zero. Only red, green and blue are written, and the destination's size is left
            // unchanged.
            float v = FloatTexel(source, x, y)[3] * scale + offset;
            int grey = std::clamp(int(v), 0, 255);
            uint8_t* d = ByteTexel(destination, x, y);
            d[0] = d[1] = d[2] = uint8_t(grey);
        }
}

void ByteAlphaToGrey(const ByteImage* source, ByteImage* destination) {
    for (int y = 0; y < source->height; ++y)
        for (int x = 0; x < source->width; ++x) {
            uint8_t* d = ByteTexel(destination, x, y);
            d[0] = d[1] = d[2] = ByteTexel(source, x, y)[3];
        }
}

void ClampFloatImage(FloatImage* image, int diffuse, float minimum, float maximum) {
    const int w = image->width, h = image->height;
    bool limited = false;
    if (diffuse) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    float& v = FloatTexel(image, x, y)[c];
                    // limit is v clamped to [minimum, maximum]; an unchanged channel skips the
                    // diffusion.
                    float limit = v > maximum ? maximum : v < minimum ? minimum : v;
                    if (limit == v)
                        continue;
                    // A quarter of the excess goes to each of the four neighbours in the same
                    // channel: 300 limited to 255 gives 11.25 each. At a border the clamped index
                    // is the texel itself, so part of the excess returns to it.
                    const float share = (v - limit) * 0.25f;
                    v = limit;
                    limited = true;
                    const int nx[4] = {std::max(x - 1, 0), std::min(x + 1, w - 1), x, x};
                    const int ny[4] = {y, y, std::max(y - 1, 0), std::min(y + 1, h - 1)};
                    for (int k = 0; k < 4; ++k)
                        FloatTexel(image, nx[k], ny[k])[c] += share;
                }
    }
    // Neighbours that received excess after their own turn, and border texels that took some back,
    // can lie outside the range, so a plain clamp follows.
    if (limited || !diffuse)
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < 4 * w; ++i)
                image->rows[y][i] = std::clamp(image->rows[y][i], minimum, maximum);
}

}  // namespace ortex
