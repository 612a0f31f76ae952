// What a direct decode holds on the way beside its levels is no more than the budget charges for it
// (JpegDecodePeakBytes, PngDecodePeakBytes), counted allocation by allocation: this executable puts
// its own malloc in front of the C library's, counting the bytes that the decoding thread holds,
// libjpeg's, libpng's and zlib's with the decoder's own.

#include "DirectDecodeHarness.h"
#include "base/BitmapFile.h"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>

using namespace decodetest;

namespace {

using Malloc = void* (*)(size_t);
using Free = void (*)(void*);
using Calloc = void* (*)(size_t, size_t);
using Realloc = void* (*)(void*, size_t);

Malloc g_malloc = nullptr;
Free g_free = nullptr;
Calloc g_calloc = nullptr;
Realloc g_realloc = nullptr;

// Looking the C library's functions up may allocate: those few bytes come from here.
alignas(16) char g_early[8192];
size_t g_earlyUsed = 0;

void* Early(size_t size) {
    size = (size + 15) & ~size_t(15);
    if (g_earlyUsed + size > sizeof g_early)
        return nullptr;
    void* p = g_early + g_earlyUsed;
    g_earlyUsed += size;
    return p;
}

bool IsEarly(void* p) {
    return p >= static_cast<void*>(g_early) && p < static_cast<void*>(g_early + sizeof g_early);
}

void Resolve() {
    static bool resolving = false;
    if (g_malloc || resolving)
        return;
    resolving = true;
    g_free = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "free"));
    g_calloc = reinterpret_cast<Calloc>(dlsym(RTLD_NEXT, "calloc"));
    g_realloc = reinterpret_cast<Realloc>(dlsym(RTLD_NEXT, "realloc"));
    g_malloc = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "malloc"));
    resolving = false;
}

// The blocks allocated while counting, by address: a fixed table, since the counter may not allocate.
constexpr size_t kSlots = 1 << 16;
struct Slot {
    void* p;
    size_t size;
};
Slot g_slots[kSlots];
thread_local bool t_counting = false;
int64_t g_held = 0, g_peak = 0;

size_t SlotOf(void* p) {
    return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> (64 - 16);
}

void Track(void* p) {
    if (!p || !t_counting)
        return;
    const size_t size = malloc_usable_size(p);
    for (size_t i = SlotOf(p);; i = (i + 1) & (kSlots - 1))
        if (!g_slots[i].p) {
            g_slots[i] = {p, size};
            break;
        }
    g_held += int64_t(size);
    g_peak = std::max(g_peak, g_held);
}

void Untrack(void* p) {
    if (!p || !t_counting)
        return;
    for (size_t i = SlotOf(p); g_slots[i].p; i = (i + 1) & (kSlots - 1))
        if (g_slots[i].p == p) {
            g_held -= int64_t(g_slots[i].size);
            // Backward-shift deletion keeps every other block's probe sequence whole.
            for (size_t j = (i + 1) & (kSlots - 1); g_slots[j].p; j = (j + 1) & (kSlots - 1)) {
                const size_t home = SlotOf(g_slots[j].p);
                if (((j - home) & (kSlots - 1)) >= ((j - i) & (kSlots - 1))) {
                    g_slots[i] = g_slots[j];
                    i = j;
                }
            }
            g_slots[i] = {nullptr, 0};
            return;
        }
}

// The most that the calling thread held at once while decoding, beside the levels that allocate
// made.
int64_t PeakOf(const std::function<void(const std::function<std::vector<TextureLevel>(int, int)>&)>& decode) {
    std::fill(std::begin(g_slots), std::end(g_slots), Slot{nullptr, 0});
    g_held = g_peak = 0;
    const auto levels = [](int width, int height) {
        t_counting = false;
        std::vector<TextureLevel> chain = Chain(width, height);
        t_counting = true;
        return chain;
    };
    t_counting = true;
    decode(levels);
    t_counting = false;
    return g_peak;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    Resolve();
    if (!g_malloc)
        return Early(size);
    void* p = g_malloc(size);
    Track(p);
    return p;
}

void free(void* p) {
    if (!p || IsEarly(p))
        return;
    Untrack(p);
    Resolve();
    g_free(p);
}

