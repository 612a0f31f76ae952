// What a texture's decode holds and when it lets go: a decode that stops between rows and scans,
// the process's texture budget with what decodes hold on the way, and a renderer that costs no
// thread until its model comes and goes without waiting for a decode.

#include "CoreTestScenes.h"
#include "RenderTestSeam.h"
#include "base/BitmapFile.h"
#include "base/ImageFileHeader.h"
#include "../support/HostileFiles.h"
#include "render/ImageLoader.h"
#include "render/JpegTexture.h"
#include "render/PngTexture.h"
#include "render/TextureBudget.h"
#include "render/TextureCache.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace coretest;
namespace fs = std::filesystem;

namespace {

struct TempFolder {
    std::string path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "lr-decode-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A picture with detail everywhere, saved with flags.
std::string Saved(const std::string& path, int width, int height, int flags) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3 * width; ++x)
            FreeImage_GetScanLine(bitmap, y)[x] = BYTE((x * 31) ^ (y * 17));
    const bool saved = SaveBitmapFile(bitmap, path.c_str(), flags);
    FreeImage_Unload(bitmap);
    EXPECT_TRUE(saved) << path;
    return path;
}

std::vector<TextureLevel> Chain(int width, int height) {
    std::vector<TextureLevel> levels;
    for (int w = width, h = height;; w /= 2, h /= 2) {
        levels.push_back(TextureLevel::Allocate(w, h, 4));
        if (w <= 1 || h <= 1)
            return levels;
    }
}

DirectDecode Decode(const std::string& path, int width, int height, const std::atomic<bool>& stop,
                    int maxScans, const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                    std::string& messages) {
    FILE* file = OpenRegularFile(path.c_str());
    std::vector<TextureLevel> levels;
    bool transparent = false;
    DirectDecode result =
        DecodeJpegTexture(file, width, height, 0, allocate, levels, messages, stop, maxScans);
    if (result == DirectDecode::NotHandled)
        result = DecodePngTexture(file, width, height, 0, allocate, levels, transparent, messages, stop);
    std::fclose(file);
    EXPECT_EQ(levels.empty(), result != DirectDecode::Decoded && result != DirectDecode::DecodedDamaged)
        << path;
    return result;
}

int ProcessThreads() {
    return int(hostile::StatusBytes("Threads") / 1024);
}

}  // namespace

