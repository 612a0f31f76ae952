#include "base/ImageFileHeader.h"

#include "base/FreeImageStdio.h"

#include <FreeImage.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Bytes of a file read through a buffer of its own, so that the walk over a JPEG's entropy-coded
// data can look for its markers a block at a time.
class ByteReader {
public:
    explicit ByteReader(FILE* file) : file_(file) {}

    // The next byte, or -1 at the end of the file.
    int Next() {
        if (pos_ == end_ && !Fill())
            return -1;
        return buffer_[pos_++];
    }

    // Skips count bytes; false when the file ends first.
    bool Skip(int64_t count) {
        while (count > 0) {
            if (pos_ == end_ && !Fill())
                return false;
            const int64_t step = std::min<int64_t>(count, end_ - pos_);
            pos_ += size_t(step);
            count -= step;
        }
        return true;
    }

    // Reads count bytes into out; false when the file ends first.
    bool Read(uint8_t* out, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const int byte = Next();
            if (byte < 0)
                return false;
            out[i] = uint8_t(byte);
        }
        return true;
    }

    // Moves to the next 0xFF byte; false when the file ends first.
    bool SkipToFF() {
        for (;;) {
            if (pos_ == end_ && !Fill())
                return false;
            const void* found = std::memchr(buffer_ + pos_, 0xFF, end_ - pos_);
            if (found) {
                pos_ = size_t(static_cast<const uint8_t*>(found) - buffer_);
                return true;
            }
            pos_ = end_;
        }
    }

private:
    bool Fill() {
        pos_ = 0;
        end_ = std::fread(buffer_, 1, sizeof buffer_, file_);
        return end_ > 0;
    }

    FILE* file_;
    uint8_t buffer_[64 * 1024];
    size_t pos_ = 0, end_ = 0;
};

