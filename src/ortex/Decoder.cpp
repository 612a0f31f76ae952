/*
 * Decodes blocks of 8 bytes (a little-endian modulation word, then a colour word) back into RGBA
 * texels. decodeLevel groups texels by the 2 x 2 block neighbourhood that holds them after a
 * half-block shift. It unpacks those four blocks once into a shared Neighbourhood, then for each
 * texel interpolates the A and B colours across the blocks, blends them by the texel's modulation
 * weight and passes the result to a sink. DecodeToBitmap sinks into a bitmap; DecodeTexture and
 * DecodeTextureChecked find one MIP level with locateLevel and write it centred into a byte array.
 */
#include "ortex/Decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ortex/BlockFormat.h"
#include "ortex/NumberUtil.h"

namespace ortex {

namespace {

// The 2 x 2 blocks around a texel: P top left, Q top right, R bottom left, S bottom right.
struct Neighbourhood {
    // a and b hold each block's two colours in P, Q, R, S order. local holds each block's local
    // flag, though only local[0] steers decoding. values and modes form the modulation workspace
    // filled by all four blocks. expanded is filled only when P is local.
    Colour5 a[4], b[4];
    int local[4] = {0, 0, 0, 0};
    uint8_t values[kWorkspaceRows][kWorkspaceCols] = {};
    uint8_t modes[kWorkspaceRows][kWorkspaceCols] = {};
    Rgba8 expanded[8];
    uint64_t packedA[4], packedB[4];  // the standard format's colours, one channel per 16-bit lane
};

// Four 16-bit lanes hold red, green, blue, alpha, so that one multiply weighs all channels;
// no lane can carry into the next (a lane never exceeds 31 x 32).
inline uint64_t packColour(const Colour5& c) {
    return uint64_t(c.c[0]) | uint64_t(c.c[1]) << 16 | uint64_t(c.c[2]) << 32 | uint64_t(c.c[3]) << 48;
}

// The decoder's bilinear colour of a texel for the four-channel format, made 8 bits per lane.
inline uint64_t interpolatePacked(const uint64_t c[4], bool twoBit, int x, int y) {
    const int span = twoBit ? 8 : 4;
    // u and v place the texel inside the neighbourhood, so the four weights sum to 4 x span (16 or
    // 32). Example at 4 bits: x = 5, y = 0 gives u = 3, v = 2.
    const int u = twoBit ? (x + 4) & 7 : (x + 2) & 3, v = (y + 2) & 3;
    const uint64_t sum = c[0] * uint64_t((4 - v) * (span - u)) + c[1] * uint64_t((4 - v) * u) +
                         c[2] * uint64_t(v * (span - u)) + c[3] * uint64_t(v * u);
    const int colourShift = twoBit ? 2 : 1, alphaShift = twoBit ? 1 : 0;
    // A colour lane reaches at most 496 >> 1 or 992 >> 2, that is 248, and adding its top three
    // bits stretches that to 255 (248 + 7).
    uint64_t colour = (sum >> colourShift) & 0x000003ff03ff03ffull;
    colour += (colour >> 5) & 0x0000000700070007ull;
    // Alpha is the top lane, so a plain shift isolates it; at 4 bits a lane of 240 becomes 240 +
    // 15 = 255.
    uint64_t alpha = (sum >> 48) >> alphaShift;
    alpha += alpha >> 4;
    return (colour & 0x000000ff00ff00ffull) | (alpha & 0xff) << 48;
}

// Maps y & 3 (or x & 3 at 4 bits) to a workspace row or column. Positions 2 and 3 fall in the
// first block's second half, and 0 and 1 fall in the next block, which starts at 4. kColOf2 does
// the same for 8-wide blocks, whose next block starts at column 8.
constexpr int kRowOf4[4] = {4, 5, 2, 3};
constexpr int kColOf2[8] = {8, 9, 10, 11, 4, 5, 6, 7};

// Colour-index tables of local texels of the two- and one-channel formats.
constexpr uint8_t kLocal12Corner[8] = {8, 13, 15, 11, 12, 14, 16, 17};
constexpr uint8_t kLocal12TopRow[8] = {8, 9, 10, 11, 0, 1, 4, 5};
constexpr uint8_t kLocal12LeftColumn[8] = {8, 9, 10, 11, 0, 1, 6, 7};
constexpr uint8_t kLocal12Inner[8] = {0, 1, 4, 5, 6, 7, 2, 3};
// Weights for table entries 8 to 14, blending expanded colours 0 and 1; entries 15, 16 and 17 are
// greys 0, 128 and 255.
constexpr int kLocalBlendWeight[7] = {0, 3, 5, 8, 2, 4, 6};

// weight is B's share of the blend (the packed path uses eighths, 0 all A, 8 all B). A nonzero
// punchThrough code 1 to 3 overrides the blended colour.
struct Modulation {
    int weight;
    int punchThrough;
};

// Mode 0 or forceDirect reads kDirectWeight. A nonzero mode at 4 bits reads kPunchThroughWeight
// with a code: in formats 1 and 2, values 2, 6 and 7 give codes 1, 2 and 3, while in other formats
// only value 2 gives code 1. At 2 bits only texels with even row + col are stored; the rest
// average stored neighbours.
Modulation modulationAt(const Neighbourhood& n, int row, int col, int colourFormat, bool twoBit,
                        bool forceDirect) {
    const int value = n.values[row][col];
    const int mode = n.modes[row][col];
    if (mode == 0 || forceDirect)
        return {kDirectWeight[value & 7], 0};
    if (!twoBit) {
        int code = 0;
        if (colourFormat == 2 || colourFormat == 1)
            code = value == 2 ? 1 : value == 6 ? 2 : value == 7 ? 3 : 0;
        else
            code = value == 2 ? 1 : 0;
        return {kPunchThroughWeight[value & 7], code};
    }
    if (((row + col) & 1) == 0)
        return {kDirectWeight[value & 7], 0};
    // Reads row ± 1 and col ± 1 around the rows 2 to 5 and columns 4 to 11 that texels map to. The
    // workspace must therefore cover rows 1 to 6 and columns 3 to 12.
    auto w = [&](int r, int c) { return kDirectWeight[n.values[r][c] & 7]; };
    const int above = w(row - 1, col), below = w(row + 1, col);
    const int left = w(row, col - 1), right = w(row, col + 1);
    // Mode 1 averages all four neighbours only in format 4, rounding (3 + 5 + 5 + 8 + 2) / 4 = 5.
    // In other formats mode 1 takes the vertical pair, as does every mode other than 1 and 2.
    if (mode == 1 && colourFormat == 4)
        return {(above + below + left + right + 2) / 4, 0};
    if (mode == 2)
        return {(left + right + 1) / 2, 0};
    return {(above + below + 1) / 2, 0};
}

// The colour of a local texel that takes a whole colour of the neighbourhood.
Rgba8 localTexelColour(const Neighbourhood& n, int x, int y, int colourFormat) {
    // c and d are the texel's row and column in the 4 x 4 window that starts at row and column 2
    // of P. The value stored there selects the colour.
    const int c = (y + 2) & 3, d = (x + 2) & 3;
    const int v = n.values[c + 2][d + 2];
    if (colourFormat == 4)
        return n.expanded[kLocalColourIndex[c][d][v & 3]];
    // The table depends on position: corner, top row, left column or inner. Example: an inner
    // texel with value 6 takes expanded[2], and a corner texel with value 1 gets entry 13, a blend
    // of expanded 0 and 1 with weight 4.
    const uint8_t* table =
        c == 0 ? (d == 0 ? kLocal12Corner : kLocal12TopRow) : (d == 0 ? kLocal12LeftColumn : kLocal12Inner);
    const int e = table[v & 7];
    Rgba8 source{{0, 0, 0, 0}};
    if (e < 8) {
        source = n.expanded[e];
    } else if (e < 15) {
        const Rgba8& a = n.expanded[0];
        const Rgba8& b = n.expanded[1];
        for (int i = 0; i < 4; ++i)
            source.c[i] = BlendChannel(a.c[i], b.c[i], kLocalBlendWeight[e - 8]);
    } else {
        int grey = e == 15 ? 0 : e == 16 ? 128 : 255;
        source = {{grey, grey, grey, grey}};
    }
    // Format 1 keeps only red, takes green from expanded colour 0 and is opaque. Other formats
    // keep red and green and zero blue and alpha.
    if (colourFormat == 1)
        return {{source.c[0], n.expanded[0].c[1], 0, 255}};
    return {{source.c[0], source.c[1], 0, 0}};
}

// Decodes width x height texels of one level, handing each to sink(x, y, rgba).
template <typename Sink>
void decodeLevel(const uint8_t* data, bool atLeastTwoBlocks, bool localBlocks, int colourFormat, int rateCode,
                 int width, int height, bool wrap, bool linearOrder, Sink sink) {
    const BlockGeometry block = BlockGeometryFor(rateCode);
    if (rateCode == kRateCode1Bpp) {
        Neighbourhood probe;
        UnpackBlockModulation(0, 0, colourFormat, rateCode, probe.values, probe.modes, 0, 0);
        return;
    }
    const bool twoBit = rateCode == kRateCode2Bpp;
    int blocksX = (width + block.width - 1) / block.width;
    int blocksY = (height + block.height - 1) / block.height;
    // With at least two blocks per side, Q and R come from block 1 instead of block 0 again, so
    // the data must hold at least 2 x 2 blocks.
    if (atLeastTwoBlocks) {
        blocksX = std::max(blocksX, 2);
        blocksY = std::max(blocksY, 2);
    }
    // Morton order is only a permutation of the blocks when both counts are powers of two.
    if (!IsPowerOfTwo(uint32_t(blocksX)) || !IsPowerOfTwo(uint32_t(blocksY)))
        linearOrder = true;
    const int channels = colourFormat == 2 || colourFormat == 1 ? colourFormat : 4;

    // Texels are visited neighbourhood by neighbourhood, so that each 2 x 2 group of blocks is
    // unpacked once: texels are bucketed by the block column and row of their shifted position.
    std::vector<int> colsOf, colStart, rowsOf, rowStart;
    // Counting sort: each coordinate gets its block after a half-block shift back, start becomes
    // prefix sums, and order[start[b]] up to order[start[b + 1] - 1] lists block b's coordinates.
    // Example with size 8 and block 4: with wrap, 2 to 5 go to block 0 and 6, 7, 0, 1 to block 1;
    // without wrap, 0 and 1 clamp into block 0.
    auto bucket = [wrap](int size, int blockSize, int blocks, std::vector<int>& order,
                         std::vector<int>& start) {
        const int half = blockSize / 2;
        std::vector<int> blockOf(static_cast<size_t>(size));
        start.assign(size_t(blocks) + 1, 0);
        for (int i = 0; i < size; ++i) {
            const int shifted =
                wrap ? (((i - half) % size) + size) % size : std::clamp(i - half, 0, size - 1);
            blockOf[size_t(i)] = shifted / blockSize;
            ++start[size_t(blockOf[size_t(i)]) + 1];
        }
        for (int b = 0; b < blocks; ++b)
            start[size_t(b) + 1] += start[size_t(b)];
        order.resize(size_t(size));
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int i = 0; i < size; ++i)
            order[size_t(fill[size_t(blockOf[size_t(i)])]++)] = i;
    };
    bucket(width, block.width, blocksX, colsOf, colStart);
    bucket(height, block.height, blocksY, rowsOf, rowStart);

