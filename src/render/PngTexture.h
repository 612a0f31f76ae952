#pragma once

// PNG textures decoded by libpng straight into a texture's first level, for the same reason as JPEG
// files (JpegTexture.h).

#include "base/ImageFileHeader.h"
#include "render/DirectDecode.h"
#include "render/Texture.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Decodes file, read from its start, when it is an 8-bit PNG of RGB, RGBA or grey without a
// transparent colour or a gamma of its own, into levels[0] as B, G, R, A rows, top row first: the
// bytes that FreeImage's decode converted to 32 bits gives. At reduce r > 0 the first level is
// (width >> r) x (height >> r) texels, box-reduced (BoxReducer.h) from the rows as they come, or,
// for an interlaced file, from a whole picture decoded first. Each side of that level must be at
// least 1. transparent is set when a texel's alpha in the file is below 255. allocate(levelWidth,
// levelHeight) makes the levels once the header agrees with width x height; it may throw
// std::bad_alloc. What the decoder reports is appended to messages; a file with a bad checksum (its
// data is used), or whose image data breaks off after its first row (the rest then mid grey), is
// DecodedDamaged. The decode looks at stop between rows.
DirectDecode DecodePngTexture(FILE* file, int width, int height, int reduce,
                              const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                              std::vector<TextureLevel>& levels, bool& transparent, std::string& messages,
                              const std::atomic<bool>& stop);

// Whether a PNG of this kind is decoded here (the others go to FreeImage, which applies a file's own
// gamma and turns a transparent colour into alpha, and decodes palettes, grey with alpha and other
// depths).
bool PngDecodedDirectly(int bitDepth, int colourType, bool transparentColour, bool gamma);

// What DecodePngTexture holds on the way at reduce, beside the levels, for a file of that structure
// that it decodes (PngDecodedDirectly).
int64_t PngDecodePeakBytes(const PngStructure& png, int reduce);
