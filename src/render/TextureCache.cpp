#include "render/TextureCache.h"

#include "base/BitmapFile.h"
#include "base/Log.h"

#include <FreeImage.h>

#include <climits>
#include <new>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// One level from a 32-bit image: B, G, R, A bytes, rows top-down. False when there is no memory
// for it (its size passed the cap's check before the decode).
bool AppendLevel(FIBITMAP* image32, std::vector<TextureLevel>& levels) {
    const int width = int(FreeImage_GetWidth(image32));
    const int height = int(FreeImage_GetHeight(image32));
    TextureLevel level = TextureLevel::Allocate(width, height, 4);
    if (!level.pixels)
        return false;
    FreeImage_ConvertToRawBits(level.pixels, image32, level.rowBytes, 32, FI_RGBA_RED_MASK,
                               FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
    try {
        levels.push_back(std::move(level));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Decodes the file and builds its mip chain down to a side of 1. Null on a file that cannot be
// read; std::bad_alloc when a level finds no memory, so that the model is not shown without it.
std::shared_ptr<Texture> Decode(const char* path, const std::atomic<bool>& cancelled) {
    FIBITMAP* loaded = LoadBitmapFile(path, 0);
    if (!loaded)
        return nullptr;
    const bool transparent = FreeImage_IsTransparent(loaded);
    FIBITMAP* image32 = FreeImage_ConvertTo32Bits(loaded);
    FreeImage_Unload(loaded);
    if (!image32)
        return nullptr;
    int width = int(FreeImage_GetWidth(image32));
    int height = int(FreeImage_GetHeight(image32));
    auto texture = std::make_shared<Texture>();
    bool ok = width >= 1 && height >= 1;
    bool noMemory = false;
    if (ok) {
        noMemory = !AppendLevel(image32, texture->levels);
        ok = !noMemory;
    }
    while (ok && width > 1 && height > 1 && !cancelled) {
        width /= 2;
        height /= 2;
        FIBITMAP* scaled = FreeImage_Rescale(image32, width, height, FILTER_BOX);
        if (!scaled) {
            ok = false;
            break;
        }
        noMemory = !AppendLevel(scaled, texture->levels);
        ok = !noMemory;
        FreeImage_Unload(scaled);
    }
    FreeImage_Unload(image32);
    if (noMemory && !cancelled)
        throw std::bad_alloc();
    if (!ok || cancelled)
        return nullptr;
    texture->transparent = transparent;
    return texture;
}

// The size that the file's header claims, without decoding its pixels.
bool HeaderSize(const char* path, int64_t& width, int64_t& height) {
    FIBITMAP* header = LoadBitmapFile(path, FIF_LOAD_NOPIXELS);
    if (!header)
        return false;
    width = FreeImage_GetWidth(header);
    height = FreeImage_GetHeight(header);
    FreeImage_Unload(header);
    return true;
}

// The path with links and dots resolved, so that two names of one file share one decode; the path
// itself when it cannot be resolved (it will not load either).
std::string ResolvedPath(const char* path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? std::string(resolved) : std::string(path);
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

std::shared_ptr<const Texture> TextureCache::Load(const char* path, size_t materialIndex,
                                                  const std::atomic<bool>& cancelled) {
    const std::string key = ResolvedPath(path);
    if (auto it = byPath_.find(key); it != byPath_.end()) {
        if (it->second.overCap)
            LogOverCap(materialIndex, path);
        return it->second.texture;
    }
    int64_t width = 0, height = 0;
    if (!HeaderSize(path, width, height)) {
        byPath_[key] = {};
        return nullptr;
    }
    if (MipChainBytes(width, height) > byteCap_ - decodedBytes_.load()) {
        LogOverCap(materialIndex, path);
        byPath_[key] = {nullptr, true};
        return nullptr;
    }
    std::shared_ptr<Texture> texture = Decode(path, cancelled);
    if (cancelled)
        return nullptr;  // not remembered: the loader is going away
    int64_t bytes = 0;
    if (texture)
        for (const TextureLevel& level : texture->levels)
            bytes += int64_t(level.rowBytes) * level.height;
    // The file may have changed since its header was read.
    if (texture && bytes > byteCap_ - decodedBytes_.load()) {
        LogOverCap(materialIndex, path);
        byPath_[key] = {nullptr, true};
        return nullptr;
    }
    if (texture) {
        decodedBytes_ += bytes;
        ++decodeCount_;
    }
    byPath_[key] = {texture, false};
    return texture;
}

void TextureCache::LogOverCap(size_t materialIndex, const char* path) const {
    Log("renderer: the texture of material %zu (%.200s) is not loaded: the model's decoded textures "
        "would pass %lld MiB",
        materialIndex, path, (long long)(byteCap_ >> 20));
}
