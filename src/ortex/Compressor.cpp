/*
 * Compresses an RGBA image into the block format. CompressImage copies the caller's texels into a
 * working ByteImage and may fill transparent texels with nearby colour. It compresses the top
 * level, then builds each smaller level by averaging, by painting a flat debug colour, or by
 * loading the caller's own level. Each level is written straight after the previous one. Levels
 * below the format's smallest stored size are repeated up to it, so the working image holds them
 * tiled.
 */
#include "ortex/Compressor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "ortex/BlockFormat.h"
#include "ortex/LevelOptimiser.h"
#include "ortex/LogOutput.h"
#include "ortex/NumberUtil.h"

namespace ortex {

namespace {

struct ImageDeleter {
    // Lets unique_ptr release the working image with FreeByteImage on every return path.
    void operator()(ByteImage* image) const { FreeByteImage(image); }
};

// Smallest stored level of a rate.
BlockGeometry smallestLevel(int rateCode) {
    // Rate codes other than 2 or 1 bit per texel fall back to 8 x 8.
    return rateCode == kRateCode4Bpp || (rateCode != kRateCode2Bpp && rateCode != kRateCode1Bpp)
               ? BlockGeometry{8, 8}
           : rateCode == kRateCode2Bpp ? BlockGeometry{16, 8}
                                       : BlockGeometry{16, 16};
}

void repeatRight(ByteImage* image) {
    // Copies each row onto its right half, doubling the width in place, so the rows must already
    // have room for twice the width.
    for (int y = 0; y < image->height; ++y)
        std::memcpy(image->rows[y] + 4 * image->width, image->rows[y], size_t(image->width) * 4);
    image->width *= 2;
}

void repeatDown(ByteImage* image) {
    for (int y = 0; y < image->height; ++y)
        std::memcpy(image->rows[image->height + y], image->rows[y], size_t(image->width) * 4);
    image->height *= 2;
}

// A level too small for the format's smallest stored size is stored repeated up to that size.
void growToSmallest(ByteImage* image, int rateCode) {
    // For example, a 4 x 4 level at 2 bits per texel goes 4, 8, 16 wide and 4, 8 high, so it is
    // stored as a 16 x 8 tile of four by two copies.
    const BlockGeometry smallest = smallestLevel(rateCode);
    while (image->width < smallest.width)
        repeatRight(image);
    while (image->height < smallest.height)
        repeatDown(image);
}

int rateOf(int rateCode) {
    // Any rate code other than 2 bits per texel maps to rate 0.
    return rateCode == kRateCode2Bpp ? 1 : 0;
}

}  // namespace

uint64_t CompressedDataSize(int width, int height, int withMip, int rate) {
    // Sums LevelByteSize down the chain, halving each side and stopping at 1 x 1. For example, 64
    // x 16 with mips adds 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1 and 1 x 1. A rate other than 0 or 1
    // gives 0.
    if (rate != 0 && rate != 1)
        return 0;
    uint64_t total = LevelByteSize(width, height, rate);
    while (withMip && (width > 1 || height > 1)) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        total += LevelByteSize(width, height, rate);
    }
    return total;
}

bool FitToBlockGrid(const char* name, int rateCode, int* width, int* height, int* twiddlingDisabled,
                    int verbose) {
    const int oldW = *width, oldH = *height;
    // Rounds each side down to the grid: 8 x 4 at 2 bits per texel, 8 x 8 at 1 bit, 4 x 4
    // otherwise. For example, 130 x 66 at 4 bits becomes 128 x 64; negative sides count as 0.
    const int stepW = rateCode == kRateCode2Bpp || rateCode == kRateCode1Bpp ? 8 : 4;
    const int stepH = rateCode == kRateCode1Bpp ? 8 : 4;
    int w = std::max(oldW, 0) / stepW * stepW, h = std::max(oldH, 0) / stepH * stepH;
    // The flag is only ever set here, so the warning appears only when it was still clear.
    if ((!IsPowerOfTwo(uint32_t(w)) || !IsPowerOfTwo(uint32_t(h))) && !*twiddlingDisabled) {
        codec_log("Warning :Image \"%s\" dimensions not powers of 2. Twiddling disabled\n", name);
        *twiddlingDisabled = 1;
    }
    if (w > kImageCapacity || h > kImageCapacity) {
        w = std::min(w, kImageCapacity);
        h = std::min(h, kImageCapacity);
        if (verbose)
            codec_log("Warning:Src Image dim \"%s\" is too large- truncating\n", name);
    }
    // A side that rounds down to zero fails, and width and height are left unchanged.
    if (w == 0 || h == 0) {
        codec_log("Error :Src Image \"%s\" is too small for compressor \n", name);
        return false;
    }
    if ((w != oldW || h != oldH) && verbose)
        codec_log("Warning: Image \"%s\" has been truncated to a valid texture size\n", name);
    *width = w;
    *height = h;
    return true;
}

