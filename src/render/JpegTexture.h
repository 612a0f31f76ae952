#pragma once

// JPEG textures decoded by libjpeg straight into a texture's first level: no picture of the file's
// own kind in between, whose fresh memory (faulted in a small page at a time) and copy cost more than
// the decode on a model of many photographs.

#include "base/ImageFileHeader.h"
#include "render/DirectDecode.h"
#include "render/Texture.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Decodes file, read from its start, when it is an 8-bit JPEG of three colour components or of
// grey, into levels[0] as B, G, R, A rows, top row first, opaque: the bytes that FreeImage's decode
// (with its default settings) converted to 32 bits gives. At reduce r > 0 the first level is
// (width >> r) x (height >> r) texels: libjpeg's scaled decode at 1/2, 1/4 or 1/8, its last column
// and row dropped where it rounds a side up, and past 1/8 box-reduced by the rest (BoxReducer.h).
// Each side of that level must be at least 1. allocate(levelWidth, levelHeight) makes the levels
// once the header agrees with width x height; it may throw std::bad_alloc. What the decoder reports
// is appended to messages; a file that libjpeg warns of corrupt data, or whose decode breaks off
// after its first row (the rest then mid grey), is DecodedDamaged. The decode looks at stop between
// scans and rows, and is Damaged past maxScans scans (the file's header walk counted them: a file
// that disagrees is not the one judged).
DirectDecode DecodeJpegTexture(FILE* file, int width, int height, int reduce,
                               const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                               std::vector<TextureLevel>& levels, std::string& messages,
                               const std::atomic<bool>& stop, int maxScans);

// What DecodeJpegTexture holds on the way at reduce, beside the levels, for a file of that
// structure that it decodes (8 bits, one or three components).
int64_t JpegDecodePeakBytes(const JpegStructure& jpeg, int reduce);
