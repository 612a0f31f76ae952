#include "base/ImageFileHeader.h"

#include "base/FreeImageStdio.h"

#include <FreeImage.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// What the walk charges against ImageLimits::maxDecodeWork (16 decodes of 8192 x 8192 pixels,
// 1,073,741,824), in the limit's own unit, a pixel of one JPEG scan:
// - each byte of the file that the walk passes, read or skipped, costs 1: the decoder reads it too;
// - each chunk or marker segment costs as much as 4 kB, so that a file of 12-byte empty chunks is
//   refused after some 261,000 of them (3 MB read, a few milliseconds) instead of a gigabyte;
// - each 0xFF byte that the walk stops at (fill before a marker, a stuffed byte or a restart marker
//   in scan data) costs 16 more, since the search for markers runs at memory speed only between
//   them: a file of 0xFF bytes is refused after 63 MB;
// - each scan of a JPEG costs its pixels, the work its decode does.
// The largest files that are decoded pass with room: an 8192 x 8192 RGBA PNG of noise in 8 kB IDAT
// chunks (libpng's size) holds 268.5 MB, deflate's stored blocks of 8192 rows of 32,769 filtered
// bytes, in 32,772 chunks: 268.5M + 134.2M, 38% of the limit. An 8192 x 8192 progressive JPEG in
// libjpeg's 10 scans costs 671.1M for its pixels; of noise at quality 100 with full-size chroma it
// holds 197 MB with a 0xFF in every 256 bytes: 671.1M + 197M + 12.3M, 82%. Its baseline form holds
// 276 MB in one scan: 67.1M + 276M + 17.3M, 34%.
constexpr int64_t kItemWork = 4096;
constexpr int64_t kStopWork = 16;

// How a walk ended.
enum class StructureWalk {
    NotThisFormat,  // the file does not start as one of these does
    Read,           // the structure stands (complete says whether the file is cut short)
    Damaged,        // the format's start, then something no decoder takes
    PastWorkLimit,  // the walk stopped at the decode work limit
    Cancelled,      // the walk stopped at the caller's flag
};

// The file read a block at a time through the walk's own buffer, with what the walk has cost so far:
// every read or skip that would take it past the work limit fails, and so does every read of a block
// once the caller's flag is set.
class StructureReader {
public:
    StructureReader(FILE* file, int64_t workLimit, const std::atomic<bool>* cancelled)
        : file_(file), workLimit_(workLimit), cancelled_(cancelled), buffer_(new uint8_t[kBlockBytes]) {}

    // Back to the file's start, nothing charged: the walk for the next format. The first block,
    // when it is the one read, serves again.
    bool Restart() {
        charged_ = 0;
        items_ = 0;
        stop_ = StructureWalk::Read;
        pos_ = 0;
        if (blockStart_ == 0 && end_ > 0)
            return true;
        blockStart_ = 0;
        end_ = 0;
        return fseeko(file_, 0, SEEK_SET) == 0;
    }

    // The offset of the next byte: the bytes the walk has passed.
    int64_t Position() const { return blockStart_ + int64_t(pos_); }
    int64_t Items() const { return items_; }

    // ended when the last read failed at the file's end; else why the walk stopped.
    StructureWalk Outcome(StructureWalk ended) const { return stop_ == StructureWalk::Read ? ended : stop_; }

    // Charges work beyond the bytes passed; false once past the limit.
    bool Charge(int64_t work) {
        charged_ += work;
        return Within(Position());
    }
    // A chunk or marker segment.
    bool ChargeItem() {
        ++items_;
        return Charge(kItemWork);
    }
    // A restart marker in scan data: counted among the markers, charged as the 0xFF it starts with.
    void CountRestart() { ++items_; }

    // The next byte, or -1 when the walk stops.
    int Next() {
        if (pos_ == end_ && !Fill())
            return -1;
        return buffer_[pos_++];
    }

    // The byte after a 0xFF and any 0xFF fill that follows it (each charged as a stop), or -1.
    int AfterFF() {
        int next = 0xFF;
        while (next == 0xFF) {
            if (!Charge(kStopWork))
                return -1;
            next = Next();
        }
        return next;
    }