    // Block order is separable: a block's index is the sum of a row part and a column part.
    std::vector<uint32_t> rowPart(static_cast<size_t>(blocksY)), colPart(static_cast<size_t>(blocksX));
    for (int by = 0; by < blocksY; ++by)
        rowPart[size_t(by)] =
            TwiddleBlockIndex(uint32_t(blocksY), uint32_t(blocksX), uint32_t(by), 0, linearOrder);
    for (int bx = 0; bx < blocksX; ++bx)
        colPart[size_t(bx)] =
            TwiddleBlockIndex(uint32_t(blocksY), uint32_t(blocksX), 0, uint32_t(bx), linearOrder);

    Neighbourhood n;
    for (int by = 0; by < blocksY; ++by) {
        // A block row or column that no texel falls into is skipped, so a forced extra block is
        // read only as a neighbour.
        if (rowStart[size_t(by)] == rowStart[size_t(by) + 1])
            continue;
        const int by1 = wrap ? (by + 1) % blocksY : std::min(by + 1, blocksY - 1);
        for (int bx = 0; bx < blocksX; ++bx) {
            if (colStart[size_t(bx)] == colStart[size_t(bx) + 1])
                continue;
            const int bx1 = wrap ? (bx + 1) % blocksX : std::min(bx + 1, blocksX - 1);
            // Each block is 8 bytes. Bit 1 of k selects the lower pair (R, S) and bit 0 the right
            // one (Q, S), which also sets where that block's modulation lands in the workspace.
            const uint32_t address[4] = {
                rowPart[size_t(by)] + colPart[size_t(bx)], rowPart[size_t(by)] + colPart[size_t(bx1)],
                rowPart[size_t(by1)] + colPart[size_t(bx)], rowPart[size_t(by1)] + colPart[size_t(bx1)]};
            for (int k = 0; k < 4; ++k) {
                const uint8_t* blockData = data + 8 * size_t(address[k]);
                uint32_t modulation = LoadWordLE(blockData), colour = LoadWordLE(blockData + 4);
                UnpackBlockColours(colour, colourFormat, localBlocks, &n.a[k], &n.b[k], &n.local[k]);
                UnpackBlockModulation(modulation, colour, colourFormat, rateCode, n.values, n.modes,
                                      (k >> 1) * block.height, (k & 1) * block.width);
            }
            for (int k = 0; k < 4; ++k) {
                n.packedA[k] = packColour(n.a[k]);
                n.packedB[k] = packColour(n.b[k]);
            }
            // The eight expanded colours alternate A and B (odd e takes b), drawn from the blocks
            // kLocalColourSlot names.
            if (n.local[0]) {
                for (int e = 0; e < 8; ++e)
                    n.expanded[e] = ExpandColour(e & 1 ? n.b[kLocalColourSlot[e]] : n.a[kLocalColourSlot[e]]);
            }
            for (int yi = rowStart[size_t(by)]; yi < rowStart[size_t(by) + 1]; ++yi) {
                const int y = rowsOf[size_t(yi)];
                const int row = kRowOf4[y & 3];
                for (int xi = colStart[size_t(bx)]; xi < colStart[size_t(bx) + 1]; ++xi) {
                    const int x = colsOf[size_t(xi)];
                    const int col = twoBit ? kColOf2[x & 7] : kRowOf4[x & 3];
                    Rgba8 out;
                    if (!n.local[0] && channels == 4) {
                        const uint64_t a = interpolatePacked(n.packedA, twoBit, x, y);
                        const uint64_t b = interpolatePacked(n.packedB, twoBit, x, y);
                        Modulation m;
                        if (!twoBit) {  // the common case, without the 2-bit interpolation rules
                            const int value = n.values[row][col];
                            const bool punchMode = n.modes[row][col] != 0;
                            m = {punchMode ? kPunchThroughWeight[value & 7] : kDirectWeight[value & 7],
                                 punchMode && value == 2};
                        } else {
                            m = modulationAt(n, row, col, colourFormat, twoBit, false);
                        }
                        // Weights are 0 to 8, so a lane reaches at most 255 x 8 and cannot carry;
                        // the mask drops bits shifted down from the lane above. Example: a = 200,
                        // b = 40, weight 3 gives (1000 + 120) >> 3 = 140.
                        const uint64_t blended =
                            ((a * uint64_t(8 - m.weight) + b * uint64_t(m.weight)) >> 3) &
                            0x00ff00ff00ff00ffull;
                        out = {{int(blended & 255), int((blended >> 16) & 255), int((blended >> 32) & 255),
                                int(blended >> 48)}};
                        // A punch-through texel becomes transparent. With local blocks on, its
                        // colour is zeroed too, giving 0, 0, 0, 0.
                        if (m.punchThrough) {
                            out.c[3] = 0;
                            if (localBlocks)
                                out.c[0] = out.c[1] = out.c[2] = 0;
                        }
                    } else if (!n.local[0]) {
                        Rgba8 a = InterpolateColours(n.a[0], n.a[1], n.a[2], n.a[3], channels, twoBit, x, y);
                        Rgba8 b = InterpolateColours(n.b[0], n.b[1], n.b[2], n.b[3], channels, twoBit, x, y);
                        Modulation m = modulationAt(n, row, col, colourFormat, twoBit, false);
                        for (int i = 0; i < 4; ++i)
                            out.c[i] = BlendChannel(a.c[i], b.c[i], m.weight);
                        if (m.punchThrough) {
                            if (channels != 4) {
                                // One- and two-channel formats turn the code into an opaque grey
                                // in red and green: code 1 gives 0, code 2 gives 128 and code 3
                                // gives 255.
                                int grey = m.punchThrough == 1 ? 0 : m.punchThrough == 2 ? 128 : 255;
                                out = {{grey, grey, 0, 255}};
                            } else {
                                out.c[3] = 0;
                                if (localBlocks)
                                    out.c[0] = out.c[1] = out.c[2] = 0;
                            }
                        }
                    } else {
                        // In a local neighbourhood at 4 bits, a texel with a nonzero mode takes a
                        // whole colour from localTexelColour. The exception is the texel at (x &
                        // 3) == 2, (y & 3) == 2, which is forced to a direct weight.
                        const bool centre = !twoBit && (x & 3) == 2 && (y & 3) == 2;
                        if (!twoBit && !centre && n.modes[row][col] != 0) {
                            out = localTexelColour(n, x, y, colourFormat);
                        } else {
                            // Texels whose low x bits are 0 or 1 (0 to 3 at 2 bits) lie in the
                            // right block, and low y bits 0 or 1 in the lower one. Example: x = 5,
                            // y = 6 gives k = 1, the Q block, whose own colours are blended
                            // without interpolation.
                            const bool right = twoBit ? (x & 7) < 4 : (x & 3) < 2;
                            const bool lower = (y & 3) < 2;
                            const int k = (lower ? 2 : 0) + (right ? 1 : 0);
                            Rgba8 a = ExpandColour(n.a[k]), b = ExpandColour(n.b[k]);
                            Modulation m = modulationAt(n, row, col, colourFormat, twoBit, centre);
                            for (int i = 0; i < 4; ++i)
                                out.c[i] = BlendChannel(a.c[i], b.c[i], m.weight);
                        }
                    }
                    sink(x, y, out.c);
                }
            }
        }
    }
}

}  // namespace

