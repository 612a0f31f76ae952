#pragma once
// Halving and doubling of float images per axis by lifting steps (interpolation types 0-5) and,
// in the multi-level form, with decimation and min/max variants (types 5 and above).
#include <cstdint>

#include "ortex/ImageBuffers.h"

namespace ortex {

// Scale flags: the low byte is the interpolation type; 0x100 skips the first (horizontal) axis
// and 0x200 the second (vertical) one when downscaling.
constexpr int kScaleSkipFirstAxis = 0x100;
constexpr int kScaleSkipSecondAxis = 0x200;
// Option of the multi-level form: shift the texels by half the factor around each step.
constexpr int kScaleShiftHalf = 17;

// One 2x step of a line of count texels (4 floats each; count even). forward: lifting, then the
// even half (coarse) first and the odd half (detail) second; inverse: merge, then undo.
void Scale2xLine(float* line, int count, int type, int forward, int wrap);

// All lines of one axis (0: rows, 1: columns). Types 0-4: one Scale2xLine step per line.
// Types 5 and above: factor 2, 4 or 8 as successive steps with decimation (downscale) or
// expansion (upscale); the image's size along the axis changes accordingly. mask: optional,
// one byte per texel, row-major with stride maskStride; it is decimated or expanded with the
// texels.
void Scale2xPass(FloatImage* image, int axis, int factor, int flags, int downscale, int wrap, uint8_t* mask,
                 int maskStride, int option);

// Both axes: downscaling does the second (vertical) axis first, upscaling the first first.
// mask: one byte per texel of the full-size image (the source when downscaling, the result when
// upscaling), row-major. After an upscale with a mask, every texel whose mask entry is 0 takes the value of the
// centre texel of its 4 x 4 cell. False when the upscaled size would not fit the image.
bool Scale2x(FloatImage* image, int factorX, int factorY, int flags, int downscale, int wrap,
             const uint8_t* mask, int option);

}  // namespace ortex
