/*
 * Decodes the stored block layout: block order within a level, level sizes and chain lengths, and
 * the colour and modulation words of one block. UnpackBlockColours turns a colour word into two
 * Colour5 endpoints and a local flag. UnpackBlockModulation reads the same colour word again,
 * because its bit 0 is the mode bit and, in formats 2 and 1, bits 1-14 and 16-17 carry extra
 * modulation bits. The modulation decoder writes into a shared 8 x 16 workspace at a caller-chosen
 * cell, so several blocks can be unpacked side by side.
 */
#include "ortex/BlockFormat.h"

#include <algorithm>

#include "ortex/LogOutput.h"

namespace ortex {

// Interleaves the low bits of y (even positions) and x (odd positions) for as many bits as the
// shorter side needs, then puts the longer side's remaining bits above them. For a 4 x 4 level
// with y = 1, x = 2, the loop runs for k = 0 and 1, setting bits 0 and 3, so the index is 9.
uint32_t TwiddleBlockIndex(uint32_t blocksHigh, uint32_t blocksWide, uint32_t y, uint32_t x, int linear) {
    if (linear)
        return y * blocksWide + x;
    uint32_t smaller = std::min(blocksHigh, blocksWide);
    uint32_t index = 0;
    int k = 0;
    for (; k < 32 && (uint64_t(1) << k) < smaller; ++k) {
        index |= ((y >> k) & 1u) << (2 * k);
        index |= ((x >> k) & 1u) << (2 * k + 1);
    }
    // For 2 blocks high by 8 wide, with y = 1 and x = 5, one loop step gives 3; rest is x, and 5
    // >> 1 = 2 shifted left by 2 adds 8, so the index is 11. The k < 16 guard keeps the shift by
    // 2k below 32.
    uint32_t rest = blocksHigh < blocksWide ? x : y;
    if (k < 16)
        index |= (rest >> k) << (2 * k);
    return index;
}

// Negative sides count as 0, and sides are padded to at least 8 x 8 (rate 0) or 16 x 8 (rate 1).
// So a 4 x 4 level takes 8 * 8 / 2 = 32 bytes at rate 0 and 16 * 8 / 4 = 32 bytes at rate 1.
uint64_t LevelByteSize(int width, int height, int rate) {
    uint64_t w = uint64_t(std::max(width, 0)), h = uint64_t(std::max(height, 0));
    if (rate == 0)
        return std::max<uint64_t>(w, 8) * std::max<uint64_t>(h, 8) / 2;
    if (rate == 1)
        return std::max<uint64_t>(w, 16) * std::max<uint64_t>(h, 8) / 4;
    return 0;
}

// Counts the starting level too and halves each side that is above 1, rounding down. For 8 x 2 the
// levels are 8x2, 4x1, 2x1 and 1x1, so the result is 4. A side of 0 or less never enters the loop,
// so the result is 1.
int ChainLevelCount(int width, int height) {
    int levels = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        ++levels;
    }
    return levels;
}

namespace {

// Widens by bit replication: from4 maps 4 bits to 5 (15 gives 31, 8 gives 17), and from3 maps 3
// bits to 5 (7 gives 31, 4 gives 18).
int from4(int v) {
    return (v << 1) | (v >> 3);
}
int from3(int v) {
    return (v << 2) | (v >> 1);
}

}  // namespace

void UnpackBlockColours(uint32_t w, int colourFormat, int localBlocks, Colour5* a, Colour5* b,
                        int* localFlag) {
    // Format 2 fills only the first two channels, at 3 and 4 bits, and sets the others to 0.
    // Format 1 shares one doubled 4-bit second channel between A and B and makes alpha opaque
    // (15).
    if (colourFormat == 2) {
        *a = {{from3((w >> 18) & 7), from3((w >> 21) & 7), 0, 0}};
        *b = {{from4((w >> 24) & 15), from4((w >> 28) & 15), 0, 0}};
        *localFlag = (w >> 15) & 1;
        return;
    }
    if (colourFormat == 1) {
        int shared = int((w >> 18) & 15) << 1;
        *a = {{int((w >> 22) & 31), shared, 0, 15}};
        *b = {{int((w >> 27) & 31), shared, 0, 15}};
        *localFlag = (w >> 15) & 1;
        return;
    }
    // Any format other than 2 or 1 uses the four-channel layout. With local blocks on, A's opaque
    // flag is bit 31 (the same bit as B's) rather than bit 15, and bit 15 becomes the local flag.
    // Translucent alpha is 3 bits doubled (0-14); B's gets its low bit set when local blocks are
    // on.
    bool opaqueA = localBlocks ? (w >> 31) & 1 : (w >> 15) & 1;
    bool opaqueB = (w >> 31) & 1;
    if (opaqueA)
        *a = {{int((w >> 10) & 31), int((w >> 5) & 31), from4((w >> 1) & 15), 15}};
    else
        *a = {{from4((w >> 8) & 15), from4((w >> 4) & 15), from3((w >> 1) & 7), int((w >> 12) & 7) << 1}};
    if (opaqueB)
        *b = {{int((w >> 26) & 31), int((w >> 21) & 31), int((w >> 16) & 31), 15}};
    else
        *b = {{from4((w >> 24) & 15), from4((w >> 20) & 15), from4((w >> 16) & 15),
               (int((w >> 28) & 7) << 1) | (localBlocks ? 1 : 0)}};
    *localFlag = localBlocks ? int((w >> 15) & 1) : 0;
}

