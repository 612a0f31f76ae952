// The image loader's decode of a textured model's textures against the same decodes spread over
// the same cores by a plain loop.
//
// Every side decodes each of the generated atrium's distinct texture files once into B, G, R, A
// levels (top row first) with its whole mip chain, on as many threads as the process may run on:
//   - ours: through ImageLoader and TextureCache (headers read one after another as the model's
//     materials come, files and levels as tasks, planned to the model's room);
//   - the plain loop (the reference): threads that take the next file from a shared counter and
//     decode it with the very same code (TextureCache::Load, one cache per file), so that the ratio
//     is what the loader's scheduling costs or saves;
//   - FreeImage's way, for comparison: the same threads decode with FreeImage, convert to 32 bits
//     and rescale every level from the full image with its box filter (what ours gives, byte for
//     byte, by other means).
// Each side's wall time includes making its threads. The sides take turns going first; each
// headline is the median of per-round ratios (ours / the other) with their min and max. All sides'
// pixels are compared once, so that none does less. LR_BENCH_SMOKE=1 decodes four small textures
// twice.

#include "Spread.h"
#include "TexturedModel.h"

#include "base/WorkerPool.h"
#include "render/ImageLoader.h"
#include "render/TextureCache.h"

#include <FreeImage.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using Levels = std::vector<std::vector<uint8_t>>;

// One file the plain way: decode, 32 bits, level 0 copied out, every further level rescaled from
// the full image and copied out.
Levels PlainDecode(const std::string& path) {
    Levels levels;
    FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path.c_str()), path.c_str());
    if (!loaded)
        return levels;
    FIBITMAP* full = FreeImage_ConvertTo32Bits(loaded);
    FreeImage_Unload(loaded);
    auto copy = [&](FIBITMAP* image) {
        const int w = int(FreeImage_GetWidth(image)), h = int(FreeImage_GetHeight(image));
        levels.emplace_back(size_t(w) * size_t(h) * 4);
        FreeImage_ConvertToRawBits(levels.back().data(), image, 4 * w, 32, FI_RGBA_RED_MASK,
                                   FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
    };
    copy(full);
    for (int w = int(FreeImage_GetWidth(full)), h = int(FreeImage_GetHeight(full)); w > 1 && h > 1;) {
        w /= 2, h /= 2;
        FIBITMAP* scaled = FreeImage_Rescale(full, w, h, FILTER_BOX);
        copy(scaled);
        FreeImage_Unload(scaled);
    }
    FreeImage_Unload(full);
    return levels;
}

// Each file decoded by decode on threads that take the next file from a shared counter.
template <class Result, class Decode>
std::vector<Result> PlainLoop(const std::vector<std::string>& files, int threads, const Decode& decode) {
    std::vector<Result> out(files.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < files.size();)
                out[i] = decode(files[i]);
        });
    for (std::thread& t : pool)
        t.join();
    return out;
}

std::vector<Levels> FreeImageWay(const std::vector<std::string>& files, int threads) {
    return PlainLoop<Levels>(files, threads, PlainDecode);
}

// The plain loop holds every file it decodes: both sides get a budget that admits them all.
TextureBudget& BenchBudget() {
    static TextureBudget budget(int64_t(1) << 40);
    return budget;
}

std::vector<std::shared_ptr<const LoadedTexture>> SameCode(const std::vector<std::string>& files,
                                                           int threads) {
    return PlainLoop<std::shared_ptr<const LoadedTexture>>(files, threads, [](const std::string& path) {
        return TextureCache::Create(BenchBudget())->Load(path.c_str(), 0);
    });
}

std::vector<std::shared_ptr<const LoadedTexture>> Loader(const std::vector<std::string>& files, int threads) {
    const auto shared = TextureCache::Create(BenchBudget());
    TextureCache& cache = *shared;
    std::vector<std::shared_ptr<TextureCache::Request>> requests;
    {
        DecodePool pool(threads);
        const auto loader = ImageLoader::Create(pool);
        for (size_t i = 0; i < files.size(); ++i)
            requests.push_back(cache.Queue(files[i].c_str(), i, *loader));
        cache.Close(*loader);
        loader->WaitIdle(nullptr);
    }
    std::vector<std::shared_ptr<const LoadedTexture>> out;
    for (const auto& request : requests)
        out.push_back(cache.Take(*request));
    return out;
}

struct Work {
    size_t files = 0, levels = 0, bytes = 0;
};

Work CountOf(const std::vector<Levels>& plain) {
    Work w;
    for (const Levels& file : plain) {
        w.files += !file.empty();
        w.levels += file.size();
        for (const auto& level : file)
            w.bytes += level.size();
    }
    return w;
}

Work CountOf(const std::vector<std::shared_ptr<const LoadedTexture>>& ours) {
    Work w;
    for (const auto& texture : ours) {
        if (!texture)
            continue;
        ++w.files;
        w.levels += texture->levels.size();
        for (const TextureLevel& level : texture->levels)
            w.bytes += size_t(level.rowBytes) * size_t(level.height);
    }
    return w;
}

