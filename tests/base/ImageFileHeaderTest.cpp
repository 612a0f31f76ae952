#include "base/ImageFileHeader.h"

#include "TempFolder.h"
#include "../support/HostileFiles.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Unload {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Unload>;

// A 100 x 60 picture with detail everywhere, so that every scan carries data.
Bitmap Picture(unsigned bpp = 24) {
    Bitmap bitmap(FreeImage_Allocate(100, 60, int(bpp)));
    for (unsigned y = 0; y < 60; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap.get(), int(y));
        for (unsigned x = 0; x < 100 * bpp / 8; ++x)
            row[x] = BYTE((x * 37) ^ (y * 11));
    }
    return bitmap;
}

std::string Saved(const TempFolder& folder, const char* name, FREE_IMAGE_FORMAT format, int flags) {
    const std::string path = folder.file(name);
    const Bitmap picture = Picture();
    EXPECT_TRUE(FreeImage_Save(format, picture.get(), path.c_str(), flags));
    return path;
}

std::string CutInHalf(const TempFolder& folder, const std::string& whole, const char* name) {
    std::vector<uint8_t> bytes = hostile::ReadBytes(whole);
    bytes.resize(bytes.size() / 2);
    const std::string path = folder.file(name);
    hostile::WriteBytes(path, bytes);
    return path;
}

// A file given as runs of bytes, each run repeated: files of hundreds of megabytes, or of a million
// chunks, are described rather than written.
struct Run {
    std::vector<uint8_t> bytes;
    uint64_t repeats = 1;
};
using Layout = std::vector<Run>;

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A PNG chunk holding data, with its CRC.
std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk(8 + data.size() + 4);
    hostile::PutBigEndian32(&chunk[0], uint32_t(data.size()));
    std::memcpy(&chunk[4], type, 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    hostile::PutBigEndian32(&chunk[8 + data.size()], hostile::Crc32(&chunk[4], 4 + data.size()));
    return chunk;
}

// The signature and header of a PNG of 8-bit samples.
std::vector<uint8_t> PngStart(uint32_t width, uint32_t height, uint8_t colourType) {
    std::vector<uint8_t> header(13);
    hostile::PutBigEndian32(&header[0], width);
    hostile::PutBigEndian32(&header[4], height);
    header[8] = 8;
    header[9] = colourType;
    return Join({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, PngChunk("IHDR", header)});
}

// A JPEG's start of image and frame of `components` full-size components.
std::vector<uint8_t> JpegStart(int frameMarker, int width, int height, int components) {
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, uint8_t(frameMarker), 0, uint8_t(8 + 3 * components), 8};
    out.resize(out.size() + 4);
    hostile::PutBigEndian16(&out[7], uint32_t(height));
    hostile::PutBigEndian16(&out[9], uint32_t(width));
    out.push_back(uint8_t(components));
    for (int c = 0; c < components; ++c) {
        out.push_back(uint8_t(c + 1));
        out.push_back(0x11);  // full size
        out.push_back(0);
    }
    return out;
}

// A scan's header over `components` components; its entropy-coded data follows.
std::vector<uint8_t> JpegScan(int components) {
    std::vector<uint8_t> out = {0xFF, 0xDA, 0, uint8_t(6 + 2 * components), uint8_t(components)};
    for (int c = 0; c < components; ++c) {
        out.push_back(uint8_t(c + 1));
        out.push_back(0);  // its tables
    }
    for (uint8_t spectrum : {0, 63, 0})
        out.push_back(spectrum);
    return out;
}

// 256 bytes of entropy-coded data as noise gives it: a 0xFF, stuffed, among every 256 bytes.
std::vector<uint8_t> EntropyBlock() {
    std::vector<uint8_t> out(256, 0x5A);
    out[254] = 0xFF;
    out[255] = 0;
    return out;
}

