/*
 * Checks LoadBitmapFile and SaveBitmapFile on real files in a temporary folder. Lossless formats
 * must round-trip pixel for pixel, and the format must come from the file's contents. Bad input
 * gives null or false and leaves no stray file behind. Saved files must honour the umask. A FIFO
 * must be refused without blocking. Limits on side length and pixel count are judged from the
 * header before decoding, and formats that cannot state their size first are refused. Bitmap owns
 * each FreeImage bitmap, so early ASSERT returns still unload it.
 */
#include "base/BitmapFile.h"

#include "TempFolder.h"
#include "../support/HostileFiles.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Deleter that lets unique_ptr release FreeImage bitmaps through FreeImage_Unload.
struct Unload {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Unload>;

// A small 24-bit image whose every pixel differs, so that a flipped or shifted read shows.
Bitmap MakeTestImage(unsigned width = 5, unsigned height = 3) {
    Bitmap bitmap(FreeImage_Allocate(int(width), int(height), 24));
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // At the default 5 x 3 size, red depends only on x and green only on y, so no two
            // pixels match. For example, pixel (2,1) gets red 80, green 70 and blue 200 - 20 - 1 =
            // 179.
            RGBQUAD color{BYTE(x * 40), BYTE(y * 70), BYTE(200 - x * 10 - y), 0};
            FreeImage_SetPixelColor(bitmap.get(), x, y, &color);
        }
    }
    return bitmap;
}

