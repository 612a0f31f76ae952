// Scene input, mesh arrays and the ray-tracing scene: what the plug-in uploads, what the meshes make
// of it, and how the embree scene answers rays.

#include "CoreTestScenes.h"
#include "RenderTestSeam.h"

#include "base/BitmapFile.h"
#include "base/WorkerPool.h"
#include "../support/HostileFiles.h"
#include "render/Billboard.h"
#include "render/ImageLoader.h"
#include "render/TextureCache.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <list>
#include <random>
#include <sstream>
#include <string>

using namespace coretest;
namespace fs = std::filesystem;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/lr_render_core_XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string path;
};

// A PNG whose texel (x, y) (y = 0 the top row) is B = x, G = y, R = 200, A = 255 - x (32 bits) or
// opaque (24 bits).
std::string WritePng(const std::string& path, int w, int h, int bpp = 32) {
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, h - 1 - y);  // FreeImage stores the bottom row first
        for (int x = 0; x < w; ++x) {
            BYTE* p = row + x * (bpp / 8);
            p[FI_RGBA_BLUE] = BYTE(x), p[FI_RGBA_GREEN] = BYTE(y), p[FI_RGBA_RED] = 200;
            if (bpp == 32)
                p[FI_RGBA_ALPHA] = BYTE(255 - x);
        }
    }
    EXPECT_TRUE(SaveBitmapFile(bitmap, path.c_str()));
    FreeImage_Unload(bitmap);
    return path;
}

Mesh& MeshAt(RaytraceImpl& r, size_t i) {
    return *RenderTestSeam::SceneOf(r).meshes.at(i);
}

// One ray straight down from (x, y, 10); geomID -1 on a miss.
int HitBelow(RaytraceImpl& r, float x, float y, float* t = nullptr) {
    float dist = 0;
    Vec3 point;
    unsigned geomID = 0;
    int primID = -1;
    const bool hit = r.CastRay({x, y, 10}, {0, 0, -1}, dist, point, geomID, primID);
    if (t)
        *t = dist;
    return hit ? int(geomID) : -1;
}

// Shadow ray from (0.3, -0.2, 10) to (0.3, -0.2, -10) through whatever lies between (away from the
// quads' diagonals): -1 when occluded, else the transmission that reached the end.
float ShadowTransmission(RaytraceImpl& r) {
    int lanes[64];
    float x[64] = {}, y[64] = {}, z[64] = {}, red[64], green[64], blue[64];
    std::fill(std::begin(lanes), std::end(lanes), -1);
    std::fill(std::begin(red), std::end(red), 1.0f);
    std::fill(std::begin(green), std::end(green), 1.0f);
    std::fill(std::begin(blue), std::end(blue), 1.0f);
    lanes[5] = 0;
    z[5] = -20.0f;
    RenderTestSeam::OccludedTileFromPoint(r, {0.3f, -0.2f, 10}, x, y, z, lanes, red, green, blue);
    for (int i = 0; i < 64; ++i) {
        if (i != 5) {
            EXPECT_EQ(lanes[i], -1) << "inactive lanes stay untouched";
        }
    }
    EXPECT_EQ(red[4], 1.0f);
    return lanes[5] < 0 ? -1.0f : red[5];
}

TEST(SceneInput, MaterialIndicesCountUpWhetherTexturesLoadOrNot) {
    RaytraceImpl r;
    EXPECT_EQ(AddMaterial(r), 0);
    EXPECT_EQ(AddMaterial(r, 1.0f, "/nonexistent/texture.png"), 1);
    r.FinishLoading();
    EXPECT_FALSE(RenderTestSeam::SceneOf(r).materials[1].hasTexture);
    EXPECT_EQ(RenderTestSeam::SceneOf(r).materials[1].texture.path, "");
    EXPECT_EQ(AddMaterial(r), 2);
}

TEST(SceneInput, TexturePathIsCutToItsFirst1023Characters) {
    TempFolder tmp;
    // A real file whose path is exactly 1023 characters long, then 977 characters of junk after it.
    std::string folder = tmp.path;
    while (folder.size() < 1023 - 220) {
        const size_t name = std::min<size_t>(200, 1023 - 220 - folder.size()) + 1;
        folder += '/';
        folder.append(name, 'd');
    }
    fs::create_directories(folder);
    const std::string file = folder + "/" + std::string(1023 - folder.size() - 1 - 4, 't') + ".png";
    ASSERT_EQ(file.size(), 1023u);
    WritePng(file, 2, 2);
    const std::string overlong = file + std::string(2000 - 1023, 'x');

    RaytraceImpl r;
    AddMaterial(r, 1.0f, overlong.c_str());
    r.FinishLoading();
    const Material& m = RenderTestSeam::SceneOf(r).materials[0];
    EXPECT_EQ(m.texture.path, file);
    EXPECT_TRUE(m.hasTexture);
}

TEST(SceneInput, MipChainsHalveWhileBothSidesExceedOne) {
    TempFolder tmp;
    struct Case {
        int w, h;
        std::vector<std::pair<int, int>> levels;
    };
    const Case cases[] = {
        {1, 1, {{1, 1}}},
        {2, 2, {{2, 2}, {1, 1}}},
        {7, 3, {{7, 3}, {3, 1}}},
        {256, 64, {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}}},
    };
    RaytraceImpl r;
    for (const Case& c : cases) {
        const std::string path =
            WritePng(tmp.path + "/t" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png", c.w, c.h);
        const size_t index = size_t(AddMaterial(r, 1.0f, path.c_str()));
        r.FinishLoading();
        const Material& m = RenderTestSeam::SceneOf(r).materials[index];
        ASSERT_TRUE(m.hasTexture);
        ASSERT_EQ(m.texture.levels.size(), c.levels.size()) << c.w << "x" << c.h;
        for (size_t i = 0; i < c.levels.size(); ++i) {
            const TextureLevel& level = m.texture.levels[i];
            EXPECT_EQ(level.width, c.levels[i].first);
            EXPECT_EQ(level.height, c.levels[i].second);
            EXPECT_EQ(level.rowBytes, 4 * level.width);
            EXPECT_FLOAT_EQ(level.invWidth, 1.0f / float(level.width));
            EXPECT_FLOAT_EQ(level.invHeight, 1.0f / float(level.height));
        }
    }
    // Level 0 holds B, G, R, A bytes with the top row first.
    const TextureLevel& level = RenderTestSeam::SceneOf(r).materials[3].texture.levels[0];
    const uint8_t* p = level.pixels + 5 * level.rowBytes + 9 * 4;  // x 9, y 5
    EXPECT_EQ(p[0], 9);
    EXPECT_EQ(p[1], 5);
    EXPECT_EQ(p[2], 200);
    EXPECT_EQ(p[3], 255 - 9);
    EXPECT_TRUE(RenderTestSeam::SceneOf(r).materials[3].texture.transparent);

    const std::string opaque = WritePng(tmp.path + "/opaque.png", 4, 4, 24);
    const size_t opaqueIndex = size_t(AddMaterial(r, 1.0f, opaque.c_str()));
    r.FinishLoading();
    EXPECT_FALSE(RenderTestSeam::SceneOf(r).materials[opaqueIndex].texture.transparent);
}