// The walk's reads go through this seam, which counts them: over a layout held in memory, or over an
// opened file (sparse ones too). Once it has given cancelAt bytes it sets a cancel flag.
class CountedReads {
public:
    explicit CountedReads(Layout layout) : layout_(std::move(layout)) {
        for (const Run& run : layout_)
            size_ += run.bytes.size() * run.repeats;
        Open();
    }
    explicit CountedReads(const std::string& path) : descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat info;
        if (descriptor_ >= 0 && fstat(descriptor_, &info) == 0)
            size_ = uint64_t(info.st_size);
        Open();
    }
    ~CountedReads() {
        if (file_)
            std::fclose(file_);
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    CountedReads(const CountedReads&) = delete;
    CountedReads& operator=(const CountedReads&) = delete;

    FILE* file() const { return file_; }
    uint64_t bytesRead() const { return read_; }
    void CancelAt(uint64_t bytes, std::atomic<bool>* flag) {
        cancelAt_ = bytes;
        flag_ = flag;
    }

private:
    void Open() {
        cookie_io_functions_t io{};
        io.read = [](void* self, char* out, size_t size) {
            return static_cast<CountedReads*>(self)->Read(reinterpret_cast<uint8_t*>(out), size);
        };
        io.seek = [](void* self, off64_t* offset, int whence) {
            return static_cast<CountedReads*>(self)->Seek(*offset, whence);
        };
        file_ = fopencookie(this, "rb", io);
    }

    ssize_t Read(uint8_t* out, size_t size) {
        size_t given = 0;
        if (descriptor_ >= 0) {
            const ssize_t got = pread(descriptor_, out, size, off_t(offset_));
            if (got < 0)
                return -1;
            given = size_t(got);
        } else {
            given = Copy(out, size);
        }
        offset_ += given;
        read_ += given;
        if (flag_ && read_ >= cancelAt_)
            flag_->store(true);
        return ssize_t(given);
    }

    size_t Copy(uint8_t* out, size_t size) const {
        size_t given = 0;
        uint64_t runStart = 0, at = offset_;
        for (const Run& run : layout_) {
            const uint64_t runBytes = run.bytes.size() * run.repeats;
            while (given < size && at >= runStart && at < runStart + runBytes) {
                const size_t within = size_t((at - runStart) % run.bytes.size());
                const size_t step = std::min(size - given, run.bytes.size() - within);
                std::memcpy(out + given, run.bytes.data() + within, step);
                given += step;
                at += step;
            }
            runStart += runBytes;
        }
        return given;
    }

    int Seek(off64_t& offset, int whence) {
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(offset_) : int64_t(size_);
        if (base + offset < 0)
            return -1;
        offset_ = uint64_t(base + offset);
        offset = off64_t(offset_);
        return 0;
    }

    Layout layout_;
    int descriptor_ = -1;
    uint64_t size_ = 0, offset_ = 0, read_ = 0;
    uint64_t cancelAt_ = 0;
    std::atomic<bool>* flag_ = nullptr;
    FILE* file_ = nullptr;
};

// The bytes written to path, the file then made sparse up to a size of terabytes (or as far as the
// file system goes).
std::string SparseFile(const TempFolder& folder, const char* name, const std::vector<uint8_t>& start) {
    const std::string path = folder.file(name);
    hostile::WriteBytes(path, start);
    const int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    bool grown = false;
    for (off_t size = off_t(16) * 1000 * 1000 * 1000 * 1000; !grown && size >= (off_t(1) << 32); size /= 2)
        grown = ftruncate(descriptor, size) == 0;
    EXPECT_TRUE(grown);
    close(descriptor);
    return path;
}
}  // namespace