void PunchThroughPreprocess(ByteImage* image, int option) {
    // Tent weights for offsets -3 to 3 across the 7 x 7 neighbourhood.
    static constexpr int kWeight[7] = {1, 2, 3, 4, 3, 2, 1};
    const int w = image->width, h = image->height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* t = ByteTexel(image, x, y);
            // Only texels with alpha 3 or less are filled.
            if (t[3] > 3)
                continue;
            if (option == 1) {
                t[0] = t[1] = t[2] = t[3] = 0;
                continue;
            }
            // Each neighbour weighs its tent weight times (alpha + 1), so an opaque neighbour
            // counts 256 times a fully transparent one at the same offset. Coordinates wrap at the
            // edges, and the total is never zero. Texels change in place, so ones filled earlier
            // in the scan feed later ones.
            double sum[3] = {0, 0, 0}, total = 0;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    if (!dx && !dy)
                        continue;
                    const uint8_t* n = ByteTexel(image, ((x + dx) % w + w) % w, ((y + dy) % h + h) % h);
                    const double weight = double(kWeight[dy + 3] * kWeight[dx + 3]) * (n[3] + 1);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += weight * n[c];
                    total += weight;
                }
            for (int c = 0; c < 3; ++c)
                t[c] = uint8_t(sum[c] / total + 0.5);
            t[3] = 0;
        }
}

namespace {

// Variants the compressor does not write: the other colour formats and 1 bit per texel.
bool unsupportedVariant(int colourFormat, int rateCode) {
    // Only colour format 4 is accepted and 1 bit per texel is refused; each refusal is logged.
    if (colourFormat != 4) {
        codec_log("ERROR: colour format %d is not supported by the compressor\n", colourFormat);
        return true;
    }
    if (rateCode == kRateCode1Bpp) {
        log_fprintf(stderr, "Exiting - 1bpp not yet implemented (SetUpStandardRepStarts)!\n");
        return true;
    }
    return false;
}

int compressLevelWithProgress(const ByteImage* image, int rateCode, int transparentTexels, uint8_t* out,
                              int linearOrder, int quality, CompressionProgress* progress) {
    const BlockGeometry block = BlockGeometryFor(rateCode);
    if (image->width <= 0 || image->height <= 0 || image->width % block.width || image->height % block.height)
        return 1;
    const int blocksX = image->width / block.width, blocksY = image->height / block.height;
    // Blocks are laid out linearly when asked or when either block count is not a power of two.
    // The output is zeroed at 8 bytes per block before OptimiseLevel fills it.
    const bool linear = linearOrder || !IsPowerOfTwo(uint32_t(blocksX)) || !IsPowerOfTwo(uint32_t(blocksY));
    std::memset(out, 0, size_t(blocksX) * size_t(blocksY) * 8);
    try {
        // Gives 0 on success and 1 on failure, including allocation failure.
        return OptimiseLevel(image, rateCode, quality, linear, transparentTexels == 1, out, progress) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        log_fprintf(stderr, "PANIC. Out of memory!? (L:%d) Compression failed\n\n", __LINE__);
        return 1;
    }
}

}  // namespace