TEST(SceneInput, UnusableTextureFilesLeaveTheMaterialUntextured) {
    TempFolder tmp;
    const std::string garbage = tmp.path + "/garbage.png";
    std::ofstream(garbage) << "not an image";
    fs::create_directory(tmp.path + "/folder.png");
    const std::string fifo = tmp.path + "/fifo.jpg";
    ASSERT_TRUE(hostile::MakeFifo(fifo));
    const std::string paths[] = {
        tmp.path + "/missing.png",
        tmp.path + "/folder.png",                        // not a regular file
        fifo,                                            // not a regular file, and nobody writes
        garbage,                                         // not an image
        WritePng(tmp.path + "/wide.png", 16385, 1, 24),  // beyond 16384 per side
        // 366 bytes whose header claims 16384 x 16384: more pixels than any texture may have.
        hostile::WriteJpegClaiming(tmp.path + "/claims.jpg", 16384, 16384),
        hostile::WritePngClaiming(tmp.path + "/claims.png", 60000, 60000),
    };
    RaytraceImpl r;
    // Neither the upload nor the wait for the decoder may hang on the FIFO or decode the claims.
    const int64_t growth = hostile::PeakResidentGrowth([&] {
        EXPECT_TRUE(hostile::EndsWithin(std::chrono::seconds(20), {fifo}, [&] {
            for (const std::string& path : paths)
                AddMaterial(r, 0.5f, path.c_str());
            r.FinishLoading();
        }));
    });
    if (growth >= 0) {
        EXPECT_LT(growth, 64 << 20);
    }
    for (size_t i = 0; i < std::size(paths); ++i) {
        const Material& m = RenderTestSeam::SceneOf(r).materials[i];
        EXPECT_FALSE(m.hasTexture) << paths[i];
        EXPECT_TRUE(m.texture.levels.empty()) << paths[i];
        EXPECT_EQ(m.texture.path, "") << paths[i];
        EXPECT_EQ(m.opacity, 0.5f);
    }
    const size_t edge = size_t(AddMaterial(r, 1.0f, WritePng(tmp.path + "/edge.png", 16384, 1, 24).c_str()));
    r.FinishLoading();
    EXPECT_TRUE(RenderTestSeam::SceneOf(r).materials[edge].hasTexture);
}

// One decode per file and model: materials naming one file by any of its names share its pixels.
// A file of a few hundred bytes whose header claims 2048 x 2048 decodes once for its six materials,
// its missing picture named once as damage with every material that names it.
TEST(SceneInput, TexturesAreDecodedOncePerFileAndDamageIsNamedOnceWithEveryMaterial) {
    TempFolder tmp;
    const std::string png = WritePng(tmp.path + "/wall.png", 64, 32);
    fs::create_symlink(png, tmp.path + "/link.png");
    const std::string names[] = {png, tmp.path + "/link.png", tmp.path + "/./wall.png", png};
    RaytraceImpl r;
    for (const std::string& name : names)
        AddMaterial(r, 1.0f, name.c_str());
    r.FinishLoading();
    // 64 x 32, 32 x 16, ... 2 x 1 texels of 4 bytes.
    const int64_t wallBytes = 4 * (64 * 32 + 32 * 16 + 16 * 8 + 8 * 4 + 4 * 2 + 2 * 1);
    EXPECT_EQ(RenderTestSeam::Textures(r).DecodeCount(), 1);
    EXPECT_EQ(RenderTestSeam::Textures(r).DecodedBytes(), wallBytes);
    for (size_t i = 0; i < std::size(names); ++i) {
        ASSERT_TRUE(RenderTestSeam::SceneOf(r).materials[i].hasTexture) << names[i];
        EXPECT_EQ(RenderTestSeam::SceneOf(r).materials[i].texture.levels[0].pixels,
                  RenderTestSeam::SceneOf(r).materials[0].texture.levels[0].pixels);
    }

    const std::string claim = hostile::WriteJpegClaiming(tmp.path + "/claim.jpg", 2048, 2048);
    EXPECT_LT(fs::file_size(claim), 1000u);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 6; ++i)
        AddMaterial(r, 1.0f, claim.c_str());
    r.FinishLoading();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(RenderTestSeam::Textures(r).DecodeCount(), 2);
    const size_t line = log.find("claim.jpg of materials 4, 5, 6, 7, 8, 9: damaged (");
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.find("claim.jpg", line + 1), std::string::npos) << "one line for the file: " << log;
    for (size_t i = std::size(names); i < std::size(names) + 6; ++i)
        EXPECT_TRUE(RenderTestSeam::SceneOf(r).materials[i].hasTexture) << "shown as decoded";
    const TextureReport report = r.GetTextureReport();
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].materials, (std::vector<int>{4, 5, 6, 7, 8, 9}));
    EXPECT_NE(report.findings[0].text.find("damaged"), std::string::npos) << report.findings[0].text;
    EXPECT_EQ(report.summary, "") << "nothing reduced";
}

// A model's textures that do not all fit its room give back whole top levels, the largest texture
// first, until they fit: a texture is reduced, never left off, and a reduced one is the box level
// of the full picture. Its log line and the report say so.
TEST(SceneInput, TexturesThatDoNotFitTheRoomAreReducedLargestFirst) {
    TempFolder tmp;
    const std::vector<std::string> files = {WritePng(tmp.path + "/a.png", 64, 32),
                                            WritePng(tmp.path + "/b.png", 256, 256),
                                            WritePng(tmp.path + "/c.png", 4, 4)};
    const auto load = [&](TextureBudget& budget) {
        const auto cache = TextureCache::Create(budget);
        DecodePool pool(2);
        const auto loader = ImageLoader::Create(pool);
        std::vector<std::shared_ptr<TextureCache::Request>> requests;
        for (size_t i = 0; i < files.size(); ++i)
            requests.push_back(cache->Queue(files[i].c_str(), i, *loader));
        cache->Close(*loader);
        EXPECT_TRUE(loader->WaitIdle(nullptr));
        std::vector<std::shared_ptr<const LoadedTexture>> textures;
        for (const auto& request : requests)
            textures.push_back(cache->Take(*request));
        return std::make_pair(cache, textures);
    };
    TextureBudget roomy(int64_t(1) << 30);
    const auto [fullCache, full] = load(roomy);
    // What the three take at full size once decoded (records, chains), and what b gives back at
    // 128 x 128: its chains in heap blocks of 16-byte steps after an 8-byte header.
    const int64_t fullBytes = roomy.Used();
    const auto heap = [](int64_t bytes) { return (bytes + 8 + 15) / 16 * 16; };
    const int64_t saved =
        heap(TextureCache::MipChainBytes(256, 256)) - heap(TextureCache::MipChainBytes(128, 128));
    ImageFileHeader header;
    ASSERT_TRUE(ReadImageFileHeader(files[1].c_str(), ImageLimits(), header));
    const int64_t peak = TextureCache::DecodePeakBytes(header);

    // Room for all but a byte, with the largest decode's passing rows: b, the largest, gives a level.
    TextureBudget tight(fullBytes + peak - 1);
    testing::internal::CaptureStderr();
    const auto [cache, reduced] = load(tight);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reduced[0] && reduced[1] && reduced[2]) << "none left off: " << log;
    EXPECT_EQ(reduced[0]->levels[0].width, 64);
    EXPECT_EQ(reduced[2]->levels[0].width, 4);
    ASSERT_EQ(reduced[1]->levels[0].width, 128);
    EXPECT_EQ(reduced[1]->dropped, 1);
    ASSERT_EQ(reduced[1]->levels.size() + 1, full[1]->levels.size());
    for (size_t l = 0; l < reduced[1]->levels.size(); ++l) {
        const TextureLevel& a = reduced[1]->levels[l];
        const TextureLevel& b = full[1]->levels[l + 1];
        ASSERT_EQ(a.width, b.width);
        EXPECT_EQ(std::memcmp(a.pixels, b.pixels, size_t(a.rowBytes) * size_t(a.height)), 0) << "level " << l;
    }
    EXPECT_NE(log.find("b.png of material 1 is shown at 128 x 128 of its 256 x 256"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("a.png"), std::string::npos) << log;
    const TextureReport report = cache->Report();
    EXPECT_EQ(report.summary.rfind("1 of 3 textures shown at half size or less: the viewer keeps ", 0), 0u)
        << report.summary;
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].text, "shown at 128 x 128 of its 256 x 256");
    EXPECT_EQ(tight.Used(), fullBytes - saved) << "the records and the chains kept, nothing more";
}