// Sizes are asserted first so the loops cannot read past the smaller image. Only RGB is compared,
// since the test image is 24-bit.
void ExpectSamePixels(FIBITMAP* a, FIBITMAP* b) {
    ASSERT_EQ(FreeImage_GetWidth(a), FreeImage_GetWidth(b));
    ASSERT_EQ(FreeImage_GetHeight(a), FreeImage_GetHeight(b));
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y) {
        for (unsigned x = 0; x < FreeImage_GetWidth(a); ++x) {
            RGBQUAD ca{}, cb{};
            FreeImage_GetPixelColor(a, x, y, &ca);
            FreeImage_GetPixelColor(b, x, y, &cb);
            EXPECT_EQ(ca.rgbRed, cb.rgbRed) << x << ',' << y;
            EXPECT_EQ(ca.rgbGreen, cb.rgbGreen) << x << ',' << y;
            EXPECT_EQ(ca.rgbBlue, cb.rgbBlue) << x << ',' << y;
        }
    }
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the caller reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(BitmapFile, LosslessFormatsRoundTrip) {
    TempFolder folder;
    const Bitmap image = MakeTestImage();
    // "IMAGE.PNG" checks that an upper-case extension is still recognised.
    for (const char* name : {"image.png", "image.bmp", "image.tga", "image.tif", "IMAGE.PNG"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        ASSERT_TRUE(SaveBitmapFile(image.get(), path.c_str()));
        const Bitmap loaded(LoadBitmapFile(path.c_str()));
        ASSERT_NE(loaded, nullptr);
        ExpectSamePixels(image.get(), loaded.get());
    }
}

TEST(BitmapFile, LoadTakesTheFormatFromTheContentsBeforeTheName) {
    TempFolder folder;
    const Bitmap image = MakeTestImage();
    ASSERT_TRUE(SaveBitmapFile(image.get(), folder.file("real.png").c_str()));
    // Leaves PNG contents under a .bmp name, and a copy under no extension at all.
    std::filesystem::rename(folder.file("real.png"), folder.file("misnamed.bmp"));
    std::filesystem::copy_file(folder.file("misnamed.bmp"), folder.file("noextension"));
    for (const char* name : {"misnamed.bmp", "noextension"}) {
        const Bitmap loaded(LoadBitmapFile(folder.file(name).c_str()));
        ASSERT_NE(loaded, nullptr) << name;
        ExpectSamePixels(image.get(), loaded.get());
    }
}

TEST(BitmapFile, LoadFailuresGiveNull) {
    TempFolder folder;
    WriteFile(folder.file("garbage.xyz"), "not an image at all");
    WriteFile(folder.file("garbage.png"), "not an image at all");
    WriteFile(folder.file("empty.png"), "");
    // Covers garbage under an unknown and under a known extension, an empty file, and missing
    // files with and without an extension. The null path is checked after the loop.
    for (const char* name : {"garbage.xyz", "garbage.png", "empty.png", "missing.png", "missing"})
        EXPECT_EQ(LoadBitmapFile(folder.file(name).c_str()), nullptr) << name;
    EXPECT_EQ(LoadBitmapFile(nullptr), nullptr);
}

TEST(BitmapFile, SavedFileHasThePermissionsOfAPlainNewFile) {
    TempFolder folder;
    const Bitmap image = MakeTestImage();
    // Under umask 022 a plain new file gets 0666 & ~022 = 0644. The old mask is restored before
    // any ASSERT, so a failure cannot leave it changed for later tests.
    const mode_t previous = umask(022);
    const bool saved = SaveBitmapFile(image.get(), folder.file("shared.png").c_str());
    umask(previous);
    ASSERT_TRUE(saved);
    const auto permissions = std::filesystem::status(folder.file("shared.png")).permissions();
    EXPECT_EQ(int(permissions & std::filesystem::perms::all), 0644);
}

TEST(BitmapFile, SaveFailuresGiveFalse) {
    TempFolder folder;
    const Bitmap image = MakeTestImage();
    // Covers a null bitmap, an extension with no known format, and a folder that does not exist.
    EXPECT_FALSE(SaveBitmapFile(nullptr, folder.file("null.png").c_str()));
    EXPECT_FALSE(SaveBitmapFile(image.get(), folder.file("unknown.xyz").c_str()));
    EXPECT_FALSE(SaveBitmapFile(image.get(), folder.file("no/such/folder/image.png").c_str()));

    // JPEG cannot hold one bit per pixel.
    const Bitmap mono(FreeImage_Allocate(4, 4, 1));
    EXPECT_FALSE(SaveBitmapFile(mono.get(), folder.file("mono.jpg").c_str()));

    // A failure while writing leaves neither a partial file nor a damaged earlier one behind.
    const Bitmap rgba(FreeImage_ConvertTo32Bits(image.get()));
    WriteFile(folder.file("earlier.jpg"), "earlier contents");
    // The 32-bit image is refused as JPEG, both as a new file and over an existing one.
    EXPECT_FALSE(SaveBitmapFile(rgba.get(), folder.file("rgba.jpg").c_str()));
    EXPECT_FALSE(SaveBitmapFile(rgba.get(), folder.file("earlier.jpg").c_str()));
    std::ifstream earlier(folder.file("earlier.jpg"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier contents");

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        left.push_back(entry.path().filename().string());
    // Only the earlier file may remain: a temporary or partial file under any name would show up
    // here.
    EXPECT_EQ(left, std::vector<std::string>{"earlier.jpg"});
}

TEST(BitmapFile, FifoUnderAnImageNameIsRefusedAtOnce) {
    TempFolder folder;
    const std::string fifo = folder.file("FR.jpg");
    ASSERT_TRUE(hostile::MakeFifo(fifo));
    // Starts as a non-null sentinel, so a null afterwards proves the load returned and stored its
    // result within the ten seconds.
    FIBITMAP* loaded = reinterpret_cast<FIBITMAP*>(1);
    EXPECT_TRUE(hostile::EndsWithin(std::chrono::seconds(10), {fifo},
                                    [&] { loaded = LoadBitmapFile(fifo.c_str()); }));
    EXPECT_EQ(loaded, nullptr);
}

TEST(BitmapFile, SizeIsJudgedFromTheHeaderBeforeAnyPixelIsDecoded) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::string path;
    };
    // Each file stays under 2000 bytes but claims a huge size in its header. For example, 16384 x
    // 16384 is 268,435,456 pixels, and 16385 is one more than 16384 on a single side.
    const Case cases[] = {
        {"jpeg beyond the pixel limit", hostile::WriteJpegClaiming(folder.file("a.jpg"), 16384, 16384)},
        {"jpeg beyond the side limit", hostile::WriteJpegClaiming(folder.file("b.jpg"), 20000, 20000)},
        {"png beyond the side limit", hostile::WritePngClaiming(folder.file("c.png"), 100000, 100000)},
        {"png one pixel too wide", hostile::WritePngClaiming(folder.file("d.png"), 16385, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(std::filesystem::file_size(c.path), 2000u);
        FIBITMAP* loaded = nullptr;
        const int64_t growth = hostile::PeakResidentGrowth([&] { loaded = LoadBitmapFile(c.path.c_str()); });
        EXPECT_EQ(loaded, nullptr);
        // A negative growth means the peak cannot be measured here, so the memory bound is
        // skipped.
        if (growth < 0)
            GTEST_SKIP() << "the resident-memory high-water mark cannot be reset here";
        // The smallest of these claims would take 256 MB as 8-bit grey and far more as colour.
        EXPECT_LT(growth, 32 << 20);
        if (loaded)
            FreeImage_Unload(loaded);
    }
}

TEST(BitmapFile, LimitsBoundEachSideAndThePixelCount) {
    TempFolder folder;
    const Bitmap image = MakeTestImage(40, 30);
    const std::string path = folder.file("image.png");
    ASSERT_TRUE(SaveBitmapFile(image.get(), path.c_str()));
    struct Case {
        int maxSide;
        int64_t maxPixels;
        bool loads;
    };
    // The image is 40 x 30 = 1200 pixels. Lowering the side limit to 39 or the pixel limit to 1199
    // refuses it, so both bounds are inclusive.
    const Case cases[] = {{40, 1200, true}, {39, 1200, false}, {40, 1199, false}, {16384, 1 << 20, true}};
    for (const Case& c : cases) {
        const Bitmap loaded(LoadBitmapFile(path.c_str(), 0, ImageLimits{c.maxSide, c.maxPixels}));
        EXPECT_EQ(loaded != nullptr, c.loads) << c.maxSide << " " << c.maxPixels;
    }
}

TEST(BitmapFile, FormatThatCannotTellItsSizeFirstIsRefused) {
    TempFolder folder;
    const Bitmap grey(FreeImage_Allocate(4, 4, 8));
    const std::string path = folder.file("image.gif");
    // Written with FreeImage_Save directly, since the point is that LoadBitmapFile refuses a GIF
    // whatever made it.
    ASSERT_TRUE(FreeImage_Save(FIF_GIF, grey.get(), path.c_str(), 0));
    EXPECT_EQ(LoadBitmapFile(path.c_str()), nullptr);
}