// A decode told to stop stops: between the rows it puts out, and between the rows of blocks of
// each scan it reads (a progressive JPEG reads them all before the first row comes out).
TEST(TextureDecode, AStopEndsTheDecodeBetweenRowsAndScans) {
    TempFolder tmp;
    const struct {
        std::string path;
    } cases[] = {
        {Saved(tmp.path + "/baseline.jpg", 96, 64, JPEG_QUALITYGOOD)},
        {Saved(tmp.path + "/progressive.jpg", 96, 64, JPEG_QUALITYGOOD | JPEG_PROGRESSIVE)},
        {Saved(tmp.path + "/plain.png", 96, 64, 0)},
        {Saved(tmp.path + "/interlaced.png", 96, 64, PNG_INTERLACED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string messages;
        std::atomic<bool> stop{false};
        EXPECT_EQ(Decode(c.path, 96, 64, stop, 100, Chain, messages), DirectDecode::Decoded);
        // The flag turns as the levels are made: after the header, before any pixel.
        const auto stopping = [&](int w, int h) {
            stop = true;
            return Chain(w, h);
        };
        stop = false;
        EXPECT_EQ(Decode(c.path, 96, 64, stop, 100, stopping, messages), DirectDecode::Stopped);
    }
}

// A JPEG whose decoder meets more scans than its structure was judged by is not the file that was
// judged: it is refused before it costs more.
TEST(TextureDecode, MoreScansThanJudgedAreRefused) {
    TempFolder tmp;
    const std::string path = tmp.path + "/repeated.jpg";
    FIBITMAP* picture = FreeImage_Allocate(96, 64, 24);
    hostile::WriteBytes(path, hostile::JpegWithRepeatedScan(picture, path, 20));
    FreeImage_Unload(picture);
    ImageFileHeader header;
    ASSERT_TRUE(ReadImageFileHeader(path.c_str(), ImageLimits(), header));
    const int scans = header.jpeg.scans;
    std::string messages;
    const std::atomic<bool> stop{false};
    // A refinement scan read again is a progression that libjpeg warns of: shown, and named.
    EXPECT_EQ(Decode(path, 96, 64, stop, scans, Chain, messages), DirectDecode::DecodedDamaged);
    EXPECT_NE(messages.find("Inconsistent progression sequence"), std::string::npos) << messages;
    // The same file, judged by five scans fewer: the decoder gives up at the sixth past them.
    EXPECT_EQ(Decode(path, 96, 64, stop, scans - 5, Chain, messages), DirectDecode::Damaged);
}

namespace {

// A model's textures queued on a pool of its own, closed, and waited for; the requests in order.
std::vector<std::shared_ptr<TextureCache::Request>>
LoadModel(TextureCache& cache, const std::vector<std::string>& files, int threads = 2) {
    DecodePool pool(threads);
    const auto loader = ImageLoader::Create(pool);
    std::vector<std::shared_ptr<TextureCache::Request>> requests;
    for (size_t i = 0; i < files.size(); ++i)
        requests.push_back(cache.Queue(files[i].c_str(), i, *loader));
    cache.Close(*loader);
    EXPECT_TRUE(loader->WaitIdle(nullptr));
    return requests;
}

}  // namespace

// The process's budget holds every model's levels, their bookkeeping and what their decodes hold
// on the way. A model whose room is short of that is reduced, not refused: with one byte too few,
// the first of the two equal chains (by path) gives its top level, and the progressive JPEG's
// coefficients still fit beside the rest. The levels keep their share while they live and give it
// back when they go.
TEST(TextureDecode, TheProcessBudgetCountsLevelsAndDecodingPeaks) {
    TempFolder tmp;
    // 256 x 128: halves evenly, a chain of 174,760 bytes; a progressive JPEG of it holds
    // 4:2:0 coefficients of (32 x 16 + 2 x 16 x 8) blocks of 128 bytes, 98,304 bytes, while it reads.
    const std::string plain = Saved(tmp.path + "/plain.png", 256, 128, 0);
    const std::string progressive = Saved(tmp.path + "/progressive.jpg", 256, 128,
                                          JPEG_QUALITYGOOD | JPEG_SUBSAMPLING_420 | JPEG_PROGRESSIVE);
    const int64_t chain = TextureCache::MipChainBytes(256, 128);
    ASSERT_EQ(chain, 174760);
    ImageFileHeader header;
    ASSERT_TRUE(ReadImageFileHeader(progressive.c_str(), ImageLimits(), header));
    const int64_t jpegPeak = TextureCache::DecodePeakBytes(header);
    ASSERT_GE(jpegPeak, 98304) << "its coefficients at least";
    ASSERT_TRUE(ReadImageFileHeader(plain.c_str(), ImageLimits(), header));
    ASSERT_LT(TextureCache::DecodePeakBytes(header), jpegPeak) << "decoded straight, a few rows at a time";

    // Two files named by three materials; each chain in a heap block with its header, and a record
    // for each file, each material and each texture kept.
    const auto heap = [](int64_t bytes) { return (bytes + 8 + 15) / 16 * 16; };
    const int64_t records =
        2 * TextureCache::kFileBookkeepingBytes + 3 * TextureCache::kRequestBookkeepingBytes;
    const int64_t kept = 2 * (heap(chain) + TextureCache::kTextureBookkeepingBytes);
    const int64_t need = records + kept + jpegPeak;
    const struct {
        const char* what;
        int64_t budget;
        int plainWidth;
    } cases[] = {
        {"room for both and the peak", need, 256},
        {"one byte short", need - 1, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextureBudget budget(c.budget);
        {
            const auto cache = TextureCache::Create(budget);
            testing::internal::CaptureStderr();
            const auto requests = LoadModel(*cache, {plain, progressive, progressive});
            const std::string log = testing::internal::GetCapturedStderr();
            const auto a = cache->Take(*requests[0]);
            const auto b = cache->Take(*requests[1]);
            ASSERT_TRUE(a && b) << log;
            EXPECT_EQ(a->levels[0].width, c.plainWidth);
            EXPECT_EQ(b->levels[0].width, 256);
            EXPECT_EQ(cache->Take(*requests[2]), b) << "one decode a file";
            EXPECT_EQ(log.find("progressive.jpg"), std::string::npos) << log;
            EXPECT_EQ(log.find("plain.png of material 0 is shown at 128 x 64 of its 256 x 128") !=
                          std::string::npos,
                      c.plainWidth == 128)
                << log;
            // The decodes are over: only the records and the levels hold the budget.
            EXPECT_EQ(budget.Used(), c.plainWidth == 256 ? records + kept
                                                         : records + kept - heap(chain) +
                                                               heap(TextureCache::MipChainBytes(128, 64)));
        }
        EXPECT_EQ(budget.Used(), 0) << "the levels went with the cache";
    }
}

// A file that fits its model's room, but the budget only once another process's model gives back
// what it holds past its new room, waits for that, holding no thread, and then loads. A loader
// cancelled meanwhile decodes nothing and is idle once the bytes go back.
TEST(TextureDecode, AFileWaitsForTheBytesThatOthersGiveBack) {
    TempFolder tmp;
    const std::string plain = Saved(tmp.path + "/plain.png", 256, 128, 0);
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while waiting" : "waits, then loads");
        TextureBudget budget(int64_t(8) << 20);
        // Another process's model holds the whole budget, its room until this model came.
        const auto other = budget.Join(2, nullptr);
        ASSERT_EQ(other->Want(int64_t(8) << 20), int64_t(8) << 20);
        std::shared_ptr<TextureBudget::Reservation> held = other->Force(int64_t(8) << 20);

        const auto cache = TextureCache::Create(budget, 1);
        DecodePool pool(1);
        const auto loader = ImageLoader::Create(pool);
        const auto request = cache->Queue(plain.c_str(), 0, *loader);
        cache->Close(*loader);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (budget.Waiting() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(budget.Waiting(), 1);
        EXPECT_LT(cache->Room(), int64_t(4) << 20) << "what it wants, less than half";
        EXPECT_FALSE(loader->WaitIdle([] { return true; })) << "the waiting file keeps the loader busy";
        if (cancel)
            loader->Cancel();
        held.reset();  // the other model gives back
        EXPECT_TRUE(loader->WaitIdle(nullptr));
        const auto texture = cache->Take(*request);
        EXPECT_EQ(texture != nullptr, !cancel);
        EXPECT_EQ(texture ? texture->levels[0].width : 0, cancel ? 0 : 256);
    }
}

// A renderer holds no thread until its model's first faces come (the workers) and its prepare call
// (the render queue); one that goes while its texture decodes waits for nothing, and the decode
// sees that it is no longer wanted.
TEST(TextureDecode, ARendererCostsNoThreadBeforeItsModelAndWaitsForNoDecodeAsItGoes) {
    const int before = ProcessThreads();
    ASSERT_GT(before, 0);
    {
        std::vector<std::unique_ptr<RaytraceImpl>> idle;
        for (int i = 0; i < 8; ++i) {
            idle.push_back(std::make_unique<RaytraceImpl>());
            AddMaterial(*idle.back());
        }
        EXPECT_EQ(ProcessThreads(), before) << "eight renderers without a face";
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false, sawCancel = false, ended = false;
    auto r = std::make_unique<RaytraceImpl>();
    AddMaterial(*r);
    AddQuadMesh(*r, 0.0f, 0);
    EXPECT_GT(ProcessThreads(), before) << "the first faces made the workers";
    // A decode that runs until it is let go, looking at its flag as a decode does.
    RenderTestSeam::PostToLoader(*r, [&](const std::atomic<bool>& cancelled) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        sawCancel = cancelled.load();
        ended = true;
        changed.notify_all();
    });
    r->PrepareRendering();  // the scene build waits for the decode on the render queue
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    r.reset();  // returns while the decode is held
    std::unique_lock lock(mutex);
    EXPECT_FALSE(ended);
    open = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended; }));
    EXPECT_TRUE(sawCancel);
}

