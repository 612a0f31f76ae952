/*
 * Rescales float images by powers of two, one axis at a time, with lifting steps that work in
 * place on a copied line of texels. Scale2xPass copies each row or column, and its mask entries,
 * into a scratch line, transforms it and writes it back. It then stores the new length as the
 * image's width or height. Types up to 4 keep the length and reorder the line into two halves;
 * higher types shrink or grow it by the factor.
 */
#include "ortex/Scale2x.h"

#include <algorithm>
#include <functional>
#include <cstring>
#include <vector>

#include "ortex/LogOutput.h"

namespace ortex {

namespace {

using Texel = float[4];

// Reads of a line with the edge rules of the lifting steps: before the start the last texel
// (wrap) or zero; beyond the end the wrapped texel or the mirrored one.
struct LineView {
    float* data;
    int count;
    bool wrap;
    // Example with count 5: without wrap, index -1 reads zero and 5 mirrors to 3. With wrap, -1
    // reads 4 and 6 reads 1. The mirror keeps the index's parity, so at the end an odd step still
    // reads even texels.
    const float* at(int i, const float* zero) const {
        if (i < 0) {
            if (!wrap)
                return zero;
            i = ((i % count) + count) % count;
        } else if (i >= count) {
            i = wrap ? i % count : std::max(2 * (count - 1) - i, 0);
        }
        return data + 4 * i;
    }
};

constexpr float kZero[4] = {0, 0, 0, 0};

// o_k += sign x f(e): prediction of the odd texels from their even neighbours.
template <typename F>
void liftOdd(LineView v, float sign, F f) {
    for (int k = 1; k < v.count; k += 2) {
        float* o = v.data + 4 * k;
        for (int c = 0; c < 4; ++c)
            o[c] += sign * f(c, k);
    }
}

template <typename F>
void liftEven(LineView v, F f) {
    for (int k = 0; k < v.count; k += 2) {
        float* e = v.data + 4 * k;
        for (int c = 0; c < 4; ++c)
            e[c] = f(c, k, e[c]);
    }
}

// With an even count, each step reads only texels of the parity it does not write. The inverse
// runs the same steps in reverse order with opposite signs, so it undoes the forward up to float
// rounding.
void lift(LineView v, int type, bool forward) {
    auto s = [&](int i, int c) { return v.at(i, kZero)[c]; };
    const float sign = forward ? -1.0f : 1.0f;
    auto predictPair = [&](int c, int k) { return (s(k - 1, c) + s(k + 1, c)) / 2; };
    auto predictFour = [&](int c, int k) {
        return (9 * (s(k - 1, c) + s(k + 1, c)) - (s(k - 3, c) + s(k + 3, c))) / 16;
    };
    auto updateQuarter = [&](float dir) {
        liftEven(v, [&](int c, int k, float e) { return e + dir * (s(k - 1, c) + s(k + 1, c)) / 4; });
    };
    switch (type) {
        case 1:
            if (forward) {
                // Type 1 example: the pair 10, 20 becomes a difference of 10 in the odd slot and
                // the average 15 in the even slot.
                liftOdd(v, -1, [&](int c, int k) { return s(k - 1, c); });
                liftEven(v, [&](int c, int k, float e) { return e + s(k + 1, c) / 2; });
            } else {
                liftEven(v, [&](int c, int k, float e) { return e - s(k + 1, c) / 2; });
                liftOdd(v, 1, [&](int c, int k) { return s(k - 1, c); });
            }
            break;
        case 2:
        case 4:
            if (forward) {
                // The prediction is the mean of the two even neighbours (type 2) or the four-tap
                // 9/16, -1/16 filter (type 4). The update then adds a quarter of the two odd
                // neighbours to each even texel.
                liftOdd(v, sign, type == 2 ? std::function<float(int, int)>(predictPair) : predictFour);
                updateQuarter(1);
            } else {
                updateQuarter(-1);
                liftOdd(v, sign, type == 2 ? std::function<float(int, int)>(predictPair) : predictFour);
            }
            break;
        case 3:
            // Type 3 changes only even texels: it halves each one and adds a quarter of each
            // neighbour. The inverse solves that for the original value.
            if (forward)
                liftEven(v, [&](int c, int k, float e) { return e / 2 + (s(k - 1, c) + s(k + 1, c)) / 4; });
            else
                liftEven(v, [&](int c, int k, float e) { return 2 * e - (s(k - 1, c) + s(k + 1, c)) / 2; });
            break;
        default:
            break;
    }
}

// Even texels first, then the odd ones (split), or back (merge).
void splitOrMerge(float* line, int count, bool split) {
    std::vector<float> scratch(size_t(count) * 4);
    const int half = count / 2;
    for (int k = 0; k < count; ++k) {
        // Example with count 6: split moves texels 0, 2, 4 to 0, 1, 2 and texels 1, 3, 5 to 3, 4,
        // 5. Merge reads the same map the other way.
        const int to = split ? (k % 2 ? half + k / 2 : k / 2) : k;
        const int from = split ? k : (k % 2 ? half + k / 2 : k / 2);
        std::memcpy(&scratch[4 * size_t(to)], line + 4 * from, sizeof(Texel));
    }
    std::memcpy(line, scratch.data(), scratch.size() * sizeof(float));
}

}  // namespace

void Scale2xLine(float* line, int count, int type, int forward, int wrap) {
    // Lines shorter than two texels stay as they are. Types 0 and 5, and any type above 5, only
    // reorder the line; types above 5 are also logged.
    if (count < 2)
        return;
    if (type > 5)
        log_fprintf(stderr, "Invalid Interpolation type for 2x scale\n");
    LineView v{line, count, wrap != 0};
    // Forward lifts and then splits, so the even results come first. The inverse merges before
    // lifting, so each step finds the texels where the forward left them.
    if (forward) {
        if (type <= 5)
            lift(v, type, true);
        splitOrMerge(line, count, true);
    } else {
        splitOrMerge(line, count, false);
        if (type <= 5)
            lift(v, type, false);
    }
}

namespace {

// One multi-level 2x step on a line of count texels (count even) with an optional mask line.
void multiLevelStep(float* line, int count, int type, bool downscale, bool wrap, uint8_t* mask) {
    LineView v{line, count, wrap};
    auto s = [&](int i, int c) { return v.at(i, kZero)[c]; };
    // Types 9 and 10 replace each even texel by the minimum or maximum of itself and its two
    // neighbours. Type 11 takes the maximum in channels 1 and 3 and the minimum in channels 0 and
    // 2.
    if (type >= 9 && type <= 11) {
        if (!downscale) {
            log_fprintf(stderr, "!! You can't use LinearMinOrMax to scale up!!!\n");
            return;
        }
        for (int k = 0; k < count; k += 2)
            for (int c = 0; c < 4; ++c) {
                const float a = line[4 * k + c], b = s(k - 1, c), d = s(k + 1, c);
                const bool useMax = type == 10 || (type == 11 && c % 2 == 1);
                line[4 * k + c] = useMax ? std::max({a, b, d}) : std::min({a, b, d});
            }
        return;
    }
    if (type == 3 || type == 5 || type == 8) {
        // Types 3 and 8 weight the centre by a half; type 5 weights it by one after predicting its
        // odd texels. With type 3, a texel of 8 between two 4s becomes 6.
        const float w = type == 5 ? 1.0f : 0.5f;
        if (downscale) {
            if (type == 5)
                liftOdd(v, -1, [&](int c, int k) { return (s(k - 1, c) + s(k + 1, c)) / 2; });
            liftEven(v, [&](int c, int k, float e) {
                // Where the mask is zero, the texel is averaged with its right neighbour instead.
                if (mask && !mask[k])
                    return (e + s(k + 1, c)) / 2;
                return w * e + (s(k - 1, c) + s(k + 1, c)) / 4;
            });
        } else if (type == 8) {
            // After expansion the odd slots are zero, so adding the mean of their even neighbours
            // interpolates them linearly.
            liftOdd(v, 1, [&](int c, int k) { return (s(k - 1, c) + s(k + 1, c)) / 2; });
        } else {
            liftEven(v, [&](int c, int k, float e) { return (e - (s(k - 1, c) + s(k + 1, c)) / 4) / w; });
            if (type == 5)
                liftOdd(v, 1, [&](int c, int k) { return (s(k - 1, c) + s(k + 1, c)) / 2; });
        }
        return;
    }
    if (downscale) {
        lift(v, 4, true);
    } else {
        // Fills each zeroed odd slot with the four-tap prediction. Even neighbours 16 and 16 with
        // outer ones 0 and 0 give 18.
        liftOdd(v, 1, [&](int c, int k) {
            return (9 * (s(k - 1, c) + s(k + 1, c)) - (s(k - 3, c) + s(k + 3, c))) / 16;
        });
    }
}

void rotate(float* line, uint8_t* mask, int count, int by) {
    by = ((by % count) + count) % count;
    if (!by)
        return;
    std::rotate(line, line + 4 * by, line + 4 * count);
    if (mask)
        std::rotate(mask, mask + by, mask + count);
}

// Runs the steps of the multi-level form on one line; returns the new length.
int multiLevelLine(float* line, uint8_t* mask, int count, int factor, int type, bool downscale, bool wrap,
                   int option) {
    // A factor of 8 or more runs three halvings or doublings, 4 to 7 runs two, and anything less
    // runs one. 16 texels with factor 4 go 16, 8, 4.
    const int steps = factor >= 8 ? 3 : factor >= 4 ? 2 : 1;
    if (downscale) {
        if (option == kScaleShiftHalf)
            rotate(line, mask, count, factor / 2);
        for (int i = 0; i < steps && count >= 2; ++i) {
            multiLevelStep(line, count, type, true, wrap, mask);
            // Decimation: keep every second texel.
            for (int k = 0; k < count / 2; ++k) {
                std::memmove(line + 4 * k, line + 8 * k, sizeof(Texel));
                if (mask)
                    mask[k] = mask[2 * k];
            }
            count /= 2;
        }
    } else {
        for (int i = 0; i < steps; ++i) {
            // Expansion: the texels spread to every second place.
            for (int k = count - 1; k >= 0; --k) {
                std::memmove(line + 8 * k, line + 4 * k, sizeof(Texel));
                std::memset(line + 8 * k + 4, 0, sizeof(Texel));
                if (mask)
                    mask[2 * k] = mask[2 * k + 1] = mask[k];
            }
            count *= 2;
            multiLevelStep(line, count, type, false, wrap, mask);
        }
        // Rotating by count - factor/2 is a right rotation by factor/2, which reverses the shift
        // made before downscaling.
        if (option == kScaleShiftHalf)
            rotate(line, mask, count, count - factor / 2);
    }
    return count;
}

}  // namespace

void Scale2xPass(FloatImage* image, int axis, int factor, int flags, int downscale, int wrap, uint8_t* mask,
                 int maskStride, int option) {
    const int type = flags & 0xff;
    const int length = axis == 0 ? image->width : image->height;
    const int lines = axis == 0 ? image->height : image->width;
    const int room = axis == 0 ? image->rowCapacity : image->rowCount;
    // The buffer is sized for the upscaled line or the image's room, whichever is longer.
    std::vector<float> line(size_t(std::max(length * std::max(factor, 1), room)) * 4);
    std::vector<uint8_t> maskLine(line.size() / 4);
    int newLength = length;
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i) {
            const float* t = axis == 0 ? FloatTexel(image, i, l) : FloatTexel(image, l, i);
            std::memcpy(&line[4 * size_t(i)], t, sizeof(Texel));
            if (mask)
                maskLine[size_t(i)] = axis == 0 ? mask[size_t(l) * size_t(maskStride) + size_t(i)]
                                                : mask[size_t(i) * size_t(maskStride) + size_t(l)];
        }
        if (type <= 4) {
            Scale2xLine(line.data(), length, type, downscale, wrap);
        } else {
            // The test does not depend on l, so if it fails it does so on the first line, before
            // anything is written back.
            if (!downscale && length * factor > room)
                return;  // would not fit the image
            newLength = multiLevelLine(line.data(), mask ? maskLine.data() : nullptr, length, factor, type,
                                       downscale != 0, wrap != 0, option);
        }
        for (int i = 0; i < newLength; ++i) {
            float* t = axis == 0 ? FloatTexel(image, i, l) : FloatTexel(image, l, i);
            std::memcpy(t, &line[4 * size_t(i)], sizeof(Texel));
            if (mask && type > 4)
                (axis == 0 ? mask[size_t(l) * size_t(maskStride) + size_t(i)]
                           : mask[size_t(i) * size_t(maskStride) + size_t(l)]) = maskLine[size_t(i)];
        }
    }
    if (axis == 0)
        image->width = newLength;
    else
        image->height = newLength;
}

