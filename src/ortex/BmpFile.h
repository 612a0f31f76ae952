#pragma once
// Uncompressed 24-bit BMP files for bitmaps. Results are 1 or 0 with the reason in the bitmap's
// last error; a failed read leaves the bitmap's texels, size and palette as they were.
#include "ortex/Bitmap.h"
#include "ortex/ByteStream.h"

namespace ortex {

// Largest side and texel count the reader accepts before allocating.
constexpr int kMaxBmpSide = 32768;
constexpr long long kMaxBmpTexels = 1ll << 28;

int bitmap_read_stream(Bitmap* bitmap, ByteStream* stream);
int bitmap_read_file(Bitmap* bitmap, const char* path);
int bitmap_read_stdin(Bitmap* bitmap);

int bitmap_write_stream(Bitmap* bitmap, int x, int y, int width, int height, ByteStream* stream);
int bitmap_write_file_region(Bitmap* bitmap, const char* path, int compress, int x, int y, int width,
                             int height);
int bitmap_write_file(Bitmap* bitmap, const char* path, int compress);
int bitmap_write_stdout_region(Bitmap* bitmap, int compress, int x, int y, int width, int height);
int bitmap_write_stdout(Bitmap* bitmap, int compress);

}  // namespace ortex
