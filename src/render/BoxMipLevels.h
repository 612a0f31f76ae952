#pragma once

// A material texture's mip levels by the box filter, made from the full image in one pass over it.
//
// Level l of a w x h texture is (w >> l) x (h >> l) texels. Where both sides of the full image are
// whole multiples of 2^l, each texel of level l averages a block of 2^l x 2^l full-size texels, as
// FreeImage's box filter does it: the block's rows are averaged along first and rounded to bytes,
// then those averages down the block, rounded again (halves up). Those levels come out of running
// sums of the full image's rows, so that the whole chain costs about three passes over the full
// image instead of one per level, bit for bit what FreeImage_Rescale gives from the full image.
// Other levels (a side that does not halve evenly) are left to FreeImage.

#include "render/Texture.h"

#include <vector>

// The last level l (0 when none) such that every level 1..l of a width x height image comes out of
// whole blocks, among the levels count holds.
int LastExactBoxLevel(int width, int height, int count);

// Fills levels 1..last (last from LastExactBoxLevel) from level 0: 4 bytes per texel, rows top-down.
void MakeExactBoxLevels(std::vector<TextureLevel>& levels, int last);
