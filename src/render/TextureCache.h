#pragma once

// The decoded material textures of one model. A file (by its resolved path) is decoded once, and
// every material naming it shares the result; the decoded bytes of all of them stay under a cap,
// so that a few bytes of file claiming a huge image cannot grow the viewer once per material.

#include "render/Texture.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class TextureCache {
public:
    // Decoded bytes (every mip level, 4 bytes per texel) that one model's textures may hold.
    static constexpr int64_t kDefaultByteCap = int64_t(256) << 20;

    explicit TextureCache(int64_t byteCap = kDefaultByteCap) : byteCap_(byteCap) {}
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // The texture of material materialIndex's file with its mip chain, or null when the file
    // cannot be decoded or would pass the cap (logged, naming the material); std::bad_alloc when
    // a file within the cap finds no memory. Image loader thread only: one call at a time.
    std::shared_ptr<const Texture> Load(const char* path, size_t materialIndex,
                                        const std::atomic<bool>& cancelled);

    // What the decoded textures hold, and how many files were decoded. Any thread.
    int64_t DecodedBytes() const { return decodedBytes_.load(); }
    int DecodeCount() const { return decodeCount_.load(); }

    // The bytes that a width x height image's mip chain takes.
    static int64_t MipChainBytes(int64_t width, int64_t height);

private:
    void LogOverCap(size_t materialIndex, const char* path) const;

    const int64_t byteCap_;
    struct Entry {
        std::shared_ptr<const Texture> texture;  // null: none for the file
        bool overCap = false;                    // refused for the cap: each material is told
    };
    std::map<std::string, Entry> byPath_;
    std::atomic<int64_t> decodedBytes_{0};
    std::atomic<int> decodeCount_{0};
};