bool Scale2x(FloatImage* image, int factorX, int factorY, int flags, int downscale, int wrap,
             const uint8_t* mask, int option) {
    const int type = flags & 0xff;
    // For a multi-level upscale the mask rows are as wide as the upscaled image; otherwise they
    // are as wide as the current one.
    const int fullWidth = downscale ? image->width : image->width * (type > 4 ? factorX : 1);
    if (!downscale && type > 4 &&
        (image->width * factorX > image->rowCapacity || image->height * factorY > image->rowCount))
        return false;
    if (downscale) {
        // The passes decimate the mask with the texels: they work on a copy.
        std::vector<uint8_t> working;
        if (mask)
            working.assign(mask, mask + size_t(image->width) * size_t(image->height));
        uint8_t* m = mask ? working.data() : nullptr;
        // The column pass (axis 1) runs before the row pass (axis 0). kScaleSkipSecondAxis drops
        // the column pass and kScaleSkipFirstAxis drops the row pass.
        if (!(flags & kScaleSkipSecondAxis))
            Scale2xPass(image, 1, factorY, flags, 1, wrap, m, fullWidth, option);
        if (!(flags & kScaleSkipFirstAxis))
            Scale2xPass(image, 0, factorX, flags, 1, wrap, m, fullWidth, option);
        return true;
    }
    // The mask is at the upscaled size; the passes read it at the texels they touch.
    Scale2xPass(image, 0, factorX, flags, 0, wrap, nullptr, fullWidth, option);
    Scale2xPass(image, 1, factorY, flags, 0, wrap, nullptr, fullWidth, option);
    if (mask) {
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                if (mask[size_t(y) * size_t(fullWidth) + size_t(x)])
                    continue;
                // A texel whose mask entry is zero takes the value at offset 2 inside its aligned
                // 4 x 4 cell, clamped to the image. x = 5 reads column 6, or column 5 when the
                // width is 6.
                const int cx = std::min((x & ~3) + 2, image->width - 1),
                          cy = std::min((y & ~3) + 2, image->height - 1);
                std::memcpy(FloatTexel(image, x, y), FloatTexel(image, cx, cy), sizeof(Texel));
            }
    }
    return true;
}

}  // namespace ortex
