#pragma once

// The decoded material textures of one model. A file (by its resolved path) is decoded once, and
// every material naming it shares the result; the decoded bytes of all of them stay under a cap,
// so that a few bytes of file claiming a huge image cannot grow the viewer once per material, and
// under the process's budget (TextureBudget.h) together with what their decodes hold on the way.
//
// The files decode side by side on the image loader's threads, each with its mip chain made from the
// full image (BoxMipLevels.h; a level whose sides do not halve evenly is a task of its own). Which
// files the cap admits does not depend on that:
// the headers are judged one after another in the order the materials asked for them.

#include "base/TextureBytes.h"
#include "render/Texture.h"
#include "render/TextureBudget.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class ImageLoader;
struct ImageFileHeader;

class TextureCache : public std::enable_shared_from_this<TextureCache> {
public:
    static constexpr int64_t kDefaultByteCap = kModelTextureByteCap;

    explicit TextureCache(int64_t byteCap = kDefaultByteCap, TextureBudget& budget = TextureBudget::Shared())
        : byteCap_(byteCap), budget_(budget) {}
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    struct File;
    // One material's texture: queued by Queue, read by Take once the loader is idle.
    struct Request {
        size_t materialIndex = 0;
        std::string path;
        uint64_t turn = 0;           // its place in the order the headers are judged
        std::shared_ptr<File> file;  // set by the loader: the file's shared decode
    };

    // Queues the decode of material materialIndex's texture file on loader (its levels too), or
    // only its share of a file that another material named first. The queued work holds the cache
    // (owned by a shared pointer) and the loader, so that their owner need not wait for it. Any one
    // thread.
    std::shared_ptr<Request> Queue(const char* path, size_t materialIndex, ImageLoader& loader);

    // The request's texture with its mip chain once the loader has run it (and all it posted); null
    // when the file is past the model's cap or the process's budget or cannot be loaded (each logged
    // once per file, naming the first material that asked for it). One thread at a time.
    std::shared_ptr<const Texture> Take(const Request& request);

    // As Queue and Take, decoding on the calling thread. One caller at a time, and none while a
    // queued request runs.
    std::shared_ptr<const Texture> Load(const char* path, size_t materialIndex,
                                        const std::atomic<bool>& cancelled);

    // What the decoded textures hold, and how many files were decoded. Any thread.
    int64_t DecodedBytes() const { return decodedBytes_.load(); }
    int DecodeCount() const { return decodeCount_.load(); }

    // The bytes that a width x height image's mip chain takes.
    static int64_t MipChainBytes(int64_t width, int64_t height) { return ::MipChainBytes(width, height); }
    // What decoding the file that header describes holds at its peak beside its levels: the
    // coefficients of a JPEG of several scans, FreeImage's picture and its 32-bit copy, or the copy
    // and the scaling of levels whose sides do not halve evenly.
    static int64_t DecodePeakBytes(const ImageFileHeader& header);

private:
    // Runs the request: its file's header is judged in its turn, and a new file is decoded, its
    // levels posted to loader (on this thread when null).
    void Run(Request& request, ImageLoader* loader, const std::atomic<bool>& cancelled);
    // Waits for the request's turn to judge a header; false when cancelled first.
    bool WaitTurn(uint64_t turn, const std::atomic<bool>& cancelled);
    void EndTurn();
    void Decode(const std::shared_ptr<File>& file, const char* path, ImageLoader* loader,
                const std::atomic<bool>& cancelled);
    // Decode, with what throws ending the file's decode.
    void DecodeAdmitted(const std::shared_ptr<File>& file, const char* path, ImageLoader* loader,
                        const std::atomic<bool>& cancelled);
    // The file fits the budget once decodes under way have ended: it is admitted again once bytes
    // go back, on loader without holding a thread (on this thread, waiting, when loader is null).
    void WaitForBudget(const std::shared_ptr<File>& file, const std::string& path, ImageLoader* loader,
                       uint64_t generation);
    void RetryAdmission(const std::shared_ptr<File>& file, const std::string& path, ImageLoader& loader,
                        const std::atomic<bool>& cancelled);
    void RefuseForBudget(File& file);
    // Allocates the texture's levels and fills the first from the file; false when it cannot be
    // decoded as the header said, or when cancelled.
    static bool DecodeFirstLevel(File& file, const char* path, Texture& texture,
                                 const std::atomic<bool>& cancelled);
    // The file's decode ends: loaded, or not (its bytes go back to the cap and the budget). Once per
    // file.
    void Finish(File& file, bool ok, bool cancelled = false);
    // Says once per file why it is not loaded.
    void Tell(File& file, const Request& request) const;

    const int64_t byteCap_;
    TextureBudget& budget_;
    std::mutex mutex_;
    std::condition_variable turnTaken_;
    uint64_t nextTurn_ = 0;     // the next Queue's turn
    uint64_t currentTurn_ = 0;  // the turn that may judge its header now
    std::map<std::string, std::shared_ptr<File>> byPath_;
    int64_t reservedBytes_ = 0;  // admitted by the cap: decoded, or decoding
    std::atomic<int64_t> decodedBytes_{0};
    std::atomic<int> decodeCount_{0};
};