int BigEndian16(const uint8_t* p) {
    return (p[0] << 8) | p[1];
}

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool IsFrameMarker(int marker) {
    // SOF0-SOF15 less DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsProgressiveFrame(int marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// The frame header's fields; false where no decoder would take them.
bool ReadFrame(const uint8_t* data, int length, int marker, JpegStructure& out) {
    if (length < 6)
        return false;
    out.precision = data[0];
    out.height = BigEndian16(data + 1);
    out.width = BigEndian16(data + 3);
    out.components = data[5];
    out.progressive = IsProgressiveFrame(marker);
    // A height given only later (a DNL marker) is not taken by the decoders here.
    if (out.width < 1 || out.height < 1 || out.components < 1 || out.components > 4 ||
        length != 6 + 3 * out.components)
        return false;
    for (int c = 0; c < out.components; ++c) {
        const uint8_t factors = data[6 + 3 * c + 1];
        out.hSampling[c] = factors >> 4;
        out.vSampling[c] = factors & 15;
        if (out.hSampling[c] < 1 || out.hSampling[c] > 4 || out.vSampling[c] < 1 || out.vSampling[c] > 4)
            return false;
    }
    return true;
}

// Moves past a scan's entropy-coded data to the marker after it: the marker's code, or -1 when the
// file ends first. Inside the data a 0xFF byte is followed by 0 (a stuffed byte), by a restart
// marker, or by more 0xFF fill.
int SkipEntropyCodedData(ByteReader& in) {
    for (;;) {
        if (!in.SkipToFF())
            return -1;
        in.Next();
        int next = in.Next();
        while (next == 0xFF)
            next = in.Next();
        if (next < 0)
            return -1;
        if (next == 0 || (next >= 0xD0 && next <= 0xD7))
            continue;
        return next;
    }
}

bool IsStandaloneMarker(int marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

int64_t JpegStructure::CoefficientBytes() const {
    if (scans <= 1 && !progressive)
        return 0;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < components; ++c) {
        hMax = std::max(hMax, hSampling[c]);
        vMax = std::max(vMax, vSampling[c]);
    }
    int64_t bytes = 0;
    for (int c = 0; c < components; ++c) {
        // The decoder keeps whole blocks of 8 x 8 samples, rounded up to its sampling factors.
        const int64_t samplesWide = (int64_t(width) * hSampling[c] + hMax - 1) / hMax;
        const int64_t samplesHigh = (int64_t(height) * vSampling[c] + vMax - 1) / vMax;
        const int64_t blocksWide = ((samplesWide + 7) / 8 + hSampling[c] - 1) / hSampling[c] * hSampling[c];
        const int64_t blocksHigh = ((samplesHigh + 7) / 8 + vSampling[c] - 1) / vSampling[c] * vSampling[c];
        bytes += blocksWide * blocksHigh * 64 * 2;
    }
    return bytes;
}

StructureWalk ReadJpegStructure(FILE* file, JpegStructure& out) {
    out = JpegStructure();
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return StructureWalk::NotThisFormat;
    ByteReader in(file);
    if (in.Next() != 0xFF || in.Next() != 0xD8)
        return StructureWalk::NotThisFormat;
    bool sawFrame = false;
    int marker = -1;  // a marker already read (after a scan's data)
    for (;;) {
        if (marker < 0) {
            // As the decoder does, bytes before a marker are passed over.
            if (!in.SkipToFF())
                return StructureWalk::Read;  // cut short
            in.Next();
            marker = in.Next();
            while (marker == 0xFF)
                marker = in.Next();
            if (marker < 0)
                return StructureWalk::Read;
        }
        const int code = marker;
        marker = -1;
        if (code == 0xD9) {  // end of image
            out.complete = sawFrame && out.scans > 0;
            return out.complete ? StructureWalk::Read : StructureWalk::Damaged;
        }
        if (code == 0xD8 || code == 0)
            return StructureWalk::Damaged;
        if (IsStandaloneMarker(code))
            continue;
        uint8_t lengthBytes[2];
        if (!in.Read(lengthBytes, 2))
            return StructureWalk::Read;
        const int length = BigEndian16(lengthBytes) - 2;
        if (length < 0)
            return StructureWalk::Damaged;
        if (IsFrameMarker(code)) {
            if (sawFrame)
                return StructureWalk::Damaged;  // one frame a file
            uint8_t data[6 + 3 * 4];
            if (length > int(sizeof data))
                return StructureWalk::Damaged;
            if (!in.Read(data, size_t(length)))
                return StructureWalk::Read;
            if (!ReadFrame(data, length, code, out))
                return StructureWalk::Damaged;
            sawFrame = true;
            continue;
        }
        if (!in.Skip(length))
            return StructureWalk::Read;
        if (code == 0xDA) {  // start of scan: its data follows up to the next marker
            if (!sawFrame)
                return StructureWalk::Damaged;
            ++out.scans;
            marker = SkipEntropyCodedData(in);
            if (marker < 0)
                return StructureWalk::Read;
        }
    }
}

StructureWalk ReadPngStructure(FILE* file, PngStructure& out) {
    out = PngStructure();
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t signature[8];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(signature, 1, 8, file) != 8 ||
        std::memcmp(signature, kSignature, 8) != 0)
        return StructureWalk::NotThisFormat;
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return StructureWalk::Damaged;
    const int64_t fileBytes = info.st_size;
    int64_t position = 8;
    bool sawHeader = false, sawData = false;
    for (;;) {
        uint8_t head[8];
        if (std::fseek(file, long(position), SEEK_SET) != 0 || std::fread(head, 1, 8, file) != 8)
            return sawHeader ? StructureWalk::Read : StructureWalk::Damaged;
        const uint32_t length = BigEndian32(head);
        if (length > 0x7FFFFFFFu)
            return StructureWalk::Damaged;
        const uint32_t type = BigEndian32(head + 4);
        const int64_t next = position + 12 + int64_t(length);
        const bool whole = next <= fileBytes;
        if (!sawHeader) {
            uint8_t data[13];
            if (type != 0x49484452u || length != 13 || std::fread(data, 1, 13, file) != 13)  // IHDR
                return StructureWalk::Damaged;
            const uint32_t width = BigEndian32(data), height = BigEndian32(data + 4);
            if (width < 1 || height < 1 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
                return StructureWalk::Damaged;
            out.width = int(width);
            out.height = int(height);
            out.bitDepth = data[8];
            out.colourType = data[9];
            out.interlaced = data[12] != 0;
            sawHeader = true;
        } else if (type == 0x49454E44u) {  // IEND
            out.complete = whole && sawData;
            return out.complete ? StructureWalk::Read
                                : (whole ? StructureWalk::Damaged : StructureWalk::Read);
        } else if (type == 0x49444154u) {  // IDAT
            sawData = true;
        } else if (type == 0x74524E53u) {  // tRNS
            out.transparentColour = true;
        } else if (type == 0x67414D41u) {  // gAMA
            out.gamma = true;
        }
        if (!whole)
            return StructureWalk::Read;  // cut short
        position = next;
    }
}

namespace {

bool Refuse(ImageFileHeader& out, std::string problem) {
    out.problem = std::move(problem);
    return false;
}

bool RefusePastLimits(ImageFileHeader& out, std::string problem) {
    out.pastLimits = true;
    return Refuse(out, std::move(problem));
}

bool WithinSizeLimits(ImageFileHeader& out, const ImageLimits& limits) {
    const int64_t w = out.width, h = out.height;
    if (w >= 1 && h >= 1 && w <= limits.maxSide && h <= limits.maxSide && w * h <= limits.maxPixels)
        return true;
    return RefusePastLimits(out, std::to_string(w) + " x " + std::to_string(h) +
                                     " pixels is beyond the size limit");
}

}  // namespace

bool ReadImageFileHeader(FILE* file, const char* path, const ImageLimits& limits, ImageFileHeader& out) {
    out = ImageFileHeader();
    const char* kUnreadable = "not an image that can be read";
    const char* kCutShort = "its image data ends early";
    switch (ReadJpegStructure(file, out.jpeg)) {
        case StructureWalk::NotThisFormat:
            break;
        case StructureWalk::Damaged:
            return Refuse(out, kUnreadable);
        case StructureWalk::Read: {
            out.kind = ImageFileKind::Jpeg;
            out.width = out.jpeg.width;
            out.height = out.jpeg.height;
            if (out.width < 1)
                return Refuse(out, kUnreadable);
            if (!WithinSizeLimits(out, limits))
                return false;
            if (out.jpeg.DecodeWork() > limits.maxDecodeWork)
                return RefusePastLimits(
                    out, std::string(out.jpeg.progressive ? "a progressive" : "a") + " JPEG of " +
                             std::to_string(out.jpeg.scans) + " scans over " + std::to_string(out.width) +
                             " x " + std::to_string(out.height) + " pixels: past the decode work limit");
            if (!out.jpeg.complete)
                return Refuse(out, kCutShort);
            return true;
        }
    }
    switch (ReadPngStructure(file, out.png)) {
        case StructureWalk::NotThisFormat:
            break;
        case StructureWalk::Damaged:
            return Refuse(out, kUnreadable);
        case StructureWalk::Read:
            out.kind = ImageFileKind::Png;
            out.width = out.png.width;
            out.height = out.png.height;
            if (!WithinSizeLimits(out, limits))
                return false;
            if (!out.png.complete)
                return Refuse(out, kCutShort);
            return true;
    }
    std::rewind(file);
    FreeImageIO io = StdioFreeImageIO();
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&io, file, 0);
    if (format == FIF_UNKNOWN && path)
        format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        return Refuse(out, kUnreadable);
    if (!FreeImage_FIFSupportsNoPixels(format))
        return RefusePastLimits(out, "its format cannot tell the image size before decoding");
    std::rewind(file);
    FIBITMAP* header = FreeImage_LoadFromHandle(format, &io, file, FIF_LOAD_NOPIXELS);
    if (!header)
        return Refuse(out, kUnreadable);
    const int64_t width = FreeImage_GetWidth(header), height = FreeImage_GetHeight(header);
    out.bitsPerPixel = int(FreeImage_GetBPP(header));
    FreeImage_Unload(header);
    if (width > INT32_MAX || height > INT32_MAX)
        return RefusePastLimits(out, std::to_string(width) + " x " + std::to_string(height) +
                                         " pixels is beyond the size limit");
    out.width = int(width);
    out.height = int(height);
    return WithinSizeLimits(out, limits);
}

bool ReadImageFileHeader(const char* path, const ImageLimits& limits, ImageFileHeader& out) {
    out = ImageFileHeader();
    const std::unique_ptr<FILE, int (*)(FILE*)> file(path ? OpenRegularFile(path) : nullptr, std::fclose);
    if (!file)
        return Refuse(out, "not a regular file that can be opened");
    return ReadImageFileHeader(file.get(), path, limits, out);
}