bool SamePixels(const std::vector<std::shared_ptr<const LoadedTexture>>& a,
                const std::vector<std::shared_ptr<const LoadedTexture>>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i] || !b[i] || a[i]->levels.size() != b[i]->levels.size())
            return false;
        for (size_t l = 0; l < a[i]->levels.size(); ++l) {
            const TextureLevel &x = a[i]->levels[l], &y = b[i]->levels[l];
            if (x.width != y.width || x.height != y.height ||
                std::memcmp(x.pixels, y.pixels, size_t(x.rowBytes) * size_t(x.height)) != 0)
                return false;
        }
    }
    return true;
}

bool SamePixels(const std::vector<Levels>& plain,
                const std::vector<std::shared_ptr<const LoadedTexture>>& ours) {
    for (size_t i = 0; i < plain.size(); ++i) {
        if (!ours[i] || ours[i]->levels.size() != plain[i].size())
            return false;
        for (size_t l = 0; l < plain[i].size(); ++l) {
            const TextureLevel& level = ours[i]->levels[l];
            if (size_t(level.rowBytes) * size_t(level.height) != plain[i][l].size() ||
                std::memcmp(level.pixels, plain[i][l].data(), plain[i][l].size()) != 0)
                return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    const bool smoke = std::getenv("LR_BENCH_SMOKE") && std::strcmp(std::getenv("LR_BENCH_SMOKE"), "1") == 0;
    FreeImage_Initialise();
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("lr_image_loader_bench_" + std::to_string(getpid())))
            .string();
    const bench::TexturedModel model = bench::WriteTexturedModel(folder);
    if (model.obj.empty()) {
        std::fprintf(stderr, "the textured model could not be written: %s\n", model.error.c_str());
        return 1;
    }
    const std::vector<std::string>& files = model.textures;
    const int threads = WorkerPool::UsableCores();
    std::printf(
        "textured model: %zu texture files (%d JPEG, %d opaque PNG, %d PNG with alpha), %.1f MP, %.1f MB; "
        "%d threads each side\n",
        files.size(), model.jpegTextures, model.pngTextures, model.alphaPngTextures, model.textureMegapixels,
        double(model.textureBytes) / 1e6, threads);

    // Once untimed: the files in the page cache for all, and all sides' results compared.
    const auto ours = Loader(files, threads);
    const auto plain = SameCode(files, threads);
    const auto freeImage = FreeImageWay(files, threads);
    const Work ourWork = CountOf(ours), plainWork = CountOf(plain), freeImageWork = CountOf(freeImage);
    std::printf(
        "work: ours %zu files, %zu levels, %.1f MB of texels; plain loop %zu files, %zu levels, %.1f MB; "
        "FreeImage's way %zu files, %zu levels, %.1f MB; pixels %s\n",
        ourWork.files, ourWork.levels, double(ourWork.bytes) / 1e6, plainWork.files, plainWork.levels,
        double(plainWork.bytes) / 1e6, freeImageWork.files, freeImageWork.levels,
        double(freeImageWork.bytes) / 1e6,
        SamePixels(ours, plain) && SamePixels(freeImage, ours) ? "identical" : "DIFFER");

    const int rounds = smoke ? 2 : 9;
    std::vector<double> oursSeconds, plainSeconds, freeImageSeconds, ratios, freeImageRatios;
    for (int r = 0; r < rounds; ++r) {
        double o = 0, p = 0, f = 0;
        auto timed = [](double& seconds, auto&& run) {
            const double start = Now();
            run();
            seconds = Now() - start;
        };
        const std::function<void()> sides[3] = {[&] { timed(o, [&] { Loader(files, threads); }); },
                                                [&] { timed(p, [&] { SameCode(files, threads); }); },
                                                [&] { timed(f, [&] { FreeImageWay(files, threads); }); }};
        for (int k = 0; k < 3; ++k)
            sides[(r + k) % 3]();
        oursSeconds.push_back(o), plainSeconds.push_back(p), freeImageSeconds.push_back(f);
        ratios.push_back(o / p), freeImageRatios.push_back(o / f);
        std::printf("round %d: image loader %.3f s, plain loop %.3f s, FreeImage's way %.3f s\n", r, o, p, f);
    }
    const Spread so = SpreadOf(oursSeconds), sp = SpreadOf(plainSeconds), sf = SpreadOf(freeImageSeconds);
    const Spread sr = SpreadOf(ratios), srf = SpreadOf(freeImageRatios);
    std::printf("image loader:    median %.3f s (min %.3f, max %.3f)\n", so.median, so.min, so.max);
    std::printf("plain loop:      median %.3f s (min %.3f, max %.3f)\n", sp.median, sp.min, sp.max);
    std::printf("FreeImage's way: median %.3f s (min %.3f, max %.3f)\n", sf.median, sf.min, sf.max);
    std::printf("time ratio image loader / plain loop: median of per-round ratios %.2f (min %.2f, max %.2f) "
                "over %d rounds\n",
                sr.median, sr.min, sr.max, rounds);
    std::printf("time ratio image loader / FreeImage's way: median of per-round ratios %.2f (min %.2f, max "
                "%.2f)\n",
                srf.median, srf.min, srf.max);
    std::filesystem::remove_all(folder);
    return 0;
}
