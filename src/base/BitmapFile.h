#pragma once

// Image files through FreeImage. Include <FreeImage.h> to work with the bitmap; the caller
// releases a loaded bitmap with FreeImage_Unload.

#include <cstdint>
#include <cstdio>
#include <string>

struct FIBITMAP;

// The largest image that is decoded: a file names its size in a header of a few bytes, and
// decoding it allocates that size whatever the file holds.
struct ImageLimits {
    int maxSide = 16384;
    int64_t maxPixels = int64_t(8192) * 8192;
    // Pixels times scans for a JPEG: a decode reads the whole picture once per scan. 16 scans of the
    // largest picture, more than any encoder's usual progression of ten or so. The walk over a
    // file's structure that judges it first is charged against it too, by the bytes it passes and
    // the chunks or markers it visits (base/ImageFileHeader.cpp).
    int64_t maxDecodeWork = int64_t(8192) * 8192 * 16;
};

// Only a regular file is opened (without blocking, so that a FIFO or device in its place is refused
// at once). The format comes from the file's contents, else from its name; its header is read
// first (base/ImageFileHeader.h), and the pixels are decoded only when the size and a JPEG's decode
// work are within limits and a JPEG or PNG file is not cut short, so a format that cannot tell its
// size before decoding is refused. Null when any of this fails. What the decoder reports
// while it decodes (a JPEG that ends early decodes what it holds and says so) is appended to
// decoderMessages when given, messages separated by "; ".
FIBITMAP* LoadBitmapFile(const char* path, int flags = 0, const ImageLimits& limits = ImageLimits(),
                         std::string* decoderMessages = nullptr);

// Appends a decoder's message to messages, "; " between messages, each cut to 200 characters and
// none once they pass 1,000 characters (a damaged file may report on every row).
void AppendDecoderMessage(std::string& messages, const char* message);

// The file at path opened for reading when it is a regular file (without waiting, should a FIFO be in
// its place); null otherwise. The caller closes it with fclose.
FILE* OpenRegularFile(const char* path);

// The format comes from the name. False for a null bitmap, an unknown format, one that cannot
// write the bitmap's bit depth, or a failed save.
bool SaveBitmapFile(FIBITMAP* bitmap, const char* path, int flags = 0);
