#pragma once
// The stored block layout: 64-bit blocks of a modulation word and a colour word (each
// little-endian), the block geometry of each rate, block order within a level and level sizes.
#include <cstdint>
#include <cstring>

namespace ortex {

constexpr int kMaxTextureSide = 4096;

// Rate codes taken by the block-level routines.
constexpr int kRateCode2Bpp = 2;
constexpr int kRateCode1Bpp = 1;  // declared by the format, not implemented
constexpr int kRateCode4Bpp = 4;  // also any other value

struct BlockGeometry {
    int width;
    int height;
};

constexpr BlockGeometry BlockGeometryFor(int rateCode) {
    return rateCode == kRateCode2Bpp   ? BlockGeometry{8, 4}
           : rateCode == kRateCode1Bpp ? BlockGeometry{8, 8}
                                       : BlockGeometry{4, 4};
}

// Block index within a level of H x W blocks: linear (row-major) or Morton order.
uint32_t TwiddleBlockIndex(uint32_t blocksHigh, uint32_t blocksWide, uint32_t y, uint32_t x, int linear);

// Bytes of one level of w x h texels; rate 0 = 4 bits per texel, 1 = 2 bits, others 0.
uint64_t LevelByteSize(int width, int height, int rate);
// Number of levels of a full chain down to 1 x 1.
int ChainLevelCount(int width, int height);

inline uint32_t LoadWordLE(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreWordLE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// A colour as the decoder holds it: red, green, blue at 5 bits (0-31), alpha at 4 bits (0-15).
struct Colour5 {
    int c[4];
};

// Colours A and B and the local-block flag of a colour word in the given colour format (4, 2, 1).
void UnpackBlockColours(uint32_t colourWord, int colourFormat, int localBlocks, Colour5* a, Colour5* b,
                        int* localFlag);

// Modulation of one block into a workspace of values and modes (row stride 16) at the given
// cell; false for the unimplemented 1-bit rate (after its message).
constexpr int kWorkspaceRows = 8;
constexpr int kWorkspaceCols = 16;
bool UnpackBlockModulation(uint32_t modulationWord, uint32_t colourWord, int colourFormat, int rateCode,
                           uint8_t (*values)[kWorkspaceCols], uint8_t (*modes)[kWorkspaceCols], int row0,
                           int col0);

// An 8-bit colour (red, green, blue, alpha) as the decoder produces it.
struct Rgba8 {
    int c[4];
};

// The colour of a texel between the four blocks P (top left), Q, R, S whose colour centres
// surround it, made 8 bits; count: channels carried (4, or 2 and 1 for the other formats).
inline Rgba8 InterpolateColours(const Colour5& p, const Colour5& q, const Colour5& r, const Colour5& s,
                                int count, bool twoBit, int x, int y) {
    const int u = twoBit ? (x + 4) & 7 : (x + 2) & 3;
    const int v = (y + 2) & 3;
    const int shift = twoBit ? 3 : 2;
    Rgba8 out{{0, 0, 0, 240}};
    for (int i = 0; i < count; ++i) {
        int top = (p.c[i] << shift) + u * (q.c[i] - p.c[i]);
        int bottom = (r.c[i] << shift) + u * (s.c[i] - r.c[i]);
        out.c[i] = 4 * top + v * (bottom - top);
    }
    for (int i = 0; i < 3; ++i) {
        int value = out.c[i] >> (twoBit ? 2 : 1);
        out.c[i] = (value + (value >> 5)) & 255;
    }
    int alpha = count == 4 ? out.c[3] >> (twoBit ? 1 : 0) : 240;
    out.c[3] = (alpha + (alpha >> 4)) & 255;
    return out;
}

// A colour's channels made 8 bits by bit replication (5-bit colour, 4-bit alpha).
inline Rgba8 ExpandColour(const Colour5& c) {
    return {{(c.c[0] << 3) | (c.c[0] >> 2), (c.c[1] << 3) | (c.c[1] >> 2), (c.c[2] << 3) | (c.c[2] >> 2),
             (c.c[3] << 4) | c.c[3]}};
}

// One channel of the blend a weight (eighths) of the way from a to b.
constexpr int BlendChannel(int a, int b, int weight) {
    return ((b - a) * weight + 8 * a) >> 3;
}

// Colour of a texel of a local block whose mode bit is set (other than the block centre), by
// c = (y + 2) mod 4, d = (x + 2) mod 4 and its 2-bit value: an index into the neighbourhood's
// colours 0 P's A, 1 P's B, 2 S's A, 3 S's B, 4 Q's A, 5 Q's B, 6 R's A, 7 R's B.
constexpr uint8_t kLocalColourIndex[4][4][4] = {
    {{0, 0, 0, 0}, {0, 1, 4, 5}, {0, 1, 4, 5}, {0, 1, 4, 5}},
    {{0, 1, 6, 7}, {0, 1, 4, 7}, {0, 1, 4, 5}, {2, 1, 4, 5}},
    {{0, 1, 6, 7}, {0, 1, 6, 7}, {0, 3, 6, 5}, {2, 3, 4, 5}},
    {{0, 1, 6, 7}, {0, 3, 6, 7}, {2, 3, 6, 7}, {2, 3, 6, 5}},
};
// The neighbourhood slot (0 P, 1 Q, 2 R, 3 S) of each of those colour indices.
constexpr int kLocalColourSlot[8] = {0, 0, 3, 3, 1, 1, 2, 2};

// Modulation weights in eighths from colour A to colour B.
constexpr int kDirectWeight[8] = {0, 3, 5, 8, 1, 2, 6, 7};
constexpr int kPunchThroughWeight[8] = {0, 4, 4, 8, 2, 6, 6, 8};

}  // namespace ortex