// The walk over a JPEG's markers gives the frame as its header states it and the scans as the
// encoder wrote them.
TEST(ImageFileHeader, JpegFramesAndScans) {
    TempFolder folder;
    const struct {
        const char* name;
        int flags;
        bool progressive;
        int h0, v0;  // the luma's sampling; chroma is 1 x 1
        int64_t coefficientBytes;
    } cases[] = {
        // 4:2:0, one scan: decoded as it streams.
        {"baseline.jpg", JPEG_QUALITYGOOD | JPEG_SUBSAMPLING_420, false, 2, 2, 0},
        // 4:2:0 in several scans: luma 13 x 8 blocks rounded up to 14 x 8, each chroma 7 x 4;
        // (112 + 28 + 28) blocks of 64 two-byte coefficients.
        {"progressive.jpg", JPEG_QUALITYGOOD | JPEG_SUBSAMPLING_420 | JPEG_PROGRESSIVE, true, 2, 2,
         168 * 128},
        // 4:4:4: three planes of 13 x 8 blocks.
        {"full.jpg", JPEG_QUALITYGOOD | JPEG_SUBSAMPLING_444 | JPEG_PROGRESSIVE, true, 1, 1, 3 * 104 * 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFileHeader header;
        ASSERT_TRUE(
            ReadImageFileHeader(Saved(folder, c.name, FIF_JPEG, c.flags).c_str(), ImageLimits(), header))
            << header.problem;
        EXPECT_EQ(header.kind, ImageFileKind::Jpeg);
        EXPECT_EQ(header.width, 100);
        EXPECT_EQ(header.height, 60);
        const JpegStructure& j = header.jpeg;
        EXPECT_EQ(j.components, 3);
        EXPECT_EQ(j.progressive, c.progressive);
        EXPECT_TRUE(j.complete);
        if (c.progressive)
            EXPECT_GE(j.scans, 6) << "a progression sends DC first, then bands of AC per component";
        else
            EXPECT_EQ(j.scans, 1);
        EXPECT_EQ(j.hSampling[0], c.h0);
        EXPECT_EQ(j.vSampling[0], c.v0);
        EXPECT_EQ(j.hSampling[1], 1);
        EXPECT_EQ(j.vSampling[2], 1);
        EXPECT_EQ(j.CoefficientBytes(), c.coefficientBytes);
        EXPECT_EQ(j.DecodeWork(), int64_t(100) * 60 * j.scans);
    }
}

// A JPEG whose scans would cost past the work limit is refused by its header, before any decode,
// and so is everything that loads images through base: the walk stops at the scan that passes it.
TEST(ImageFileHeader, RepeatedScansArePastTheWorkLimit) {
    TempFolder folder;
    const std::string path = folder.file("repeated.jpg");
    hostile::WriteBytes(path, hostile::JpegWithRepeatedScan(Picture().get(), path, 200));

    ImageFileHeader header;
    ASSERT_TRUE(ReadImageFileHeader(path.c_str(), ImageLimits(), header))
        << "small pictures may have many scans";
    const int scans = header.jpeg.scans;
    EXPECT_GE(scans, 201);
    FIBITMAP* decoded = LoadBitmapFile(path.c_str());
    EXPECT_NE(decoded, nullptr);
    FreeImage_Unload(decoded);

    ImageLimits limits;
    limits.maxDecodeWork = int64_t(100) * 60 * (scans - 1);
    EXPECT_FALSE(ReadImageFileHeader(path.c_str(), limits, header));
    EXPECT_TRUE(header.pastLimits);
    EXPECT_LT(header.jpeg.scans, scans) << "the walk stops once past the limit";
    EXPECT_EQ(header.problem.rfind("a progressive JPEG of " + std::to_string(header.jpeg.scans) +
                                       " scans over 100 x 60 pixels, ",
                                   0),
              0u)
        << header.problem;
    EXPECT_TRUE(header.problem.ends_with(" in its first 1 MiB: past the decode work limit"))
        << header.problem;
    EXPECT_EQ(LoadBitmapFile(path.c_str(), 0, limits), nullptr);
    EXPECT_EQ(LoadBitmapFile(path.c_str(), FIF_LOAD_NOPIXELS, limits), nullptr);
}

// Files cut short, or whose structure no decoder takes, are told apart from sound ones by their
// structure alone.
TEST(ImageFileHeader, DamagedAndCutShortFiles) {
    TempFolder folder;
    const std::string jpeg = Saved(folder, "whole.jpg", FIF_JPEG, JPEG_QUALITYGOOD | JPEG_PROGRESSIVE);
    const std::string png = Saved(folder, "whole.png", FIF_PNG, PNG_Z_NO_COMPRESSION);
    const std::string startOnly = folder.file("start.jpg");
    hostile::WriteBytes(startOnly, {0xFF, 0xD8, 0xFF, 0xD9});
    const std::string notPng = folder.file("not.png");
    hostile::WriteBytes(notPng, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 1, 'a', 'b'});
    const std::string text = folder.file("text.png");
    hostile::WriteBytes(text, {'h', 'e', 'l', 'l', 'o'});

    const struct {
        std::string path;
        bool usable;
        const char* problem;
    } cases[] = {
        {jpeg, true, ""},
        {png, true, ""},
        {CutInHalf(folder, jpeg, "half.jpg"), false, "its image data ends early"},
        {CutInHalf(folder, png, "half.png"), false, "its image data ends early"},
        {startOnly, false, "not an image that can be read"},
        {notPng, false, "not an image that can be read"},
        {text, false, "not an image that can be read"},
        {folder.file("missing.png"), false, "not a regular file that can be opened"},
        {folder.path().string(), false, "not a regular file that can be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ImageFileHeader header;
        EXPECT_EQ(ReadImageFileHeader(c.path.c_str(), ImageLimits(), header), c.usable);
        EXPECT_EQ(header.problem, c.problem);
        EXPECT_FALSE(header.pastLimits);
        if (c.usable) {
            EXPECT_EQ(header.width, 100);
            EXPECT_EQ(header.height, 60);
        } else {
            FIBITMAP* decoded = LoadBitmapFile(c.path.c_str());
            EXPECT_EQ(decoded, nullptr);
            FreeImage_Unload(decoded);
        }
    }
}

// What a PNG's chunks say, and the size of other formats from FreeImage's header read.
TEST(ImageFileHeader, PngChunksAndOtherFormats) {
    TempFolder folder;
    ImageFileHeader header;
    ASSERT_TRUE(ReadImageFileHeader(Saved(folder, "plain.png", FIF_PNG, 0).c_str(), ImageLimits(), header));
    EXPECT_EQ(header.kind, ImageFileKind::Png);
    EXPECT_EQ(header.png.bitDepth, 8);
    EXPECT_EQ(header.png.colourType, 2);  // RGB
    EXPECT_FALSE(header.png.transparentColour);
    EXPECT_TRUE(header.png.complete);

    // A palette image with a transparent colour.
    const Bitmap picture = Picture();
    const Bitmap palette(FreeImage_ColorQuantize(picture.get(), FIQ_WUQUANT));
    FreeImage_SetTransparentIndex(palette.get(), 3);
    const std::string indexed = folder.file("indexed.png");
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, palette.get(), indexed.c_str(), 0));
    ASSERT_TRUE(ReadImageFileHeader(indexed.c_str(), ImageLimits(), header));
    EXPECT_EQ(header.png.colourType, 3);
    EXPECT_TRUE(header.png.transparentColour);

    ASSERT_TRUE(ReadImageFileHeader(Saved(folder, "picture.bmp", FIF_BMP, 0).c_str(), ImageLimits(), header));
    EXPECT_EQ(header.kind, ImageFileKind::Other);
    EXPECT_EQ(header.width, 100);
    EXPECT_EQ(header.height, 60);
    EXPECT_EQ(header.bitsPerPixel, 24);

    ImageLimits small;
    small.maxSide = 99;
    EXPECT_FALSE(ReadImageFileHeader(Saved(folder, "wide.png", FIF_PNG, 0).c_str(), small, header));
    EXPECT_TRUE(header.pastLimits);
    EXPECT_EQ(header.problem, "100 x 60 pixels is beyond the size limit");
}