    // Reads count bytes into out; false when the walk stops first.
    bool Read(uint8_t* out, size_t count) {
        while (count > 0) {
            if (pos_ == end_ && !Fill())
                return false;
            const size_t step = std::min(count, end_ - pos_);
            std::memcpy(out, buffer_.get() + pos_, step);
            pos_ += step;
            out += step;
            count -= step;
        }
        return true;
    }

    // Passes count bytes, reading through up to a block of them and seeking past more; false when
    // the walk stops first.
    bool Skip(int64_t count) {
        const int64_t inBlock = int64_t(end_ - pos_);
        if (count <= inBlock) {
            pos_ += size_t(count);
            return true;
        }
        count -= inBlock;
        pos_ = end_;
        if (count > int64_t(kBlockBytes)) {
            const int64_t target = Position() + count;
            if (!Within(target))
                return false;
            // The block then starts with the last byte passed: whether it is there tells whether the
            // file holds all that was passed.
            if (fseeko(file_, off_t(target - 1), SEEK_SET) != 0)
                return false;
            blockStart_ = target - 1;
            pos_ = end_ = 0;
            if (!Fill())
                return false;
            pos_ = 1;
            return true;
        }
        while (count > 0) {
            if (!Fill())
                return false;
            const size_t step = size_t(std::min<int64_t>(count, int64_t(end_)));
            pos_ = step;
            count -= int64_t(step);
        }
        return true;
    }

    // Moves to the next 0xFF byte at memory speed; false when the walk stops first.
    bool SkipToFF() {
        for (;;) {
            if (pos_ == end_ && !Fill())
                return false;
            const void* found = std::memchr(buffer_.get() + pos_, 0xFF, end_ - pos_);
            if (found) {
                pos_ = size_t(static_cast<const uint8_t*>(found) - buffer_.get());
                return true;
            }
            pos_ = end_;
        }
    }

private:
    // Large enough that a read call costs little beside the bytes it brings, small enough that the
    // flag is seen within a fraction of a millisecond of reading.
    static constexpr size_t kBlockBytes = 256 * 1024;

    bool Within(int64_t position) {
        if (position + charged_ <= workLimit_)
            return true;
        stop_ = StructureWalk::PastWorkLimit;
        return false;
    }

    bool Fill() {
        blockStart_ += int64_t(end_);
        pos_ = end_ = 0;
        if (cancelled_ && cancelled_->load(std::memory_order_relaxed)) {
            stop_ = StructureWalk::Cancelled;
            return false;
        }
        if (!Within(blockStart_))
            return false;
        end_ = std::fread(buffer_.get(), 1, kBlockBytes, file_);
        return end_ > 0;
    }