// A model already shown gives back top levels when another process's model needs room: the
// cache's smaller copy goes into its material between frames, its texel density follows (each level
// given back halves it), and the original's bytes go back to the budget for the newcomer.
TEST(TextureDecode, AShownModelGivesBackTopLevelsForANewcomer) {
    TempFolder tmp;
    const std::string wall = Saved(tmp.path + "/wall.png", 256, 256, 0);
    TextureBudget budget(512 << 10);
    RaytraceImpl r;
    RenderTestSeam::UseTextureBudget(r, budget, 1);
    const int material = AddMaterial(r, 1.0f, wall.c_str());
    AddQuadMesh(r, 0.0f, material);
    r.SetImageSize(32, 32, 0);
    r.PrepareRendering();
    r.FinishLoading();
    const Material& m = RenderTestSeam::SceneOf(r).materials[size_t(material)];
    ASSERT_TRUE(m.hasTexture);
    ASSERT_EQ(m.texture.levels[0].width, 256);
    const int64_t shown = budget.Used();

    // Another process wants all of it: each gets half, 256 KiB, less than the 256 x 256 chain's
    // 341 KiB; the model gives back its top level and holds 128 x 128 (85 KiB). Each chain is a
    // heap block: 16-byte steps after an 8-byte header.
    const auto heap = [](int64_t bytes) { return (bytes + 8 + 15) / 16 * 16; };
    const auto other = budget.Join(2, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(other->Want(int64_t(4) << 20), 256 << 10);
    // The give-back is planned and its copy made on the decode pool, then the material takes it
    // between frames.
    ASSERT_TRUE(RenderTestSeam::WaitForTextureWork(r, std::chrono::seconds(10)));
    RenderTestSeam::DrainRenderQueue(r);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(budget.Used(), shown - heap(4 * 87381) + heap(4 * 21845)) << log;
    ASSERT_TRUE(m.hasTexture);
    EXPECT_EQ(m.texture.levels[0].width, 128) << log;
    EXPECT_EQ(m.texture.levels.size(), 8u);
    EXPECT_FLOAT_EQ(m.texture.texelScale, 0.5f);
    EXPECT_NE(log.find("wall.png of material 0 is shown at 128 x 128 of its 256 x 256"), std::string::npos)
        << log;
}

// While the model's input still comes, the files whose headers are read start decoding at full size
// as long as all of them fit the model's room: the decodes run beside the upload, not after it.
TEST(TextureDecode, FilesDecodeWhileTheInputComesWhenTheyFit) {
    TempFolder tmp;
    RaytraceImpl r;
    for (int i = 0; i < 3; ++i)
        AddMaterial(r, 1.0f, Saved(tmp.path + "/t" + std::to_string(i) + ".png", 64, 64, 0).c_str());
    ASSERT_TRUE(RenderTestSeam::WaitForTextureWork(r, std::chrono::seconds(10)));
    EXPECT_EQ(RenderTestSeam::Textures(r).DecodeCount(), 3) << "decoded before the prepare call";
}

// Many models of one process uploading at once, each with thousands of small files, in a budget
// that holds them all: every file is decoded, none left off, whatever the order their decodes,
// header turns and rooms take on the pool.
TEST(TextureDecode, ManyModelsOfOneProcessDecodeAllTheyFit) {
    TempFolder tmp;
    std::vector<std::string> files;
    for (int i = 0; i < 600; ++i)
        files.push_back(Saved(tmp.path + "/t" + std::to_string(i) + ".png", 1 + i % 3, 1 + i % 2, 0));
    TextureBudget budget(int64_t(1) << 30);
    DecodePool pool(8);
    std::vector<std::shared_ptr<TextureCache>> caches;
    std::vector<std::shared_ptr<ImageLoader>> loaders;
    std::vector<std::vector<std::shared_ptr<TextureCache::Request>>> requests(8);
    for (int m = 0; m < 8; ++m) {
        caches.push_back(TextureCache::Create(budget, 7));
        loaders.push_back(ImageLoader::Create(pool, 7));
    }
    // One upload after another, each closed as the next begins, while their headers and decodes
    // go on, as a plug-in sends its models one after another.
    testing::internal::CaptureStderr();
    for (int m = 0; m < 8; ++m) {
        for (size_t i = 0; i < files.size(); ++i)
            requests[size_t(m)].push_back(caches[size_t(m)]->Queue(files[i].c_str(), i, *loaders[size_t(m)]));
        caches[size_t(m)]->Close(*loaders[size_t(m)]);
    }
    for (int m = 0; m < 8; ++m)
        ASSERT_TRUE(loaders[size_t(m)]->WaitIdle(nullptr));
    const std::string log = testing::internal::GetCapturedStderr();
    for (int m = 0; m < 8; ++m) {
        EXPECT_EQ(caches[size_t(m)]->DecodeCount(), int(files.size())) << log.substr(0, 2000);
        for (const auto& request : requests[size_t(m)])
            ASSERT_NE(caches[size_t(m)]->Take(*request), nullptr) << request->path;
    }
}