// Colour bit 0 is the mode bit for every texel of the block. Values are written at values[row0 +
// r][col0 + c], so the caller must leave room for the 4 x 4 or 4 x 8 block.
bool UnpackBlockModulation(uint32_t m, uint32_t colourWord, int colourFormat, int rateCode,
                           uint8_t (*values)[kWorkspaceCols], uint8_t (*modes)[kWorkspaceCols], int row0,
                           int col0) {
    const int modeBit = int(colourWord & 1);
    const bool extended = colourFormat == 2 || colourFormat == 1;
    // The 1-bit rate prints its message and returns false without writing to the workspace.
    if (rateCode == kRateCode1Bpp) {
        log_fprintf(stderr, extended ? "EXITING! 1BPP UnpackExtendedMods not yet implemented!\n"
                                     : "EXITING! 1BPP UnpackMods not yet implemented!\n");
        return false;
    }
    // Extra modulation bits of the extended layouts: colour bits 1-14, then 16-17.
    const uint32_t extra = ((colourWord >> 1) & 0x3fffu) | (((colourWord >> 16) & 3u) << 14);
    auto set = [&](int r, int c, int value, int mode) {
        values[row0 + r][col0 + c] = uint8_t(value);
        modes[row0 + r][col0 + c] = uint8_t(mode);
    };
    // This branch serves every rate other than 2: 4 x 4 texels at 2 bits each in row-major order.
    // The extended layouts add one extra bit as bit 2, which gives values 0-7.
    if (rateCode != kRateCode2Bpp) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                int i = 4 * r + c;
                int value = int((m >> (2 * i)) & 3);
                if (extended)
                    value |= int((extra >> i) & 1) << 2;
                set(r, c, value, modeBit);
            }
        return true;
    }
    if (!extended) {
        // With mode 0, each of the 32 bits is one texel of the 4 x 8 block: 1 decodes as 3 and 0
        // as 0.
        if (!modeBit) {
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 8; ++c)
                    set(r, c, (m >> (8 * r + c)) & 1 ? 3 : 0, 0);
            return true;
        }
        int mode = 1;
        // Bit 0 set selects mode 2 or 3 by bit 20. The bits that carry the mode are then replaced:
        // bit 20 by bit 21 and bit 0 by bit 1. As a result stored texels 0 and 10 can only hold 00
        // or 11.
        if (m & 1) {
            mode = (m >> 20) & 1 ? 3 : 2;
            m = (m & ~(1u << 20)) | (((m >> 21) & 1) << 20);
        }
        m = (m & ~1u) | ((m >> 1) & 1);
        int next = 0;
        // Only texels with even row + column are stored, 16 of them at 2 bits each in row order.
        // The other texels get value 0 and carry the mode, which tells the decoder how to fill
        // them in.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 8; ++c) {
                int value = 0;
                if (((r + c) & 1) == 0)
                    value = int((m >> (2 * next++)) & 3);
                set(r, c, value, mode);
            }
        return true;
    }
    // Extended with the mode bit set: stored texels take 2 bits from m in order. The other 16
    // texels take mode 2 or 3 from successive bits of extra.
    if (modeBit) {
        int nextStored = 0, nextExtra = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 8; ++c) {
                if (((r + c) & 1) == 0)
                    set(r, c, int((m >> (2 * nextStored++)) & 3), 0);
                else
                    set(r, c, 0, 2 + int((extra >> nextExtra++) & 1));
            }
        return true;
    }
    static constexpr int kP[8] = {0, 0, 1, 1, 3, 2, 3, 2};
    static constexpr int kQ[8] = {3, 2, 3, 2, 0, 0, 1, 1};
    // Otherwise the 48 bits of m and extra form eight 6-bit groups, one per 2 x 2 cell. Each group
    // has a low field s and a high field t. For bits 29, s is 5 and t is 3: the top-left texel is
    // kP[3] = 1, top-right kQ[3] = 2, bottom-left kP[3] = 1 and bottom-right kQ[3] = 2. When s is
    // 0, all four texels take t directly.
    const uint64_t stream = uint64_t(m) | (uint64_t(extra) << 32);
    for (int g = 0; g < 8; ++g) {
        int bits = int((stream >> (6 * g)) & 63);
        int s = bits & 7, t = bits >> 3;
        int r = 2 * (g / 4), c = 2 * (g % 4);
        if (s == 0) {
            set(r, c, t, 0);
            set(r, c + 1, t, 0);
            set(r + 1, c, t, 0);
            set(r + 1, c + 1, t, 0);
        } else {
            set(r, c, kP[t], 0);
            set(r, c + 1, (s & 1) ? kQ[t] : kP[t], 0);
            set(r + 1, c, (s & 2) ? kQ[t] : kP[t], 0);
            set(r + 1, c + 1, (s & 4) ? kQ[t] : kP[t], 0);
        }
    }
    return true;
}

}  // namespace ortex
