/*
 * Builds the exact box-filter mip levels of an image in one sweep down its rows. LastExactBoxLevel
 * finds how deep exact halving goes. MakeExactBoxLevels then keeps two things for each such level:
 * a running row of horizontal sums, built from the next finer level's sums, and an accumulator of
 * rounded row averages. That accumulator is written out and cleared each time a block's last row
 * arrives.
 */
#include "render/BoxMipLevels.h"

#include "base/Check.h"

#include <cstdint>
#include <cstring>

int LastExactBoxLevel(int width, int height, int count) {
    int last = 0;
    // Stops at the first level whose sides do not halve exactly. For example, 12 x 8 with count 5
    // gives 6 x 4 at l = 1 and 3 x 2 at l = 2, then breaks at l = 3 because 12 is no multiple of
    // 8, so it returns 2.
    for (int l = 1; l < count && l < 31; ++l) {
        if (((width >> l) << l) != width || ((height >> l) << l) != height || (width >> l) < 1 ||
            (height >> l) < 1)
            break;
        last = l;
    }
    return last;
}

void MakeExactBoxLevels(std::vector<TextureLevel>& levels, int last) {
    if (last < 1)
        return;
    LR_CHECK(size_t(last) < levels.size(), "more box levels asked for than the chain holds");
    const TextureLevel& full = levels[0];
    const int width = full.width, height = full.height;
    LR_CHECK(last == LastExactBoxLevel(width, height, last + 1) && full.rowBytes >= 4 * width,
             "a box level that does not come out of whole blocks");

    // For each level: a full-size row summed over blocks of 2^l texels (channel by channel), and
    // the rounded averages of the rows of the block under way, summed.
    std::vector<std::vector<uint32_t>> rowSums(size_t(last) + 1), blockSums(size_t(last) + 1);
    for (int l = 1; l <= last; ++l) {
        LR_CHECK(levels[size_t(l)].width == width >> l && levels[size_t(l)].height == height >> l &&
                     levels[size_t(l)].rowBytes >= 4 * (width >> l),
                 "a mip level of the wrong size");
        rowSums[size_t(l)].assign(size_t(width >> l) * 4, 0);
        blockSums[size_t(l)].assign(size_t(width >> l) * 4, 0);
    }

    for (int y = 0; y < height; ++y) {
        const uint8_t* row = full.pixels + size_t(y) * size_t(full.rowBytes);
        // Levels go up in order because level l pairs the sums that level l - 1 made for this same
        // row, so each of its sums covers 2^l full-size texels.
        for (int l = 1; l <= last; ++l) {
            const size_t values = size_t(width >> l) * 4;
            uint32_t* sums = rowSums[size_t(l)].data();
            if (l == 1) {
                for (size_t i = 0; i < values; i += 4)
                    for (size_t c = 0; c < 4; ++c)
                        sums[i + c] = uint32_t(row[2 * i + c]) + row[2 * i + 4 + c];
            } else {
                const uint32_t* finer = rowSums[size_t(l) - 1].data();
                for (size_t i = 0; i < values; i += 4)
                    for (size_t c = 0; c < 4; ++c)
                        sums[i + c] = finer[2 * i + c] + finer[2 * i + 4 + c];
            }
            // Row averages round halves up: the values 3 and 4 at level 1 sum to 7 and give (7 +
            // 1) >> 1 = 4.
            const uint32_t half = 1u << (l - 1);
            uint32_t* block = blockSums[size_t(l)].data();
            for (size_t i = 0; i < values; ++i)
                block[i] += (sums[i] + half) >> l;
            // Only on a block's last row, when y + 1 is a multiple of 2^l, is level row y >> l
            // written and the accumulator cleared for the next block.
            if (((y + 1) & ((1 << l) - 1)) != 0)
                continue;
            TextureLevel& level = levels[size_t(l)];
            uint8_t* out = level.pixels + size_t(y >> l) * size_t(level.rowBytes);
            for (size_t i = 0; i < values; ++i) {
                out[i] = uint8_t((block[i] + half) >> l);
                block[i] = 0;
            }
        }
    }
}