// Crafted files, read through a seam that counts the bytes the walk reads. A file of empty chunks or
// markers, scan data that never ends, a sparse file of terabytes: each stops the walk within a few
// megabytes, past the decode work limit, by the chunks or markers it visits or the bytes it passes,
// and a cancel flag stops it at the next block. The largest files that are decoded pass.
TEST(ImageFileHeader, TheWalkStopsEarlyOnHostileFilesAndPassesLargeOnes) {
    TempFolder folder;
    constexpr int64_t kLimit = ImageLimits().maxDecodeWork;
    constexpr int64_t kNoLimit = INT64_MAX;
    constexpr uint64_t kMiB = 1 << 20;
    const std::vector<uint8_t> png8 = PngStart(8, 8, 6);
    const std::vector<uint8_t> jpeg16 = Join({JpegStart(0xC0, 16, 16, 1), JpegScan(1)});
    const std::vector<uint8_t> hugeChunk = {0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T'};
    const std::vector<uint8_t> emptyChunk = PngChunk("prVt", {});
    // An 8192 x 8192 RGBA PNG of noise: 8192 rows of a filter byte and 32,768 sample bytes,
    // 268,443,648 bytes, in deflate's stored blocks of at most 65,535 (4,097 of them, 5 bytes of
    // header each) within the zlib stream's 2 + 4 bytes: 268,464,139 bytes, in IDAT chunks of 8,192
    // bytes as libpng writes them: 32,771 full ones and 4,107 bytes in the last.
    const std::vector<uint8_t> noise(8192, 0x5A);
    const Layout largePng = {{PngStart(8192, 8192, 6)},
                             {PngChunk("IDAT", noise), 32771},
                             {PngChunk("IDAT", std::vector<uint8_t>(4107, 0x5A))},
                             {PngChunk("IEND", {})}};
    // 8192 x 8192 pixels of noise at JPEG quality 100, full-size chroma, as libjpeg writes them:
    // 276 MB in one scan, or 197 MB in its progression of 10 scans.
    Layout baseline = {{Join({JpegStart(0xC0, 8192, 8192, 3), JpegScan(3)})}, {EntropyBlock(), 1078000}};
    baseline.push_back({{0xFF, 0xD9}});
    Layout progressive = {{JpegStart(0xC2, 8192, 8192, 3)}};
    for (int scan = 0; scan < 10; ++scan) {
        progressive.push_back({JpegScan(3)});
        progressive.push_back({EntropyBlock(), 77000});
    }
    progressive.push_back({{0xFF, 0xD9}});

    const struct Case {
        const char* name;
        std::function<std::unique_ptr<CountedReads>()> file;
        int64_t workLimit;
        uint64_t cancelAt;  // bytes read when the flag is set; 0: never
        const char* problem;
        bool pastLimits;
        uint64_t mostRead;  // where the walk stops and a block of at most 1 MiB; 0: any
    } cases[] = {
        // Chunk j (the header is chunk 1) is read to 12 j + 17 bytes and charged 4,096 j: the walk
        // stops where 4,108 j + 17 passes 2^30, j = 261,379, 3,136,565 bytes in.
        {"empty chunks",
         [&] {
             return std::make_unique<CountedReads>(Layout{{png8}, {emptyChunk, 1000000}});
         },
         kLimit, 0, "a PNG of 8 x 8 pixels, 261379 chunks in its first 3 MiB: past the decode work limit",
         true, 3136565 + kMiB},
        // A chunk type of zero bytes: no decoder takes it.
        {"sparse, zeros after the header",
         [&] { return std::make_unique<CountedReads>(SparseFile(folder, "zeros.png", png8)); }, kLimit, 0,
         "not an image that can be read", false, kMiB},
        // Passing the announced 2 GiB would pass the limit: no seek, no further read.
        {"sparse, one chunk of 2 GiB",
         [&] {
             return std::make_unique<CountedReads>(SparseFile(folder, "idat.png", Join({png8, hugeChunk})));
         },
         kLimit, 0, "a PNG of 8 x 8 pixels, 2 chunks in its first 1 MiB: past the decode work limit", true,
         kMiB},
        // Scan data of zeros: two markers (4,096 + 16 each) and a scan of 256 pixels charged, 8,480,
        // so the block at 64 MiB is not read.
        {"sparse, scan data to the end",
         [&] { return std::make_unique<CountedReads>(SparseFile(folder, "scan.jpg", jpeg16)); }, 64 << 20, 0,
         "a JPEG of 1 scan over 16 x 16 pixels, 2 markers in its first 64 MiB: past the decode work limit",
         true, 65 * kMiB},
        // Empty comments, 4 bytes and 4,096 + 16 each: the walk stops where 4,116 k passes 2^30,
        // k = 260,871, 1,043,484 bytes in.
        {"many markers",
         [&] {
             return std::make_unique<CountedReads>(
                 Layout{{{0xFF, 0xD8}}, {{0xFF, 0xFE, 0x00, 0x02}, 1000000}});
         },
         kLimit, 0, "a JPEG of 260871 markers in its first 1 MiB: past the decode work limit", true,
         1043484 + kMiB},
        // Restart markers after the scan's 25 bytes: the 0xFF of pair m, read to 2 m + 24 bytes and
        // charged 16 m after the 8,480, passes 16 MiB at m = 931,596, 1,863,216 bytes in, the 931,595
        // restarts before it counted with the two markers.
        {"scan data of restart markers",
         [&] {
             return std::make_unique<CountedReads>(
                 Layout{{jpeg16}, {{0xFF, 0xD0}, 16000000}, {{0xFF, 0xD9}}});
         },
         16 << 20, 0,
         "a JPEG of 1 scan over 16 x 16 pixels, 931597 markers in its first 2 MiB: past the decode work "
         "limit",
         true, 1863216 + kMiB},
        // With no work limit, only the flag stops these, at the next block.
        {"cancelled in scan data",
         [&] { return std::make_unique<CountedReads>(SparseFile(folder, "cancelled.jpg", jpeg16)); },
         kNoLimit, kMiB, "its header read was cancelled", false, 2 * kMiB},
        {"cancelled among chunks",
         [&] {
             return std::make_unique<CountedReads>(Layout{{png8}, {emptyChunk, 1000000}});
         },
         kNoLimit, 256 << 10, "its header read was cancelled", false, (256 << 10) + kMiB},
        // 268.5 M for the bytes and 134.2 M for the chunks.
        {"8192 x 8192 RGBA PNG of noise", [&] { return std::make_unique<CountedReads>(largePng); }, kLimit, 0,
         "", false, 0},
        // 67.1 M for the pixels, 276 M for the bytes and 17.2 M for the stuffed bytes.
        {"8192 x 8192 baseline JPEG", [&] { return std::make_unique<CountedReads>(baseline); }, kLimit, 0, "",
         false, 0},
        // 671.1 M, 197.1 M and 12.3 M.
        {"8192 x 8192 progressive JPEG", [&] { return std::make_unique<CountedReads>(progressive); }, kLimit,
         0, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CountedReads> file = c.file();
        ASSERT_NE(file->file(), nullptr);
        std::atomic<bool> cancelled{false};
        if (c.cancelAt)
            file->CancelAt(c.cancelAt, &cancelled);
        ImageLimits limits;
        limits.maxDecodeWork = c.workLimit;
        ImageFileHeader header;
        EXPECT_EQ(ReadImageFileHeader(file->file(), c.name, limits, header, &cancelled), !*c.problem);
        EXPECT_EQ(header.problem, c.problem);
        EXPECT_EQ(header.pastLimits, c.pastLimits);
        EXPECT_EQ(header.cancelled, c.cancelAt != 0);
        if (c.mostRead) {
            EXPECT_LE(file->bytesRead(), c.mostRead);
        }
        if (!*c.problem) {
            EXPECT_EQ(header.width, 8192);
            EXPECT_EQ(header.height, 8192);
        }
    }
}

// A flag set before the read: nothing is read, whatever the format, and the caller can tell the
// verdict from damage.
TEST(ImageFileHeader, AReadCancelledBeforeItStartsReadsNothing) {
    TempFolder folder;
    const std::pair<const char*, FREE_IMAGE_FORMAT> formats[] = {
        {"a.jpg", FIF_JPEG}, {"a.png", FIF_PNG}, {"a.bmp", FIF_BMP}};
    for (const auto& [name, format] : formats) {
        SCOPED_TRACE(name);
        const std::string path = Saved(folder, name, format, 0);
        const std::atomic<bool> cancelled{true};
        ImageFileHeader header;
        EXPECT_FALSE(ReadImageFileHeader(path.c_str(), ImageLimits(), header, &cancelled));
        EXPECT_TRUE(header.cancelled);
        EXPECT_FALSE(header.pastLimits);
        EXPECT_EQ(header.problem, "its header read was cancelled");

        CountedReads counted(path);
        EXPECT_FALSE(ReadImageFileHeader(counted.file(), name, ImageLimits(), header, &cancelled));
        EXPECT_TRUE(header.cancelled);
        EXPECT_EQ(counted.bytesRead(), 0u);
    }
}