void* calloc(size_t count, size_t size) {
    Resolve();
    if (!g_calloc) {
        void* p = count && size > SIZE_MAX / count ? nullptr : Early(count * size);
        return p ? std::memset(p, 0, count * size) : nullptr;
    }
    void* p = g_calloc(count, size);
    Track(p);
    return p;
}

void* realloc(void* p, size_t size) {
    if (IsEarly(p)) {
        void* moved = malloc(size);
        if (moved)
            std::memcpy(moved, p, std::min(size, size_t(g_early + sizeof g_early - static_cast<char*>(p))));
        return moved;
    }
    Resolve();
    Untrack(p);
    void* moved = g_realloc(p, size);
    Track(moved ? moved : p);
    return moved;
}

}  // extern "C"

// Real and made textures of each kind the decoders take, wide ones so that rows count, at every
// reduction: the bytes held at once never pass what the budget charges, and the charge is not far
// past them.
TEST(DecodePeak, TheChargeCoversWhatTheDecodeHolds) {
    const std::string tmp = testing::TempDir();
    // A wide picture with detail everywhere, saved with flags.
    const auto made = [&](const char* name, int width, int height, int bpp, int flags) {
        FIBITMAP* bitmap = FreeImage_Allocate(width, height, bpp);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * bpp / 8; ++x)
                FreeImage_GetScanLine(bitmap, y)[x] = BYTE((x * 31) ^ (y * 17));
        const std::string path = tmp + "/" + name;
        EXPECT_TRUE(SaveBitmapFile(bitmap, path.c_str(), flags)) << path;
        FreeImage_Unload(bitmap);
        return path;
    };
    std::vector<std::string> files = {
        made("wide-420.jpg", 3000, 64, 24, JPEG_QUALITYGOOD | JPEG_SUBSAMPLING_420),
        made("wide-444.jpg", 3000, 64, 24, JPEG_QUALITYGOOD | JPEG_SUBSAMPLING_444),
        made("wide-progressive.jpg", 3000, 64, 24, JPEG_QUALITYGOOD | JPEG_PROGRESSIVE),
        made("wide-grey.jpg", 3000, 64, 8, JPEG_QUALITYGOOD),
        made("wide.png", 3000, 64, 24, 0),
        made("wide-alpha.png", 3000, 64, 32, 0),
        made("wide-interlaced.png", 3000, 64, 24, PNG_INTERLACED),
        made("tiny.png", 2, 2, 24, 0),
    };
    if (HaveModels())
        for (const char* name :
             {"OBJ/drkwood2.jpg", "MS3D/jeep1.jpg", "ReferenceImages/MappingModes/spherical.png",
              "glTF/CesiumMilkTruck/CesiumMilkTruck.png"})
            files.push_back(kModels + name);
    for (const std::string& path : files) {
        ImageFileHeader header;
        ASSERT_TRUE(ReadImageFileHeader(path.c_str(), ImageLimits(), header)) << header.problem;
        for (int reduce = 0; (header.width >> reduce) >= 1 && (header.height >> reduce) >= 1 && reduce <= 5;
             ++reduce) {
            SCOPED_TRACE(path + " at 1/" + std::to_string(1 << reduce));
            const int64_t charge = header.kind == ImageFileKind::Jpeg
                                       ? JpegDecodePeakBytes(header.jpeg, reduce)
                                       : PngDecodePeakBytes(header.png, reduce);
            DirectDecode result = DirectDecode::NotHandled;
            const int64_t held = PeakOf([&](const auto& allocate) {
                // As the cache decodes: the file opened here, its buffer the decode's to fill.
                FILE* file = OpenRegularFile(path.c_str());
                std::vector<TextureLevel> levels;
                std::string messages;
                bool transparent = false;
                const std::atomic<bool> stop{false};
                result = DecodeJpegTexture(file, header.width, header.height, reduce, allocate, levels,
                                           messages, stop, 1000);
                if (result == DirectDecode::NotHandled)
                    result = DecodePngTexture(file, header.width, header.height, reduce, allocate, levels,
                                              transparent, messages, stop);
                std::fclose(file);
            });
            ASSERT_EQ(result, DirectDecode::Decoded);
            EXPECT_LE(held, charge);
            EXPECT_LE(charge, held + std::max<int64_t>(held / 4, 64 << 10)) << "held " << held;
        }
    }
}
