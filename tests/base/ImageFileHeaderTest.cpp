#include "base/ImageFileHeader.h"

#include "TempFolder.h"
#include "../support/HostileFiles.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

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
// and so is everything that loads images through base: the size is in the reason.
TEST(ImageFileHeader, RepeatedScansArePastTheWorkLimit) {
    TempFolder folder;
    const std::string path = folder.file("repeated.jpg");
    hostile::WriteBytes(path, hostile::JpegWithRepeatedScan(Picture().get(), path, 200));

    ImageFileHeader header;
    ASSERT_TRUE(ReadImageFileHeader(path.c_str(), ImageLimits(), header))
        << "small pictures may have many scans";
    const int scans = header.jpeg.scans;
    EXPECT_GE(scans, 201);

    ImageLimits limits;
    limits.maxDecodeWork = int64_t(100) * 60 * (scans - 1);
    EXPECT_FALSE(ReadImageFileHeader(path.c_str(), limits, header));
    EXPECT_TRUE(header.pastLimits);
    EXPECT_EQ(header.problem, "a progressive JPEG of " + std::to_string(scans) +
                                  " scans over 100 x 60 pixels: past the decode work limit");
    EXPECT_EQ(LoadBitmapFile(path.c_str(), 0, limits), nullptr);
    EXPECT_EQ(LoadBitmapFile(path.c_str(), FIF_LOAD_NOPIXELS, limits), nullptr);

    limits.maxDecodeWork = int64_t(100) * 60 * scans;
    EXPECT_TRUE(ReadImageFileHeader(path.c_str(), limits, header)) << "the limit itself is allowed";
    FIBITMAP* decoded = LoadBitmapFile(path.c_str(), 0, limits);
    EXPECT_NE(decoded, nullptr);
    FreeImage_Unload(decoded);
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
