#include "render/TextureCache.h"

#include "base/BitmapFile.h"
#include "base/ImageFileHeader.h"
#include "base/Log.h"
#include "base/PageMapping.h"
#include "render/BoxMipLevels.h"
#include "render/ImageLoader.h"
#include "render/JpegTexture.h"
#include "render/PngTexture.h"

#include <FreeImage.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

struct TextureCache::File {
    enum class State {
        Decoding,
        Loaded,
        Unreadable,
        OverCap,
        Cancelled
    };
    State state = State::Decoding;
    std::string reason;  // why it is unreadable
    std::string decoderMessages;
    std::shared_ptr<Texture> texture;  // complete once loaded
    int width = 0, height = 0;         // what the header said
    int64_t bytes = 0;                 // admitted by the cap
    std::atomic<int> levelsLeft{0};
    std::atomic<bool> levelFailed{false};
    bool told = false;  // Take logged that it cannot be loaded
};

namespace {

using BitmapPtr = std::shared_ptr<FIBITMAP>;

void Unload(FIBITMAP* bitmap) {
    FreeImage_Unload(bitmap);
}

// A level's texels from a 32-bit image of its size: B, G, R, A bytes, rows top-down.
void CopyLevel(FIBITMAP* image32, TextureLevel& level) {
    FreeImage_ConvertToRawBits(level.pixels, image32, level.rowBytes, 32, FI_RGBA_RED_MASK,
                               FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
}

// A block of bytes of texels, unset (every byte is written once). A block of a huge page or more
// gets pages of its own, as huge pages where the kernel offers them (base/PageMapping.h says what
// faulting in small ones costs); its last part of a huge page would come in small pages, so one of
// at least half a huge page is mapped whole, one fault instead of 256 or more for at most half a
// huge page unused. Smaller blocks come from the heap, so that a model of thousands of small
// textures does not use up the process's mappings. Throws std::bad_alloc.
std::shared_ptr<uint8_t[]> PixelBlock(size_t bytes) {
    if (bytes < kHugePageBytes)
        return std::shared_ptr<uint8_t[]>(new uint8_t[bytes]);
    const size_t tail = bytes % kHugePageBytes;
    const size_t mapped = tail >= kHugePageBytes / 2 ? bytes + (kHugePageBytes - tail) : bytes;
    return std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(MapAlignedPages(mapped, kHugePageBytes)),
                                      [mapped](uint8_t* pixels) { UnmapAlignedPages(pixels, mapped); });
}

// The levels of a width x height texture's mip chain in one block (PixelBlock). Throws
// std::bad_alloc.
std::vector<TextureLevel> AllocateChain(int width, int height) {
    const std::shared_ptr<uint8_t[]> block = PixelBlock(size_t(TextureCache::MipChainBytes(width, height)));
    std::vector<TextureLevel> levels;
    size_t offset = 0;
    for (int w = width, h = height;; w /= 2, h /= 2) {
        TextureLevel level;
        level.width = w;
        level.height = h;
        level.rowBytes = 4 * w;
        level.invWidth = 1.0f / float(w);
        level.invHeight = 1.0f / float(h);
        level.storage = std::shared_ptr<uint8_t[]>(block, block.get() + offset);
        level.pixels = level.storage.get();
        offset += size_t(level.rowBytes) * size_t(h);
        levels.push_back(std::move(level));
        if (w <= 1 || h <= 1)
            return levels;
    }
}

// Level 0 straight from a 24- or 32-bit decode, the bytes that converting it to 32 bits and
// copying that out would give (24 bits get an opaque alpha); false for any other kind of bitmap.
bool CopyTrueColour(FIBITMAP* image, TextureLevel& level) {
    const unsigned bpp = FreeImage_GetBPP(image);
    if (FreeImage_GetImageType(image) != FIT_BITMAP || (bpp != 24 && bpp != 32) ||
        FreeImage_GetRedMask(image) != FI_RGBA_RED_MASK ||
        FreeImage_GetGreenMask(image) != FI_RGBA_GREEN_MASK ||
        FreeImage_GetBlueMask(image) != FI_RGBA_BLUE_MASK)
        return false;
    const int width = level.width, height = level.height;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = FreeImage_GetScanLine(image, height - 1 - y);  // stored bottom-up
        uint8_t* out = level.pixels + size_t(y) * size_t(level.rowBytes);
        if (bpp == 32) {
            std::memcpy(out, in, size_t(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0xFF;
        }
    }
    return true;
}

// A 32-bit FreeImage bitmap of level's texels (the bitmap FreeImage_ConvertFromRawBits would make of
// them), its rows in a PixelBlock of this file's own, written once (FreeImage's own pixels are
// zeroed before they are copied, in small pages on the heap). Null when there is no memory for it.
BitmapPtr BottomUpCopy(const TextureLevel& level) {
    const size_t rowBytes = size_t(level.rowBytes);
    std::shared_ptr<uint8_t[]> rows;
    try {
        rows = PixelBlock(rowBytes * size_t(level.height));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (int y = 0; y < level.height; ++y)  // FreeImage keeps the bottom row first
        std::memcpy(rows.get() + size_t(level.height - 1 - y) * rowBytes, level.pixels + size_t(y) * rowBytes,
                    rowBytes);
    FIBITMAP* header = FreeImage_ConvertFromRawBitsEx(FALSE, rows.get(), FIT_BITMAP, level.width,
                                                      level.height, level.rowBytes, 32, FI_RGBA_RED_MASK,
                                                      FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE);
    if (!header)
        return nullptr;
    return BitmapPtr(header, [rows](FIBITMAP* bitmap) { FreeImage_Unload(bitmap); });
}

// Level l (l >= 1) from the full image with the box filter, as every level is made: not from the
// level above, whose rounding it would compound.
bool MakeLevel(FIBITMAP* full, TextureLevel& level) {
    FIBITMAP* scaled = FreeImage_Rescale(full, level.width, level.height, FILTER_BOX);
    if (!scaled)
        return false;
    const bool sized =
        int(FreeImage_GetWidth(scaled)) == level.width && int(FreeImage_GetHeight(scaled)) == level.height;
    if (sized)
        CopyLevel(scaled, level);
    FreeImage_Unload(scaled);
    return sized;
}

// The path with links and dots resolved, so that two names of one file share one decode; the path
// itself when it cannot be resolved (it will not load either).
std::string ResolvedPath(const char* path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

// A JPEG that ends early decodes what it holds, the rest grey, and says so: not the picture.
bool CutShort(const std::string& decoderMessages) {
    return decoderMessages.find("Premature end") != std::string::npos;
}

}  // namespace

int64_t TextureCache::MipChainBytes(int64_t width, int64_t height) {
    int64_t bytes = 0;
    if (width < 1 || height < 1)
        return 0;
    for (;;) {
        bytes += 4 * width * height;
        if (width <= 1 || height <= 1)
            return bytes;
        width /= 2;
        height /= 2;
    }
}

std::shared_ptr<TextureCache::Request> TextureCache::Queue(const char* path, size_t materialIndex,
                                                           ImageLoader& loader) {
    auto request = std::make_shared<Request>();
    request->materialIndex = materialIndex;
    request->path = path;
    {
        std::lock_guard lock(mutex_);
        request->turn = nextTurn_++;
    }
    loader.Post(
        [this, request, &loader](const std::atomic<bool>& cancelled) { Run(*request, &loader, cancelled); });
    return request;
}

std::shared_ptr<const Texture> TextureCache::Load(const char* path, size_t materialIndex,
                                                  const std::atomic<bool>& cancelled) {
    Request request;
    request.materialIndex = materialIndex;
    request.path = path;
    {
        std::lock_guard lock(mutex_);
        request.turn = nextTurn_++;
    }
    Run(request, nullptr, cancelled);
    return Take(request);
}

bool TextureCache::WaitTurn(uint64_t turn, const std::atomic<bool>& cancelled) {
    std::unique_lock lock(mutex_);
    // The loader sets the flag without telling this wait, and a cancelled loader skips the turns
    // before this one: look at it now and then.
    while (currentTurn_ != turn) {
        if (cancelled)
            return false;
        turnTaken_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

void TextureCache::EndTurn() {
    {
        std::lock_guard lock(mutex_);
        ++currentTurn_;
    }
    turnTaken_.notify_all();
}

void TextureCache::Run(Request& request, ImageLoader* loader, const std::atomic<bool>& cancelled) {
    if (!WaitTurn(request.turn, cancelled))
        return;
    std::shared_ptr<File> file;
    {
        struct TurnEnd {
            TextureCache* cache;
            ~TurnEnd() { cache->EndTurn(); }
        } turnEnd{this};
        const std::string key = ResolvedPath(request.path.c_str());
        {
            std::lock_guard lock(mutex_);
            if (auto it = byPath_.find(key); it != byPath_.end()) {
                request.file = it->second;
                return;
            }
            file = std::make_shared<File>();
            byPath_[key] = file;
            request.file = file;
        }
        ImageFileHeader header;
        if (!ReadImageFileHeader(request.path.c_str(), ImageLimits(), header)) {
            file->state = File::State::Unreadable;
            file->reason = header.problem;
            return;
        }
        const int64_t width = header.width, height = header.height;
        const int64_t bytes = MipChainBytes(width, height);
        file->width = int(width);
        file->height = int(height);
        std::lock_guard lock(mutex_);
        if (bytes > byteCap_ - reservedBytes_) {
            file->state = File::State::OverCap;
            return;
        }
        reservedBytes_ += bytes;
        file->bytes = bytes;
    }
    try {
        Decode(file, request.path.c_str(), loader, cancelled);
    } catch (...) {
        Finish(*file, false);
        throw;
    }
}

void TextureCache::Decode(const std::shared_ptr<File>& file, const char* path, ImageLoader* loader,
                          const std::atomic<bool>& cancelled) {
    auto texture = std::make_shared<Texture>();
    // Every level is allocated before any is made, so that the model is not shown without one.
    if (!DecodeFirstLevel(*file, path, *texture) || cancelled) {
        if (file->reason.empty())
            file->reason = "its image data is damaged";
        Finish(*file, false, cancelled);
        return;
    }
    const int levels = int(texture->levels.size());
    const int lastExact = LastExactBoxLevel(file->width, file->height, levels);
    MakeExactBoxLevels(texture->levels, lastExact);
    file->texture = texture;
    if (lastExact == levels - 1 || cancelled) {
        Finish(*file, !cancelled, cancelled);
        return;
    }
    // Levels whose sides do not halve evenly are FreeImage's from the full picture, each a task.
    const BitmapPtr image32 = BottomUpCopy(texture->levels[0]);
    if (!image32) {
        Finish(*file, false);
        return;
    }
    file->levelsLeft = levels - 1 - lastExact;
    // Pushed to the front last level first, so that the largest runs first.
    for (int l = levels - 1; l > lastExact; --l) {
        auto makeLevel = [this, file, image32, l](const std::atomic<bool>& cancelled) {
            if (cancelled || !MakeLevel(image32.get(), file->texture->levels[size_t(l)]))
                file->levelFailed = true;
            if (--file->levelsLeft == 0)
                Finish(*file, !file->levelFailed && !cancelled, cancelled);
        };
        if (loader)
            loader->PostNext(makeLevel);
        else
            makeLevel(cancelled);
    }
}

bool TextureCache::DecodeFirstLevel(File& file, const char* path, Texture& texture) {
    // JPEG and the common PNG files straight into the first level.
    {
        const std::unique_ptr<FILE, int (*)(FILE*)> opened(OpenRegularFile(path), std::fclose);
        if (!opened)
            return false;
        texture.transparent = false;
        DirectDecode direct = DecodeJpegTexture(opened.get(), file.width, file.height, AllocateChain,
                                                texture.levels, file.decoderMessages);
        if (direct == DirectDecode::NotHandled)
            direct = DecodePngTexture(opened.get(), file.width, file.height, AllocateChain, texture.levels,
                                      texture.transparent, file.decoderMessages);
        if (direct != DirectDecode::NotHandled)
            return direct == DirectDecode::Decoded;
    }
    const BitmapPtr decoded(LoadBitmapFile(path, 0, ImageLimits(), &file.decoderMessages), Unload);
    // The decoder agreed with the header that the cap admitted.
    if (!decoded || CutShort(file.decoderMessages) || int(FreeImage_GetWidth(decoded.get())) != file.width ||
        int(FreeImage_GetHeight(decoded.get())) != file.height)
        return false;
    texture.transparent = FreeImage_IsTransparent(decoded.get());
    texture.levels = AllocateChain(file.width, file.height);
    if (CopyTrueColour(decoded.get(), texture.levels[0]))
        return true;
    const BitmapPtr image32(FreeImage_ConvertTo32Bits(decoded.get()), Unload);
    if (!image32)
        return false;
    CopyLevel(image32.get(), texture.levels[0]);
    return true;
}

void TextureCache::Finish(File& file, bool ok, bool cancelled) {
    std::lock_guard lock(mutex_);
    if (file.state != File::State::Decoding)
        return;
    if (ok) {
        file.state = File::State::Loaded;
        decodedBytes_ += file.bytes;
        ++decodeCount_;
        return;
    }
    reservedBytes_ -= file.bytes;
    file.texture.reset();
    file.state = cancelled ? File::State::Cancelled : File::State::Unreadable;
    if (file.reason.empty())
        file.reason = "its image data is damaged";
}

std::shared_ptr<const Texture> TextureCache::Take(const Request& request) {
    if (!request.file)
        return nullptr;  // the loader went before it ran
    File& file = *request.file;
    switch (file.state) {
        case File::State::Loaded:
            return file.texture;
        case File::State::OverCap:
            LogOverCap(request.materialIndex, request.path.c_str());
            return nullptr;
        case File::State::Unreadable:
            if (!file.told) {
                file.told = true;
                Log("renderer: the texture %.300s of material %zu cannot be loaded (%s%s%.300s); the "
                    "material "
                    "is shown without it",
                    request.path.c_str(), request.materialIndex, file.reason.c_str(),
                    file.decoderMessages.empty() ? "" : ": ", file.decoderMessages.c_str());
            }
            return nullptr;
        case File::State::Decoding:
        case File::State::Cancelled:
            return nullptr;
    }
    return nullptr;
}

void TextureCache::LogOverCap(size_t materialIndex, const char* path) const {
    Log("renderer: the texture of material %zu (%.200s) is not loaded: the model's decoded textures "
        "would pass %lld MiB",
        materialIndex, path, (long long)(byteCap_ >> 20));
}