int CompressLevel(const ByteImage* image, int colourFormat, int rateCode, int transparentTexels, uint8_t* out,
                  int linearOrder, int quality) {
    // Checks the pointers and format, then compresses one level with no progress reporting.
    if (!out || !image || unsupportedVariant(colourFormat, rateCode))
        return 1;
    return compressLevelWithProgress(image, rateCode, transparentTexels, out, linearOrder, quality, nullptr);
}

int CompressImage(const uint8_t* texels, int rgbaOrder, int width, int height, int rowPitch, uint8_t* out,
                  int quality, int mipMode, int /*reserved*/, int punchThrough, int colourFormat,
                  int rateCode, int transparentTexels, int /*reserved2*/, int linearOrder, int debugColours,
                  CompressionProgress* progress) {
    // Quality is clamped to 0-4, and any value above 3 becomes 4.
    if (quality > 3)
        quality = 4;
    if (quality < 0)
        quality = 0;
    // rowPitch 0 means rows packed at 4 x width bytes; a nonzero pitch below that is refused.
    if (!texels || !out || width < 1 || height < 1 || width > kImageCapacity || height > kImageCapacity ||
        (rowPitch != 0 && rowPitch < 4 * width)) {
        codec_log("\nERROR: Image size %d x %d (row pitch %d) is outside 1..%d.\n", width, height, rowPitch,
                  kImageCapacity);
        return 1;
    }
    if (unsupportedVariant(colourFormat, rateCode))
        return 1;
    ResetProgress(progress, mipMode != 0);
    std::unique_ptr<ByteImage, ImageDeleter> image(CreateByteImage());
    if (!image) {
        log_fprintf(stderr, "PANIC. Out of memory!? (L:%d) Compression failed\n\n", __LINE__);
        return 1;
    }
    const size_t pitch = rowPitch ? size_t(rowPitch) : size_t(width) * 4;
    // Copies a w x h source into the working image and sets its size. With rgbaOrder 0, each
    // source texel's first byte moves to the alpha position and the other three shift down one.
    auto load = [&](const uint8_t* source, size_t sourcePitch, int w, int h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = source + size_t(y) * sourcePitch + 4 * size_t(x);
                uint8_t* d = ByteTexel(image.get(), x, y);
                if (rgbaOrder) {
                    std::memcpy(d, s, 4);
                } else {
                    d[0] = s[1];
                    d[1] = s[2];
                    d[2] = s[3];
                    d[3] = s[0];
                }
            }
        image->width = w;
        image->height = h;
    };
    load(texels, pitch, width, height);
    codec_log("\nCompressing data. Please wait...\n\n");

    int levels = 0;
    // The level count is log2 of the larger side, so 64 x 16 gives 6 further levels down to 1 x 1.
    // Sides that are not powers of two get none.
    if (mipMode != 0) {
        if (IsPowerOfTwo(uint32_t(width)) && IsPowerOfTwo(uint32_t(height))) {
            while ((1 << levels) < std::max(width, height))
                ++levels;
        } else {
            codec_log("Warning: Size is not compatible with MIP mapping. Ignoring -m\n");
        }
    }
    if (punchThrough) {
        codec_log("Doing \"Punch-Through\" preprocess of top map.....\n");
        PunchThroughPreprocess(image.get(), transparentTexels);
    }
    const BlockGeometry block = BlockGeometryFor(rateCode);
    if (image->width % block.width || image->height % block.height)
        return 1;
    growToSmallest(image.get(), rateCode);
    codec_log("Compressing top map (%d * %d).....\n", width, height);
    if (compressLevelWithProgress(image.get(), rateCode, transparentTexels, out, linearOrder, quality,
                                  progress))
        return 1;
    codec_log("\n");

    const int rate = rateOf(rateCode);
    const BlockGeometry smallest = smallestLevel(rateCode);
    int levelW = width, levelH = height;  // the level's own size, before repetition
    // Caller-supplied levels follow the top level in texels, each packed at its own width.
    const uint8_t* supplied = texels + pitch * size_t(height);
    for (int level = 1; level <= levels; ++level) {
        // Each level starts right after the previous level's bytes, measured at its stored,
        // possibly repeated, size.
        out += LevelByteSize(image->width, image->height, rate);
        // A level already at the smallest stored side is doubled first, so halving lands back on
        // that side. For example, with 8 x 8 smallest, an 8 x 8 level becomes 16 x 16 and averages
        // to 8 x 8 holding the 4 x 4 level tiled.
        if (image->width == smallest.width)
            repeatRight(image.get());
        if (image->height == smallest.height)
            repeatDown(image.get());
        const int w = image->width / 2, h = image->height / 2;
        levelW = std::max(levelW / 2, 1);
        levelH = std::max(levelH / 2, 1);
        if (debugColours) {
            // Levels cycle through seven flat colours, with code bits 0, 1 and 2 setting red,
            // green and blue; level 8 repeats level 1's red.
            const int code = (level - 1) % 7 + 1;
            const uint8_t colour[4] = {uint8_t(code & 1 ? 255 : 0), uint8_t(code & 2 ? 255 : 0),
                                       uint8_t(code & 4 ? 255 : 0), 255};
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    std::memcpy(ByteTexel(image.get(), x, y), colour, 4);
            image->width = w;
            image->height = h;
        } else if (mipMode == 1) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const int sum = ByteTexel(image.get(), 2 * x, 2 * y)[c] +
                                        ByteTexel(image.get(), 2 * x + 1, 2 * y)[c] +
                                        ByteTexel(image.get(), 2 * x, 2 * y + 1)[c] +
                                        ByteTexel(image.get(), 2 * x + 1, 2 * y + 1)[c];
                        // Rounded mean of each 2 x 2 square. Writing in place works because each
                        // square lies at or after its destination in scan order.
                        ByteTexel(image.get(), x, y)[c] = uint8_t((sum + 2) >> 2);
                    }
            image->width = w;
            image->height = h;
        } else {
            // The caller's own level, repeated up to the stored size.
            load(supplied, size_t(levelW) * 4, levelW, levelH);
            supplied += size_t(levelW) * size_t(levelH) * 4;
            growToSmallest(image.get(), rateCode);
        }
        // The log shows the level's own size, not its repeated stored size.
        codec_log("\nDoing Level %d (%d x %d).....\n", level, levelW, levelH);
        if (compressLevelWithProgress(image.get(), rateCode, transparentTexels, out, linearOrder, quality,
                                      progress))
            return 1;
    }
    FinishProgress(progress);
    return 0;
}

