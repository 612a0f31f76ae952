#pragma once

// JPEG textures decoded by libjpeg straight into a texture's first level: no picture of the file's
// own kind in between, whose fresh memory (faulted in a small page at a time) and copy cost more than
// the decode on a model of many photographs.

#include "render/DirectDecode.h"
#include "render/Texture.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Decodes file, read from its start, when it is an 8-bit JPEG of three colour components or of
// grey, into levels[0] as B, G, R, A rows, top row first, opaque: the bytes that FreeImage's decode
// (with its default settings) converted to 32 bits gives. allocate(width, height) makes the levels
// once the header agrees with width x height; it may throw std::bad_alloc. What the decoder reports
// is appended to messages. The decode looks at stop between scans and rows, and is Damaged past
// maxScans scans (the file's header walk counted them: a file that disagrees is not the one judged).
DirectDecode DecodeJpegTexture(FILE* file, int width, int height,
                               const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                               std::vector<TextureLevel>& levels, std::string& messages,
                               const std::atomic<bool>& stop, int maxScans);