    FILE* file_;
    const int64_t workLimit_;
    const std::atomic<bool>* cancelled_;
    const std::unique_ptr<uint8_t[]> buffer_;
    int64_t blockStart_ = 0;  // the file offset of buffer_[0]
    size_t pos_ = 0, end_ = 0;
    int64_t charged_ = 0;                       // work beyond the bytes passed
    int64_t items_ = 0;                         // chunks or markers
    StructureWalk stop_ = StructureWalk::Read;  // Read: no stop but the file's end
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
// walk stops first. Inside the data a 0xFF byte is followed by 0 (a stuffed byte), by a restart
// marker, or by more 0xFF fill.
int SkipEntropyCodedData(StructureReader& in) {
    for (;;) {
        if (!in.SkipToFF())
            return -1;
        in.Next();
        const int next = in.AfterFF();
        if (next < 0)
            return -1;
        if (next >= 0xD0 && next <= 0xD7)
            in.CountRestart();
        else if (next != 0)
            return next;
    }
}

bool IsStandaloneMarker(int marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

StructureWalk WalkJpeg(StructureReader& in, JpegStructure& out) {
    out = JpegStructure();
    if (in.Next() != 0xFF || in.Next() != 0xD8)
        return in.Outcome(StructureWalk::NotThisFormat);
    bool sawFrame = false;
    int marker = -1;  // a marker already read (after a scan's data)
    for (;;) {
        if (marker < 0) {
            // As the decoder does, bytes before a marker are passed over.
            if (!in.SkipToFF())
                return in.Outcome(StructureWalk::Read);  // cut short
            in.Next();
            marker = in.AfterFF();
            if (marker < 0)
                return in.Outcome(StructureWalk::Read);
        }
        const int code = marker;
        marker = -1;
        if (!in.ChargeItem())
            return in.Outcome(StructureWalk::Read);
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
            return in.Outcome(StructureWalk::Read);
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
                return in.Outcome(StructureWalk::Read);
            if (!ReadFrame(data, length, code, out))
                return StructureWalk::Damaged;
            sawFrame = true;
            continue;
        }
        if (!in.Skip(length))
            return in.Outcome(StructureWalk::Read);
        if (code == 0xDA) {  // start of scan: its data follows up to the next marker
            if (!sawFrame)
                return StructureWalk::Damaged;
            ++out.scans;
            // Its decode reads the whole picture.
            if (!in.Charge(int64_t(out.width) * out.height))
                return in.Outcome(StructureWalk::Read);
            marker = SkipEntropyCodedData(in);
            if (marker < 0)
                return in.Outcome(StructureWalk::Read);
        }
    }
}

// A chunk type is four ASCII letters; the decoder refuses anything else.
bool IsChunkType(const uint8_t* type) {
    return std::all_of(type, type + 4,
                       [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

StructureWalk WalkPng(StructureReader& in, PngStructure& out) {
    out = PngStructure();
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t signature[8];
    if (!in.Read(signature, 8) || std::memcmp(signature, kSignature, 8) != 0)
        return in.Outcome(StructureWalk::NotThisFormat);
    bool sawHeader = false, sawData = false;
    for (;;) {
        uint8_t head[8];
        if (!in.Read(head, 8))
            return in.Outcome(sawHeader ? StructureWalk::Read : StructureWalk::Damaged);
        if (!in.ChargeItem())
            return in.Outcome(StructureWalk::Read);
        const uint32_t length = BigEndian32(head);
        if (length > 0x7FFFFFFFu || !IsChunkType(head + 4))
            return StructureWalk::Damaged;
        const uint32_t type = BigEndian32(head + 4);
        if (!sawHeader) {
            uint8_t data[13];
            if (type != 0x49484452u || length != 13)  // IHDR
                return StructureWalk::Damaged;
            if (!in.Read(data, 13))
                return in.Outcome(StructureWalk::Damaged);
            const uint32_t width = BigEndian32(data), height = BigEndian32(data + 4);
            if (width < 1 || height < 1 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
                return StructureWalk::Damaged;
            out.width = int(width);
            out.height = int(height);
            out.bitDepth = data[8];
            out.colourType = data[9];
            out.interlaced = data[12] != 0;
            sawHeader = true;
            if (!in.Skip(4))  // its CRC
                return in.Outcome(StructureWalk::Read);
            continue;
        }
        // The chunk's data and CRC.
        const bool whole = in.Skip(int64_t(length) + 4);
        if (type == 0x49454E44u) {  // IEND
            if (!whole)
                return in.Outcome(StructureWalk::Read);
            out.complete = sawData;
            return out.complete ? StructureWalk::Read : StructureWalk::Damaged;
        }
        if (type == 0x49444154u)  // IDAT
            sawData = true;
        else if (type == 0x74524E53u)  // tRNS
            out.transparentColour = true;
        else if (type == 0x67414D41u)  // gAMA
            out.gamma = true;
        if (!whole)
            return in.Outcome(StructureWalk::Read);  // cut short
    }
}

bool Refuse(ImageFileHeader& out, std::string problem) {
    out.problem = std::move(problem);
    return false;
}

bool RefusePastLimits(ImageFileHeader& out, std::string problem) {
    out.pastLimits = true;
    return Refuse(out, std::move(problem));
}

bool RefuseCancelled(ImageFileHeader& out) {
    out.cancelled = true;
    return Refuse(out, "its header read was cancelled");
}

bool WithinSizeLimits(ImageFileHeader& out, const ImageLimits& limits) {
    const int64_t w = out.width, h = out.height;
    if (w >= 1 && h >= 1 && w <= limits.maxSide && h <= limits.maxSide && w * h <= limits.maxPixels)
        return true;
    return RefusePastLimits(out, std::to_string(w) + " x " + std::to_string(h) +
                                     " pixels is beyond the size limit");
}

// What the walk had found when it passed the work limit.
std::string PastWorkLimit(const ImageFileHeader& out, const StructureReader& in) {
    const std::string walked = " in its first " + std::to_string((in.Position() + (1 << 20) - 1) >> 20) +
                               " MiB: past the decode work limit";
    const std::string pixels = std::to_string(out.width) + " x " + std::to_string(out.height) + " pixels";
    const std::string items = std::to_string(in.Items());
    if (out.kind == ImageFileKind::Png)
        return "a PNG of " + pixels + ", " + items + " chunks" + walked;
    if (out.width < 1)
        return "a JPEG of " + items + " markers" + walked;
    const int scans = out.jpeg.scans;
    return std::string(out.jpeg.progressive ? "a progressive" : "a") + " JPEG of " + std::to_string(scans) +
           (scans == 1 ? " scan" : " scans") + " over " + pixels + ", " + items + " markers" + walked;
}

// The verdict on a walk that found a file of its kind.
bool Judge(StructureWalk walk, ImageFileKind kind, const StructureReader& in, const ImageLimits& limits,
           ImageFileHeader& out) {
    if (walk == StructureWalk::Cancelled)
        return RefuseCancelled(out);
    out.kind = kind;
    const bool jpeg = kind == ImageFileKind::Jpeg;
    out.width = jpeg ? out.jpeg.width : out.png.width;
    out.height = jpeg ? out.jpeg.height : out.png.height;
    switch (walk) {
        case StructureWalk::NotThisFormat:
        case StructureWalk::Damaged:
        case StructureWalk::Cancelled:
            return Refuse(out, "not an image that can be read");
        case StructureWalk::PastWorkLimit:
            // A picture past the size limit is said so, though its first scan passed the work limit.
            if (out.width >= 1 && !WithinSizeLimits(out, limits))
                return false;
            return RefusePastLimits(out, PastWorkLimit(out, in));
        case StructureWalk::Read:
            break;
    }
    if (out.width < 1)
        return Refuse(out, "not an image that can be read");
    if (!WithinSizeLimits(out, limits))
        return false;
    if (!(jpeg ? out.jpeg.complete : out.png.complete))
        return Refuse(out, "its image data ends early");
    return true;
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

bool ReadImageFileHeader(FILE* file, const char* path, const ImageLimits& limits, ImageFileHeader& out,
                         const std::atomic<bool>* cancelled) {
    out = ImageFileHeader();
    StructureReader in(file, limits.maxDecodeWork, cancelled);
    if (!in.Restart())
        return Refuse(out, "not an image that can be read");
    if (const StructureWalk walk = WalkJpeg(in, out.jpeg); walk != StructureWalk::NotThisFormat)
        return Judge(walk, ImageFileKind::Jpeg, in, limits, out);
    if (!in.Restart())
        return Refuse(out, "not an image that can be read");
    if (const StructureWalk walk = WalkPng(in, out.png); walk != StructureWalk::NotThisFormat)
        return Judge(walk, ImageFileKind::Png, in, limits, out);
    if (cancelled && cancelled->load(std::memory_order_relaxed))
        return RefuseCancelled(out);
    std::rewind(file);
    FreeImageIO io = StdioFreeImageIO();
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&io, file, 0);
    if (format == FIF_UNKNOWN && path)
        format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        return Refuse(out, "not an image that can be read");
    if (!FreeImage_FIFSupportsNoPixels(format))
        return RefusePastLimits(out, "its format cannot tell the image size before decoding");
    std::rewind(file);
    FIBITMAP* header = FreeImage_LoadFromHandle(format, &io, file, FIF_LOAD_NOPIXELS);
    if (!header)
        return Refuse(out, "not an image that can be read");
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

bool ReadImageFileHeader(const char* path, const ImageLimits& limits, ImageFileHeader& out,
                         const std::atomic<bool>* cancelled) {
    out = ImageFileHeader();
    const std::unique_ptr<FILE, int (*)(FILE*)> file(path ? OpenRegularFile(path) : nullptr, std::fclose);
    if (!file)
        return Refuse(out, "not a regular file that can be opened");
    return ReadImageFileHeader(file.get(), path, limits, out, cancelled);
}