void DecodeToBitmap(const void* words, int atLeastTwoBlocks, int localBlocks, int colourFormat, int rateCode,
                    int width, int height, int wrap, int linearOrder, Bitmap* bitmap) {
    int w = 0, h = 0;
    // A null input, or a bitmap of any other size, returns without decoding.
    if (!words || !bitmap || !bitmap_get_size(bitmap, &w, &h) || w != width || h != height)
        return;
    decodeLevel(static_cast<const uint8_t*>(words), atLeastTwoBlocks, localBlocks, colourFormat, rateCode,
                width, height, wrap, linearOrder, [bitmap](int x, int y, const int* c) {
                    bitmap_set_pixel(bitmap, x, y, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]),
                                     uint8_t(c[3]));
                });
}

namespace {

// Byte offset and size of the chosen level, or false when the request is not a valid one.
bool locateLevel(int width, int height, int levelCount, int rate, uint64_t* offset, int* levelW,
                 int* levelH) {
    if (width < 1 || height < 1 || width > kMaxTextureSide || height > kMaxTextureSide)
        return false;
    if (!IsPowerOfTwo(uint32_t(width)) || !IsPowerOfTwo(uint32_t(height)))
        return false;
    if (rate != 0 && rate != 1)
        return false;
    if (levelCount < 0)
        return false;
    // Example: 256 x 64 with levelCount 3 picks level 2 and skips the bytes of 256 x 64 and 128 x
    // 32, giving 64 x 16.
    const int level = levelCount > 1 ? levelCount - 1 : 0;
    if (level >= ChainLevelCount(width, height))
        return false;
    uint64_t skip = 0;
    int w = width, h = height;
    for (int i = 0; i < level; ++i) {
        skip += LevelByteSize(w, h, rate);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    *offset = skip;
    *levelW = w;
    *levelH = h;
    return true;
}

int decodeTexture(uint8_t* out, const uint8_t* data, const size_t* dataBytes, int width, int height,
                  int levelCount, int rate) {
    uint64_t offset = 0;
    int w = 0, h = 0;
    if (!out || !data || !locateLevel(width, height, levelCount, rate, &offset, &w, &h))
        return 0;
    // DecodeTexture passes no length, and this check is skipped.
    if (dataBytes && offset + LevelByteSize(w, h, rate) > *dataBytes)
        return 0;
    // The level is centred: 64 x 16 inside 256 x 64 starts at 96, 24. The border is cleared only
    // when the level is smaller, since the top level covers all of out.
    const int offsetX = (width - w) / 2, offsetY = (height - h) / 2;
    if (w != width || h != height)
        std::memset(out, 0, size_t(width) * size_t(height) * 4);
    // Fixed settings: four-channel format, no local blocks, at least two blocks, wrapping edges,
    // and twiddled order unless a block count is not a power of two.
    decodeLevel(data + offset, true, false, 4, rate == 0 ? kRateCode4Bpp : kRateCode2Bpp, w, h, true, false,
                [=](int x, int y, const int* c) {
                    uint8_t* p = out + 4 * (size_t(y + offsetY) * size_t(width) + size_t(x + offsetX));
                    p[0] = uint8_t(c[0]);
                    p[1] = uint8_t(c[1]);
                    p[2] = uint8_t(c[2]);
                    p[3] = uint8_t(c[3]);
                });
    return 1;
}

}  // namespace

int DecodeTexture(uint8_t* out, const void* data, int width, int height, int levelCount, int rate) {
    return decodeTexture(out, static_cast<const uint8_t*>(data), nullptr, width, height, levelCount, rate);
}

int DecodeTextureChecked(uint8_t* out, const void* data, size_t dataBytes, int width, int height,
                         int levelCount, int rate) {
    return decodeTexture(out, static_cast<const uint8_t*>(data), &dataBytes, width, height, levelCount, rate);
}

}  // namespace ortex
