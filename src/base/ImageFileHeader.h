#pragma once

// What an image file's header and structure say before any pixel is decoded: its size, and for
// JPEG and PNG files a walk over their markers or chunks that finds a file cut short and counts
// the scans of a JPEG. A progressive JPEG's decode reads the whole picture once per scan, so a file
// of a few hundred kilobytes that repeats a scan thousands of times would cost minutes: the walk
// tells that first. The walk itself is charged against the same decode work limit, by the bytes it
// passes and the chunks or markers it visits, so that no file (a run of empty chunks, scan data that
// never ends, a sparse file of terabytes) holds the thread that reads it.

#include "base/BitmapFile.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// A JPEG file's frame and scans, as its markers give them.
struct JpegStructure {
    int width = 0, height = 0;
    int precision = 0;  // bits a sample
    int components = 0;
    int hSampling[4] = {}, vSampling[4] = {};
    bool progressive = false;
    int scans = 0;
    bool complete = false;  // an end-of-image marker follows the last scan

    // The decoder reads the whole picture once per scan: its work, in pixels.
    int64_t DecodeWork() const { return int64_t(width) * height * scans; }
    // What a decoder keeps of a picture of several scans: every component's quantised coefficients,
    // two bytes each, until the last scan is read. Zero for a single scan, which streams.
    int64_t CoefficientBytes() const;
};

// A PNG file's header and what its chunks hold.
struct PngStructure {
    int width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    bool interlaced = false;
    bool transparentColour = false;  // a tRNS chunk
    bool gamma = false;              // a gAMA chunk
    bool complete = false;           // an IEND chunk lies within the file
};

enum class ImageFileKind {
    Jpeg,
    Png,
    Other,  // sized by FreeImage's header read
};

struct ImageFileHeader {
    ImageFileKind kind = ImageFileKind::Other;
    int width = 0, height = 0;
    int bitsPerPixel = 0;  // of the bitmap FreeImage decodes (Other only)
    JpegStructure jpeg;
    PngStructure png;
    std::string problem;      // why the file cannot serve; empty when it can
    bool pastLimits = false;  // the problem is one of the limits, not the file's own damage
    bool cancelled = false;   // the read stopped at the caller's flag: nothing is known of the file
};

// Reads the header of the image at path (a regular file only) and judges it: false, with the reason
// in out.problem, for a file that is not an image that can be read, is past limits (its size, or the
// work that walking its structure and decoding it would take), or whose structure is damaged or
// cut short. The walk looks at cancelled (when given) once a block of the file it reads, and stops
// with out.cancelled set once it is.
bool ReadImageFileHeader(const char* path, const ImageLimits& limits, ImageFileHeader& out,
                         const std::atomic<bool>* cancelled = nullptr);
// The same on an opened file, read from its start; path names it in messages and gives FreeImage
// its format where the contents do not.
bool ReadImageFileHeader(FILE* file, const char* path, const ImageLimits& limits, ImageFileHeader& out,
                         const std::atomic<bool>* cancelled = nullptr);