// A texture that cannot be loaded leaves its material untextured and says so once per file, naming
// the file and every material that names it; the model still builds and is hit.
TEST(SceneInput, AnUnloadableTextureIsLoggedOncePerFileNamingFileAndMaterial) {
    TempFolder tmp;
    const std::string missing = tmp.path + "/missing.png";
    const std::string garbage = tmp.path + "/garbage.png";
    std::ofstream(garbage) << "\x89PNG\r\n\x1a\n and then nothing of a PNG";
    // A JPEG cut in the middle of its picture, told by its structure before any decode.
    const std::string whole = tmp.path + "/whole.jpg";
    {
        FIBITMAP* bitmap = FreeImage_Allocate(256, 256, 24);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                FreeImage_GetScanLine(bitmap, y)[3 * x + 1] = BYTE((x * 7) ^ (y * 13));
        ASSERT_TRUE(SaveBitmapFile(bitmap, whole.c_str()));
        FreeImage_Unload(bitmap);
    }
    const std::string truncated = tmp.path + "/truncated.jpg";
    fs::copy_file(whole, truncated);
    fs::resize_file(truncated, fs::file_size(whole) / 2);

    RaytraceImpl r;
    testing::internal::CaptureStderr();
    const int plain = AddMaterial(r);
    // Materials 1-3 name the three bad files, 4-6 the same files again, 7 a good one.
    for (const std::string* path : {&missing, &garbage, &truncated, &missing, &garbage, &truncated, &whole})
        AddMaterial(r, 1.0f, path->c_str());
    Input(r).StartMesh();
    for (int m = 1; m <= 7; ++m)
        AddQuad(r, 0.0f, m, 0.4f, 1.0f * float(m), 0.0f);
    Input(r).EndMesh();
    r.PrepareRendering();
    r.FinishLoading();
    const std::string log = testing::internal::GetCapturedStderr();

    auto lines = [&](const std::string& what) {
        int count = 0;
        std::string line;
        std::istringstream in(log);
        while (std::getline(in, line))
            count += line.find(what) != std::string::npos;
        return count;
    };
    const struct {
        const std::string& path;
        const char* materials;
    } bad[] = {{missing, "materials 1, 4"}, {garbage, "materials 2, 5"}, {truncated, "materials 3, 6"}};
    for (const auto& b : bad) {
        EXPECT_EQ(lines(b.path), 1) << log;
        EXPECT_EQ(lines(b.path + " of " + b.materials + ": "), 1) << log;
    }
    EXPECT_EQ(lines(whole), 0) << log;
    EXPECT_EQ(lines("truncated.jpg of materials 3, 6: damaged (its image data ends early); left off"), 1)
        << log;
    EXPECT_EQ(lines("garbage.png of materials 2, 5: damaged (its structure is damaged); left off"), 1) << log;

    const Scene& scene = RenderTestSeam::SceneOf(r);
    EXPECT_FALSE(scene.materials[size_t(plain)].hasTexture);
    for (int m = 1; m <= 6; ++m) {
        EXPECT_FALSE(scene.materials[size_t(m)].hasTexture) << m;
        EXPECT_EQ(scene.materials[size_t(m)].texture.path, "") << m;
        EXPECT_EQ(scene.materials[size_t(m)].diffuse[0], 1.0f) << "its colour stays";
    }
    EXPECT_TRUE(scene.materials[7].hasTexture);
    ASSERT_NE(scene.rtcScene, nullptr);
    for (int m = 1; m <= 7; ++m)
        EXPECT_EQ(HitBelow(r, 1.0f * float(m), 0.1f), 0) << "quad of material " << m;
}