int CompressTexture(const uint8_t* texels, uint8_t* out, int width, int height, int mipMode, int reserved,
                    int twoBits, int quality) {
    // Returns 1 on success and 0 on failure, the reverse of CompressImage.
    if (width > kImageCapacity || height > kImageCapacity) {
        codec_log("\nERROR: Texture too big. Maximum dimension is %d.\n", kImageCapacity);
        return 0;
    }
    if (width < 1 || height < 1 || !IsPowerOfTwo(uint32_t(width)) || !IsPowerOfTwo(uint32_t(height))) {
        codec_log("\nERROR: Texture dimensions are not power of two.\n");
        return 0;
    }
    if (width != height)
        codec_log("\nWARNING: Only square textures supported on some platforms.\n");
    // Uses first-byte-alpha source order, neighbour-blending punch-through fill, colour format 4,
    // no linear order, no debug colours and no progress; only the low two bits of mipMode are
    // kept.
    return CompressImage(texels, 0, width, height, 0, out, quality, mipMode & 3, reserved, 1, 4,
                         twoBits ? kRateCode2Bpp : kRateCode4Bpp, 0, 0, 0, 0, nullptr) == 0;
}

void GetCodecVersion(int* major, int* minor, int* patch, int* build) {
    // Parses up to four dot-separated numbers from the version string, and missing parts stay 0;
    // for example, "2.7" would give 2, 7, 0, 0.
    int parts[4] = {0, 0, 0, 0};
    const char* version = "1.155";
    for (int i = 0; i < 4 && *version; ++i) {
        parts[i] = int(std::strtol(version, const_cast<char**>(&version), 10));
        if (*version == '.')
            ++version;
    }
    *major = parts[0];
    *minor = parts[1];
    *patch = parts[2];
    *build = parts[3];
}

}  // namespace ortex