// Many files decoded side by side, each with its levels made as tasks of their own, give the very
// bytes that decoding them one after another on one thread gives; and a room that holds only part
// of them reduces the same files, the same way, whatever the threads and whatever the order the
// materials named them in.
TEST(SceneInput, ParallelDecodesMatchOneThreadAndThePlanIgnoresTheOrder) {
    TempFolder tmp;
    std::vector<std::string> files;
    const int sizes[][2] = {{300, 200}, {64, 64}, {257, 129}, {128, 512}, {45, 7}, {200, 300}};
    for (size_t i = 0; i < std::size(sizes); ++i)
        files.push_back(WritePng(tmp.path + "/f" + std::to_string(i) + ".png", sizes[i][0], sizes[i][1]));
    // About half of what they take at full size.
    const int64_t room = 600'000;
    std::list<TextureBudget> budgets;  // each outlives the levels it counts
    const auto load = [&](int threads, bool reversed) {
        TextureBudget& budget = budgets.emplace_back(room);
        const auto cache = TextureCache::Create(budget);
        std::vector<std::shared_ptr<TextureCache::Request>> requests(files.size());
        {
            DecodePool pool(threads);
            const auto loader = ImageLoader::Create(pool);
            for (size_t k = 0; k < files.size(); ++k) {
                const size_t i = reversed ? files.size() - 1 - k : k;
                requests[i] = cache->Queue(files[i].c_str(), i, *loader);
            }
            cache->Close(*loader);
            EXPECT_TRUE(loader->WaitIdle(nullptr));
        }
        std::vector<std::shared_ptr<const LoadedTexture>> textures;
        for (const auto& request : requests)
            textures.push_back(cache->Take(*request));
        EXPECT_LE(budget.Used(), room);
        return textures;
    };
    testing::internal::CaptureStderr();
    const auto expected = load(1, false);
    int reduced = 0;
    for (const auto& texture : expected) {
        ASSERT_NE(texture, nullptr) << "reduced, never left off";
        reduced += texture->dropped > 0;
    }
    EXPECT_GE(reduced, 2);
    for (const bool reversed : {false, true}) {
        const auto textures = load(4, reversed);
        for (size_t i = 0; i < files.size(); ++i) {
            ASSERT_NE(textures[i], nullptr) << files[i];
            ASSERT_EQ(textures[i]->dropped, expected[i]->dropped) << files[i];
            ASSERT_EQ(textures[i]->levels.size(), expected[i]->levels.size());
            for (size_t l = 0; l < textures[i]->levels.size(); ++l) {
                const TextureLevel& a = textures[i]->levels[l];
                const TextureLevel& b = expected[i]->levels[l];
                ASSERT_EQ(a.width, b.width);
                ASSERT_EQ(a.height, b.height);
                EXPECT_EQ(std::memcmp(a.pixels, b.pixels, size_t(a.rowBytes) * size_t(a.height)), 0)
                    << files[i] << " level " << l;
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

// Every level of a texture is FreeImage's decode converted to 32 bits and then its box filter of
// that full picture, byte for byte, whatever the file's kind and bit depth (JPEG and most PNG files
// are decoded without FreeImage), and whether the sides halve evenly all the way down, part of the way (96 x 64
// ends in 3 x 2 and 1 x 1) or not at all.
TEST(SceneInput, TexturesAreFreeImagesDecodeAndMipLevelsItsBoxFilter) {
    TempFolder tmp;
    struct Case {
        int w, h, bpp;
        bool colourPalette;
        const char* name;
        int saveFlags;
    };
    const Case cases[] = {
        {512, 256, 24, false, "rgb.png", 0},
        {256, 512, 32, false, "rgba.png", 0},
        {128, 64, 8, false, "grey.png", 0},
        {64, 128, 8, true, "palette.png", 0},
        {96, 64, 24, false, "tail.png", 0},
        {200, 120, 32, false, "uneven.png", 0},
        {256, 128, 24, false, "photo.jpg", JPEG_QUALITYGOOD | JPEG_SUBSAMPLING_420},
        {75, 50, 24, false, "odd.jpg", JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_422},
        {128, 96, 24, false, "progressive.jpg", JPEG_PROGRESSIVE | JPEG_SUBSAMPLING_444},
        {64, 64, 8, false, "grey.jpg", 0},
        {100, 60, 32, false, "interlaced.png", PNG_INTERLACED},
        {64, 32, 32, false, "opaque-alpha.png", 0},
    };
    std::mt19937 noise(7);  // every value, so that averages land on halves as well
    for (const Case& c : cases) {
        const std::string path = tmp.path + "/" + c.name;
        {
            FIBITMAP* bitmap =
                FreeImage_Allocate(c.w, c.h, c.bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
            if (c.colourPalette)
                for (int i = 0; i < 256; ++i)
                    FreeImage_GetPalette(bitmap)[i] = {BYTE(noise()), BYTE(noise()), BYTE(noise()), 0};
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w * c.bpp / 8; ++x)
                    FreeImage_GetScanLine(bitmap, y)[x] =
                        c.name == std::string("opaque-alpha.png") && x % 4 == 3 ? 255 : BYTE(noise());
            ASSERT_TRUE(SaveBitmapFile(bitmap, path.c_str(), c.saveFlags)) << c.name;
            FreeImage_Unload(bitmap);
        }
        const std::shared_ptr<const LoadedTexture> texture = TextureCache::Create()->Load(path.c_str(), 0);
        ASSERT_NE(texture, nullptr) << c.name;

        FIBITMAP* loaded = LoadBitmapFile(path.c_str());
        EXPECT_EQ(texture->transparent, bool(FreeImage_IsTransparent(loaded))) << c.name;
        FIBITMAP* full = FreeImage_ConvertTo32Bits(loaded);
        FreeImage_Unload(loaded);
        for (size_t l = 0; l < texture->levels.size(); ++l) {
            const TextureLevel& level = texture->levels[l];
            FIBITMAP* expected = l == 0 ? FreeImage_Clone(full)
                                        : FreeImage_Rescale(full, level.width, level.height, FILTER_BOX);
            std::vector<uint8_t> bytes(size_t(level.width) * size_t(level.height) * 4);
            FreeImage_ConvertToRawBits(bytes.data(), expected, 4 * level.width, 32, FI_RGBA_RED_MASK,
                                       FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
            FreeImage_Unload(expected);
            ASSERT_EQ(level.rowBytes, 4 * level.width);
            EXPECT_EQ(std::memcmp(level.pixels, bytes.data(), bytes.size()), 0)
                << c.name << " level " << l << " (" << level.width << " x " << level.height << ")";
        }
        FreeImage_Unload(full);
    }
}

TEST(SceneInput, TheSceneBuildWaitsForQueuedTextures) {
    // The upload call only queues the file; the scene build waits for it, so that the mesh arrays
    // see the texture's size.
    TempFolder tmp;
    const std::string texture = WritePng(tmp.path + "/t.png", 4, 4);
    RaytraceImpl r;
    const int index = AddMaterial(r, 1.0f, texture.c_str());
    Input(r).StartMesh();
    const ModelVertex v[3] = {Vertex(0, 0, 0, 0, 0), Vertex(1, 0, 0, 1, 0), Vertex(0, 1, 0, 0, 1)};
    const ModelFace f = {{0, 1, 2}, index | (index << 16)};
    Input(r).AppendFaces(3, v, 1, &f);
    Input(r).EndMesh();
    r.PrepareRendering();
    r.FinishLoading();
    ASSERT_NE(RenderTestSeam::SceneOf(r).rtcScene, nullptr);
    EXPECT_TRUE(RenderTestSeam::SceneOf(r).materials[size_t(index)].hasTexture);
    ASSERT_EQ(RenderTestSeam::SceneOf(r).materials[size_t(index)].texture.levels.size(), 3u);
    // The scene was built with the texture's size: u runs over 4 texels along the unit edge.
    EXPECT_FLOAT_EQ(MeshAt(r, 0).texelDensity.at(0), 4.0f);
}

TEST(SceneInput, FacesCountFromTheFirstVertexOfTheirCall) {
    RaytraceImpl r;
    Input(r).StartMesh();
    const ModelVertex v[3] = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    const ModelFace f = {{0, 1, 2}, 0x00030002};
    Input(r).AppendFaces(3, v, 1, &f);
    Input(r).AppendFaces(3, v, 1, &f);
    Input(r).EndMesh();
    const Mesh& m = MeshAt(r, 0);
    EXPECT_EQ(m.vertices.size(), 60u);
    EXPECT_EQ(m.rawIndices, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(m.rawMaterials, (std::vector<int>{0x00030002, 0x00030002}));
}

TEST(SceneInput, OnlyTinyPositionComponentsSnapToZero) {
    RaytraceImpl r;
    Input(r).StartMesh();
    ModelVertex v[3] = {Vertex(5e-11f, -1e-10f, 2e-10f), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    v[0].normal[0] = 5e-11f;
    const ModelFace f = {{0, 1, 2}, 0};
    Input(r).AppendFaces(3, v, 1, &f);
    const auto& raw = MeshAt(r, 0).vertices;
    EXPECT_EQ(raw[0], 0.0f);
    EXPECT_EQ(raw[1], 0.0f);
    EXPECT_EQ(raw[2], 2e-10f);
    EXPECT_EQ(raw[3], 5e-11f);  // beside z = 1: the unit normal keeps it
}

TEST(SceneInput, HostileUploadsChangeNothingOrAreRepaired) {
    RaytraceImpl r;
    AddMaterial(r);
    const ModelVertex v[3] = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    const ModelFace good = {{0, 1, 2}, 0};
    Input(r).AppendFaces(3, v, 1, &good);  // no mesh yet: dropped
    Input(r).StartMesh();
    const ModelFace bad[] = {{{0, 1, 3}, 0}, {{-1, 1, 2}, 0}, {{0, 1, INT32_MAX}, 0}, {{2, 1, 0}, 0}};
    Input(r).AppendFaces(3, v, 4, bad);
    Input(r).AppendFaces(-3, v, 1, &good);
    Input(r).AppendFaces(3, v, -1, &good);
    Input(r).AppendFaces(3, nullptr, 1, &good);
    Input(r).AppendFaces(3, v, 1, nullptr);
    Input(r).AppendFaces(300000000, v, 1, &good);  // more vertices than a mesh can count: nothing is read
    Input(r).AppendFaces(3, v, INT32_MAX, &good);
    Mesh& m = MeshAt(r, 0);
    EXPECT_EQ(m.vertices.size(), 30u);
    EXPECT_EQ(m.rawIndices, (std::vector<int>{2, 1, 0}));  // only the valid face of the second call

    // A vertex without a finite position takes its faces with it; broken normals and texture
    // coordinates are repaired.
    ModelVertex w[4] = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0), Vertex(kNaN, 0, 0)};
    w[0].normal[2] = kNaN;
    w[1].normal[2] = 0.0f;
    w[2].frontUV[0] = INFINITY;
    const ModelFace faces[2] = {{{0, 1, 2}, 0}, {{0, 1, 3}, 0}};
    Input(r).AppendFaces(4, w, 2, faces);
    Input(r).EndMesh();
    EXPECT_EQ(m.rawIndices.size(), 6u);
    r.SetImageSize(8, 8, 0);
    r.PrepareRendering();
    r.FinishLoading();
    EXPECT_EQ(m.triangleCount, 2);
    for (float x : m.vertices)
        EXPECT_TRUE(std::isfinite(x));
    // Vertices 3 and 4 had no usable normal: they take their face's normal, +z.
    EXPECT_FLOAT_EQ(m.Normals().Vector(3).z, 1.0f);
    EXPECT_FLOAT_EQ(m.Normals().Vector(4).z, 1.0f);
    EXPECT_EQ(m.Texcoords(0).Coord(5).u, 0.0f);
    for (float d : m.texelDensity)
        EXPECT_TRUE(std::isfinite(d));
}

TEST(SceneInput, BillboardsStoreTheirHorizontalDirection) {
    RaytraceImpl r;
    Input(r).StartBillboard();
    Input(r).EndBillboard({1, 2, 3}, {3, 4, 7});
    Input(r).StartBillboard();
    Input(r).EndBillboard({0, 0, 0}, {0, 0, 5});  // no horizontal part
    Input(r).StartMesh();
    Input(r).EndBillboard({9, 9, 9}, {1, 0, 0});  // only ends the static mesh
    auto* b = dynamic_cast<Billboard*>(RenderTestSeam::SceneOf(r).meshes[0].get());
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->direction.x, 0.6f);
    EXPECT_FLOAT_EQ(b->direction.y, 0.8f);
    EXPECT_EQ(b->direction.z, 0.0f);
    EXPECT_EQ(b->origin, (Vec3{1, 2, 3}));
    auto* flat = dynamic_cast<Billboard*>(RenderTestSeam::SceneOf(r).meshes[1].get());
    EXPECT_EQ(flat->direction, (Vec3{0, 0, 0}));
    EXPECT_TRUE(RenderTestSeam::SceneOf(r).meshes[2]->IsStatic());
    EXPECT_EQ(RenderTestSeam::SceneOf(r).currentMesh, nullptr);
}

TEST(SceneInput, InputAfterPreparingIsIgnored) {
    RaytraceImpl r;
    AddQuadMesh(r, 0.0f, AddMaterial(r));
    r.PrepareRendering();
    r.FinishLoading();
    const size_t lights = RenderTestSeam::SceneOf(r).lights.size();
    EXPECT_EQ(AddMaterial(r), -1);
    Input(r).StartMesh();
    AddQuad(r, 1.0f, 0);
    Input(r).AppendOmniLight({1, 1, 1}, {0, 0, 1});
    const float tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    Input(r).AppendLEMLight({1, 1, 1}, 1, tri);
    EXPECT_EQ(RenderTestSeam::SceneOf(r).materials.size(), 1u);
    EXPECT_EQ(RenderTestSeam::SceneOf(r).meshes.size(), 1u);
    EXPECT_EQ(RenderTestSeam::SceneOf(r).lights.size(), lights);
    EXPECT_TRUE(RenderTestSeam::SceneOf(r).lemLights.empty());
}

TEST(SceneInput, LightsAreRecordedAsUploaded) {
    RaytraceImpl r;
    ASSERT_EQ(RenderTestSeam::SceneOf(r).lights.size(), 1u);  // the sun's placeholder comes first
    EXPECT_EQ(RenderTestSeam::SceneOf(r).lights[0].type, LightTypeDirectional);
    Input(r).AppendOmniLight({1, 2, 3}, {4, 5, 6});
    Input(r).AppendSpotLight({1, 1, 1}, {0, 0, 0}, {0, 0, -2}, 0.5f, 1.0f);
    const float tris[18] = {0, 0, 0, 2, 0, 0, 0, 2, 0, /* degenerate: */ 1, 1, 1, 1, 1, 1, 2, 2, 2};
    Input(r).AppendLEMLight({1, 1, 1}, 2, tris);
    Input(r).AppendLEMLight({1, 1, 1}, -4, tris);
    Input(r).AppendLEMLight({1, 1, 1}, 1, nullptr);
    Input(r).AppendLEMLight({1, 1, 1}, INT32_MAX, tris);  // would overflow the point count: nothing is read
    EXPECT_EQ(RenderTestSeam::SceneOf(r).lights[1].position[2], 6.0f);
    EXPECT_EQ(RenderTestSeam::SceneOf(r).lights[2].direction[2], -2.0f);  // not normalised
    EXPECT_FLOAT_EQ(RenderTestSeam::SceneOf(r).lights[2].cosOuter, std::cos(1.0f));
    ASSERT_EQ(RenderTestSeam::SceneOf(r).lemLights.size(), 1u);
    const LEMLight& lem = RenderTestSeam::SceneOf(r).lemLights[0];
    EXPECT_EQ(lem.vertices.size(), 18u);
    EXPECT_EQ(lem.normals, (std::vector<float>{0, 0, 1, 0, 0, 0}));
}

TEST(MeshArrays, BuildTurnsUploadsIntoRenderArrays) {
    TempFolder tmp;
    RaytraceImpl r;
    const std::string texture = WritePng(tmp.path + "/t.png", 256, 128);
    const int textured =
        Input(r).AppendMaterial(MaterialInfo{Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{0, 0, 0}, 1.0f, 0.0f, 0.0f, 0,
                                             1.0f, 0, 1.0f, 0.5f /* bump-mapped */},
                                true, texture.c_str());
    const int plain = AddMaterial(r);
    Input(r).StartMesh();
    // Corner 1 two units from corner 0, front texture coordinates differing by (0.5, 0).
    ModelVertex v[4] = {Vertex(-3, -1, -2, 0, 0), Vertex(-1, -1, -2, 0.5f, 0), Vertex(-1, -3, -5, 0.5f, 1),
                        Vertex(-1, -1, -2, 0.5f, 0)};
    for (ModelVertex& x : v)
        x.backUV[0] = x.backUV[1] = 0.25f;  // all equal: no tangent frame on the back
    const ModelFace f[2] = {{{0, 1, 2}, textured | (plain << 16)}, {{1, 3, 2}, textured}};
    Input(r).AppendFaces(4, v, 2, f);
    Input(r).EndMesh();
    r.PrepareRendering();
    r.FinishLoading();

    EXPECT_EQ(RenderTestSeam::SceneOf(r).boundsMax, (Vec3{-1, -1, -2}));  // a model at negative coordinates
    EXPECT_EQ(RenderTestSeam::SceneOf(r).boundsMin, (Vec3{-3, -3, -5}));
    const Mesh& m = MeshAt(r, 0);
    EXPECT_EQ(m.vertexCount, 4);
    EXPECT_EQ(m.Positions().count, 4u);
    EXPECT_EQ(m.Normals().count, 4u);
    EXPECT_EQ(m.Texcoords(1).count, 4u);
    EXPECT_TRUE(m.rawIndices.empty() && m.rawMaterials.empty());
    EXPECT_EQ(RenderTestSeam::SceneOf(r).triangleCount, 2);
    EXPECT_FLOAT_EQ(m.texelDensity[0], 64.0f);  // sqrt((256 * 0.5)^2) / 2
    EXPECT_FLOAT_EQ(m.texelDensity[1], 1.0f);   // back side untextured
    // The second triangle's first edge has no length: its density comes from another edge.
    EXPECT_TRUE(std::isfinite(m.texelDensity[2]));
    EXPECT_GT(m.texelDensity[2], 0.0f);
    for (int i = 6; i < 12; ++i)
        EXPECT_EQ(m.tangentFrames[size_t(i)], 0.0f);  // back side: equal coordinates
    // Front u grows along +x (corner 0 to 1).
    ASSERT_EQ(m.tangentFrames.size(), 24u);
    EXPECT_FLOAT_EQ(m.tangentFrames[0], 1.0f);
}

TEST(MeshArrays, OnlyBumpMappedMeshesKeepTangentFramesAndOnlyTexturedOnesTexelDensities) {
    RaytraceImpl r;
    AddQuadMesh(r, 0.0f, AddMaterial(r));
    r.PrepareRendering();
    r.FinishLoading();
    EXPECT_TRUE(MeshAt(r, 0).tangentFrames.empty());
    EXPECT_TRUE(MeshAt(r, 0).texelDensity.empty());
}

TEST(MeshArrays, OnlyMeshesWhoseFrontMaterialsTransmitGetTheOcclusionFilter) {
    RaytraceImpl r;
    const int opaque = AddMaterial(r), half = AddMaterial(r, 0.5f), alpha = AddMaterial(r);
    RenderTestSeam::SceneOf(r).materials[size_t(alpha)].hasTexture =
        true;  // a texture with alpha, opaque otherwise
    RenderTestSeam::SceneOf(r).materials[size_t(alpha)].texture.transparent = true;
    struct Case {
        const char* what;
        int faces;  // the last face takes `last`, the others opaque
        int32_t last;
        bool transmits;
    };
    const Case cases[] = {
        {"opaque", 2, opaque | (opaque << 16), false},
        {"half-transparent front", 2, half | (opaque << 16), true},
        {"half-transparent back only", 2, opaque | (half << 16), false},
        {"front texture with alpha", 2, alpha | (alpha << 16), true},
        // Far beyond one build range: the one transmitting face is found wherever it is built.
        {"one face of many", 40000, half | (half << 16), true},
        {"many opaque faces", 40000, opaque | (opaque << 16), false},
    };
    for (const Case& c : cases) {
        Input(r).StartMesh();
        const ModelVertex v[3] = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
        std::vector<ModelFace> f(size_t(c.faces), ModelFace{{0, 1, 2}, opaque | (opaque << 16)});
        f.back().material = c.last;
        Input(r).AppendFaces(3, v, c.faces, f.data());
        Input(r).EndMesh();
    }
    r.PrepareRendering();
    r.FinishLoading();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(MeshAt(r, i).transmitsLight, cases[i].transmits) << cases[i].what;
}

TEST(MeshArrays, UnknownMaterialIndicesGetTheDefaultMaterial) {
    RaytraceImpl r;
    const int only = AddMaterial(r, 0.25f);
    Input(r).StartMesh();
    const ModelVertex v[3] = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    const ModelFace f[2] = {{{0, 1, 2}, only | (7 << 16)}, {{0, 1, 2}, 0xFFFF}};
    Input(r).AppendFaces(3, v, 2, f);
    Input(r).EndMesh();
    r.PrepareRendering();
    r.FinishLoading();
    ASSERT_EQ(RenderTestSeam::SceneOf(r).materials.size(), 2u);
    const Material& fallback = RenderTestSeam::SceneOf(r).materials[1];
    EXPECT_EQ(fallback.opacity, 1.0f);
    EXPECT_GT(fallback.diffuseFactor, 0.0f);
    EXPECT_EQ(MeshAt(r, 0).triangleMaterials, (RenderArray<int>{only | (1 << 16), 1}));
}

// A flat grid of w x h quads at z = 0 (several build ranges when large), corner (i, j) at (i, j)
// with u = i / w, v = j / h on both sides; every seventh vertex comes without a normal, as the
// upload leaves it. The faces take the given material words in turn.
template <class M>
std::shared_ptr<M> GridMesh(int w, int h, const std::vector<int>& words) {
    auto mesh = std::make_shared<M>();
    for (int j = 0; j <= h; ++j)
        for (int i = 0; i <= w; ++i) {
            const float u = float(i) / float(w), v = float(j) / float(h);
            const bool missing = (j * (w + 1) + i) % 7 == 3;
            const float f[10] = {float(i), float(j), 0, 0, 0, missing ? 0.0f : 1.0f, u, v, u, v};
            mesh->vertices.insert(mesh->vertices.end(), f, f + 10);
        }
    mesh->missingNormals = true;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const int a = j * (w + 1) + i, b = a + 1, c = b + w + 1, d = a + w + 1;
            mesh->rawIndices.insert(mesh->rawIndices.end(), {a, b, c, a, c, d});
            for (int k = 0; k < 2; ++k)
                mesh->rawMaterials.push_back(words[mesh->rawMaterials.size() % words.size()]);
        }
    return mesh;
}

template <class A, class B>
bool SameEntries(const A& a, const B& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}

TEST(MeshArrays, TheBuildOnAllWorkersMatchesTheBuildOnOneThread) {
    RaytraceImpl r;
    WorkerPool pool(4);
    const int plain = 0, textured = 1, unknown = 9 | (9 << 16);
    Scene scenes[2];
    for (Scene& s : scenes) {
        s.materials.push_back(Material::Default());
        Material bumpy = Material::Default();
        bumpy.hasTexture = true;
        bumpy.bumpStrength = 1.0f;
        bumpy.texture.levels.resize(1);
        bumpy.texture.levels[0].width = 64;
        bumpy.texture.levels[0].height = 32;
        s.materials.push_back(bumpy);
        // 24,321 vertices and 48,000 triangles: three triangle ranges.
        s.meshes.push_back(GridMesh<StaticMesh>(200, 120, {plain | (textured << 16), textured, unknown}));
        s.meshes.push_back(GridMesh<StaticMesh>(3, 2, {plain}));
        auto billboard = GridMesh<Billboard>(2, 2, {unknown});
        billboard->direction = {1, 0, 0};
        s.meshes.push_back(billboard);
    }
    scenes[0].Build(&r);
    scenes[1].Build(&r, &pool);

    for (Scene& s : scenes) {
        ASSERT_EQ(s.materials.size(), 3u) << "the default material, appended once";
        EXPECT_EQ(s.triangleCount, 48000 + 12 + 8);
        const Mesh& grid = *s.meshes[0];
        // Vertex 20,002 (column 103 of row 99) has no normal: it takes the grid's.
        const int missing = 20002;
        ASSERT_EQ(missing % 7, 3);
        EXPECT_EQ(grid.Normals().Vector(missing).z, 1.0f);
        EXPECT_EQ(grid.Positions().Vector(missing).x, float(missing % 201));
        EXPECT_EQ(grid.Positions().Vector(missing).y, float(missing / 201));
        EXPECT_EQ(grid.Texcoords(1).Coord(missing).u, float(missing % 201) / 200.0f);
        EXPECT_FALSE(grid.missingNormals);
        // Triangle 40,002 (in the third range) takes the first word, 40,001 the last.
        EXPECT_EQ(grid.triangleMaterials[40002], plain | (textured << 16));
        EXPECT_EQ(grid.triangleMaterials[40001], 2 | (2 << 16)) << "unknown: the default material";
        // Front untextured: 1. Back textured: its first edge runs one unit along x while u grows by
        // 1/200, so 64 texels / 200 per unit.
        EXPECT_EQ(grid.texelDensity[2 * 40002], 1.0f);
        EXPECT_FLOAT_EQ(grid.texelDensity[2 * 40002 + 1], 64.0f / 200.0f);
        ASSERT_EQ(grid.tangentFrames.size(), 12u * 48000);
        EXPECT_FLOAT_EQ(grid.tangentFrames[12 * 40002], 1.0f) << "u grows along +x";
        EXPECT_TRUE(s.meshes[1]->tangentFrames.empty());
        const auto& billboard = static_cast<const Billboard&>(*s.meshes[2]);
        ASSERT_EQ(billboard.turnedPositions.size(), 9u);
        ASSERT_EQ(billboard.turnedNormals.size(), 9u);
        for (size_t v = 0; v < 9; ++v) {
            const Vec3A &p = billboard.turnedPositions[v], &n = billboard.turnedNormals[v];
            EXPECT_EQ((Vec3{p.x, p.y, p.z}), billboard.Mesh::Positions().Vector(v)) << v;
            EXPECT_EQ((Vec3{n.x, n.y, n.z}), billboard.Mesh::Normals().Vector(v)) << v;
        }
        for (const auto& mesh : s.meshes)
            EXPECT_TRUE(mesh->rawIndices.empty() && mesh->rawMaterials.empty());
    }
    for (size_t m = 0; m < 3; ++m) {
        const Mesh& a = *scenes[0].meshes[m];
        const Mesh& b = *scenes[1].meshes[m];
        EXPECT_TRUE(SameEntries(a.vertices, b.vertices)) << m;
        EXPECT_TRUE(SameEntries(a.indices, b.indices)) << m;
        EXPECT_TRUE(SameEntries(a.triangleMaterials, b.triangleMaterials)) << m;
        EXPECT_TRUE(SameEntries(a.texelDensity, b.texelDensity)) << m;
        EXPECT_TRUE(SameEntries(a.tangentFrames, b.tangentFrames)) << m;
        EXPECT_EQ(a.geomID, int(m));
        EXPECT_EQ(b.geomID, int(m));
    }
}

TEST(MeshArrays, MissingNormalsAreTheSameForAnySplitOfTheVertices) {
    // A bumpy grid, so that a vertex's face normals differ and their sum depends on the order
    // of the additions; every seventh vertex comes without a normal.
    auto bumpy = [] {
        auto mesh = GridMesh<StaticMesh>(60, 40, {0});
        for (size_t v = 0; v < mesh->vertices.size() / Mesh::kVertexFloats; ++v)
            mesh->vertices[v * Mesh::kVertexFloats + 2] = float((v * 7919) % 13) * 0.37f;
        return mesh;
    };
    auto whole = bumpy(), split = bumpy();
    ASSERT_TRUE(whole->BeginArrays());
    ASSERT_TRUE(split->BeginArrays());
    const int n = whole->vertexCount;
    whole->FinishNormals(0, n);
    // Uneven ranges, last first: each keeps the corners in it of every face.
    for (const auto& [first, end] :
         {std::pair{n / 2 + 17, n}, std::pair{n / 3, n / 2 + 17}, std::pair{0, n / 3}})
        split->FinishNormals(first, end);
    EXPECT_TRUE(SameEntries(whole->vertices, split->vertices));
    const Vec3 filled = whole->Normals().Vector(3);
    EXPECT_NEAR(Length(filled), 1.0f, 1e-6f);
    EXPECT_NE(filled.z, 1.0f) << "a tilted face's normal";
}

TEST(RayScene, GeometryIdsAreMeshIndices) {
    RaytraceImpl r;
    const int m = AddMaterial(r);
    AddQuadMesh(r, 0.0f, m, 1.0f, 0.0f, 0.0f);
    Input(r).StartMesh();  // an empty mesh keeps its place in the numbering
    Input(r).EndMesh();
    AddQuadMesh(r, 0.0f, m, 1.0f, 5.0f, 0.0f);
    Input(r).StartBillboard();
    AddQuad(r, 0.0f, m, 1.0f, 10.0f, 0.0f);
    Input(r).EndBillboard({10, 0, 0}, {1, 0, 0});
    EXPECT_EQ(HitBelow(r, 0, 0), -1);  // no scene yet: everything misses
    r.PrepareRendering();
    r.FinishLoading();
    EXPECT_EQ(HitBelow(r, 0, 0), 0);
    EXPECT_EQ(HitBelow(r, 5, 0), 2);
    EXPECT_EQ(HitBelow(r, 10, 0.5f), 3);
    float t = 0;
    EXPECT_EQ(HitBelow(r, 20, 0, &t), -1);
    EXPECT_EQ(t, std::numeric_limits<float>::infinity());
    EXPECT_EQ(MeshAt(r, 1).geomID, -1);
    EXPECT_EQ(MeshAt(r, 3).geomID, 3);

    // A tile query reports the hit point with its bias in front of the surface.
    float dx[64], dy[64] = {}, dz[64], tt[64], hx[64], hy[64], hz[64], u[64], v[64];
    int lanes[64], prim[64];
    std::fill(std::begin(lanes), std::end(lanes), -1);
    std::fill(std::begin(dx), std::end(dx), 0.0f);
    std::fill(std::begin(dz), std::end(dz), -1.0f);
    lanes[0] = 0;
    lanes[1] = 0;
    dx[1] = 2.0f;  // towards (20, 0, 0): a miss
    RenderTestSeam::IntersectTileFromPoint(r, {0, 0, 10}, dx, dy, dz, tt, hx, hy, hz, u, v, -0.1f, lanes,
                                           prim);
    EXPECT_EQ(lanes[0], 0);
    EXPECT_FLOAT_EQ(tt[0], 10.0f);
    EXPECT_NEAR(hz[0], 0.1f, 1e-6f);
    EXPECT_EQ(lanes[1], -1);
    EXPECT_EQ(lanes[2], -1);
}

TEST(RayScene, ShadowRaysPassPartlyTransparentLayers) {
    struct Case {
        std::vector<float> opacities;
        float expected;  // -1: occluded
    };
    const Case cases[] = {
        {{0.5f}, 0.5f},
        {{0.5f, 0.5f}, 0.25f},
        {{0.995f}, -1.0f},  // 0.005 gets through: too little
        {{1.0f}, -1.0f},
        {{0.0f}, 1.0f},
        {{0.0f, 0.0f, 0.0f, 0.0f}, 1.0f},
        {std::vector<float>(6, 0.5f), 1.0f / 64.0f},
        {std::vector<float>(7, 0.5f), -1.0f},  // 1/128 is below 0.01
        {{}, 1.0f},
    };
    for (const Case& c : cases) {
        RaytraceImpl r;
        for (size_t i = 0; i < c.opacities.size(); ++i)
            AddQuadMesh(r, float(i), AddMaterial(r, c.opacities[i]));
        r.PrepareRendering();
        r.FinishLoading();
        const float got = ShadowTransmission(r);
        if (c.expected < 0.0f)
            EXPECT_EQ(got, -1.0f) << c.opacities.size();
        else
            EXPECT_NEAR(got, c.expected, 1e-6f) << c.opacities.size();
    }
}

TEST(RayScene, ShadowRayThroughASharedEdgeIsAttenuatedOnce) {
    // The quads' two triangles meet on the diagonal x = y; the ray crosses each sheet there.
    RaytraceImpl r;
    AddQuadMesh(r, 0.0f, AddMaterial(r, 0.5f));
    AddQuadMesh(r, 1.0f, AddMaterial(r, 0.5f));
    r.PrepareRendering();
    r.FinishLoading();
    float x[64] = {}, y[64] = {}, z[64] = {}, red[64], green[64], blue[64];
    std::fill(std::begin(red), std::end(red), 1.0f);
    std::fill(std::begin(green), std::end(green), 1.0f);
    std::fill(std::begin(blue), std::end(blue), 1.0f);
    std::fill(std::begin(z), std::end(z), -20.0f);
    for (int i = 0; i < 8; ++i) {
        const float p = -0.7f + 0.2f * float(i);
        int lanes[64];
        std::fill(std::begin(lanes), std::end(lanes), -1);
        lanes[i] = 0;
        RenderTestSeam::OccludedTileFromPoint(r, {p, p, 10}, x, y, z, lanes, red, green, blue);
        ASSERT_GE(lanes[i], 0) << p;
        EXPECT_NEAR(red[i], 0.25f, 1e-6f) << "point " << p << " on the diagonal";
    }
}

TEST(RayScene, TransparentTexelsLetShadowRaysThrough) {
    TempFolder tmp;
    // Fully transparent texels on an opaque material.
    FIBITMAP* bitmap = FreeImage_Allocate(4, 4, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    for (int y = 0; y < 4; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < 4; ++x)
            row[x * 4 + FI_RGBA_ALPHA] = 0;
    }
    const std::string path = tmp.path + "/clear.png";
    ASSERT_TRUE(SaveBitmapFile(bitmap, path.c_str()));
    FreeImage_Unload(bitmap);

    RaytraceImpl r;
    r.SetImageSize(16, 16, 0);
    AddQuadMesh(r, 0.0f, AddMaterial(r, 1.0f, path.c_str()));
    r.PrepareRendering();
    r.FinishLoading();
    ASSERT_TRUE(RenderTestSeam::SceneOf(r).materials[0].texture.transparent);
    EXPECT_NEAR(ShadowTransmission(r), 1.0f, 1e-6f);
}

TEST(RayScene, BillboardsTurnTowardTheCamera) {
    RaytraceImpl r;
    const int m = AddMaterial(r);
    Input(r).StartBillboard();
    // A vertical sheet in the y-z plane at x = 2 facing +x, pivot at the origin.
    ModelVertex v[4] = {Vertex(2, -1, 0), Vertex(2, 1, 0), Vertex(2, 1, 2), Vertex(2, -1, 2)};
    for (ModelVertex& x : v)
        x.normal[0] = 1.0f, x.normal[2] = 0.0f;
    const ModelFace f[2] = {{{0, 1, 2}, m}, {{0, 2, 3}, m}};
    Input(r).AppendFaces(4, v, 2, f);
    Input(r).EndBillboard({0, 0, 0}, {1, 0, 0});
    r.PrepareRendering();
    r.FinishLoading();
    auto& b = dynamic_cast<Billboard&>(MeshAt(r, 0));

    auto hitsAlong = [&](Vec3 origin, Vec3 direction) {
        float t;
        Vec3 p;
        unsigned g = 0;
        int prim;
        return r.CastRay(origin, direction, t, p, g, prim) ? int(g) : -1;
    };
    EXPECT_EQ(hitsAlong({5, 0, 1}, {-1, 0, 0}), 0);

    // A camera looking along -y: the sheet turns by 90 degrees to face +y, now across the y axis.
    RenderTestSeam::SceneOf(r).dirty = true;
    RenderTestSeam::SceneOf(r).Update({0, -1, 0});
    EXPECT_NEAR(b.turnedPositions[0].x, 1.0f, 1e-5f);
    EXPECT_NEAR(b.turnedPositions[0].y, 2.0f, 1e-5f);
    EXPECT_NEAR(b.turnedNormals[0].y, 1.0f, 1e-5f) << "normals turn too";
    EXPECT_EQ(hitsAlong({5, 0, 1}, {-1, 0, 0}), -1);
    EXPECT_EQ(hitsAlong({0, 5, 1}, {0, -1, 0}), 0);
    EXPECT_EQ(b.vertices[0], 2.0f) << "the uploaded positions stay";

    // The same heading seen from above changes nothing, so the geometry is neither turned nor
    // committed again.
    EXPECT_FALSE(b.Update(RenderTestSeam::SceneOf(r).rtcScene, {0, -1, -1}));
    EXPECT_TRUE(b.Update(RenderTestSeam::SceneOf(r).rtcScene, {0.1f, -1, 0}));
    EXPECT_TRUE(b.Update(RenderTestSeam::SceneOf(r).rtcScene, {0, -1, 0}));

    // Looking straight down keeps the last turn; the opposite direction is a half turn about z.
    RenderTestSeam::SceneOf(r).dirty = true;
    RenderTestSeam::SceneOf(r).Update({0, 0, -1});
    EXPECT_NEAR(b.turnedPositions[0].y, 2.0f, 1e-5f);
    RenderTestSeam::SceneOf(r).dirty = true;
    RenderTestSeam::SceneOf(r).Update({1, 0, 0});
    EXPECT_NEAR(b.turnedPositions[0].x, -2.0f, 1e-5f);
    EXPECT_NEAR(b.turnedPositions[2].z, 2.0f, 1e-5f) << "stays upright";
    EXPECT_EQ(hitsAlong({-5, 0, 1}, {1, 0, 0}), 0);
}

TEST(RayScene, ScenesBuildEmptyAndRebuildAfterClear) {
    RaytraceImpl r;
    r.PrepareRendering();
    r.FinishLoading();
    EXPECT_NE(RenderTestSeam::SceneOf(r).rtcScene, nullptr);
    EXPECT_EQ(RenderTestSeam::SceneOf(r).triangleCount, 0);
    EXPECT_EQ(HitBelow(r, 0, 0), -1);

    Scene s;
    for (int round = 0; round < 2; ++round) {
        auto mesh = std::make_shared<StaticMesh>();
        const ModelVertex v[3] = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
        for (const ModelVertex& x : v)
            mesh->vertices.insert(mesh->vertices.end(), &x.position[0], &x.position[0] + 10);
        mesh->rawIndices = {0, 1, 2};
        mesh->rawMaterials = {0};
        s.meshes.push_back(mesh);
        s.Build(&r);
        EXPECT_EQ(s.triangleCount, 1);
        EXPECT_EQ(mesh->geomID, 0);
        s.Clear();
        EXPECT_EQ(s.rtcScene, nullptr);
        EXPECT_TRUE(s.meshes.empty());
        EXPECT_EQ(mesh->geomID, -1) << "a mesh that outlives the scene has let go of its geometry";
        EXPECT_EQ(mesh->Positions().count, 0u);
        EXPECT_EQ(mesh->triangleCount, 0) << "and counts nothing that it no longer holds";
    }
}

}  // namespace
