#pragma once

// The decoded material textures of one model. A file (by its resolved path) is decoded once, and
// every material naming it shares the result.
//
// The model's textures are planned as a whole: the files' headers are read first, one after
// another on the image loader (each header's walk queued when the one before ends, so that the
// model holds at most one of the pool's threads for them). Once the model's input is closed, the
// cache asks the process's texture budget (TextureBudget.h) for room for every file at full size
// with its bookkeeping, and where the room granted is smaller, drops whole top mip levels, largest
// texture first, one level at a time, until the model fits; only what cannot be made to fit even at
// a side of one texel is left off. Which textures are reduced so depends on the files and the room,
// not on the order of the materials or on what decodes at once. Each file is then decoded straight
// at its planned size where its decoder can (JPEG's scaled decode, PNG's rows reduced as they come),
// side by side on the loader's threads, each with its mip chain made from its first level
// (BoxMipLevels.h; a level whose sides do not halve evenly is a task of its own).
//
// When another process's model needs room later, the budget tells this cache to shrink: the files
// planned to the new room give back top levels of their decoded textures (a copy of the lower
// levels replaces them), which the owner puts into its materials at a frame boundary (OnReduced).
//
// A file is left off only for damage, a format that cannot be read, the decode work limit, or a room
// that cannot hold it at a side of one texel; each is logged once per file with every material that
// names it, as is each reduction and each file whose decoder reported damage (it is still shown).

#include "base/ImageFileHeader.h"
#include "records/TextureReport.h"
#include "render/Texture.h"
#include "render/TextureBudget.h"
#include "render/TextureChain.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ImageLoader;

// A decoded texture as the cache keeps it: its levels, and how many top levels of the file's full
// mip chain it leaves out.
struct LoadedTexture {
    bool transparent = false;
    int dropped = 0;
    std::vector<TextureLevel> levels;
};

class TextureCache : public std::enable_shared_from_this<TextureCache> {
public:
    // What a texture costs beside its texels: the cache's record of each file with its header and
    // names, each material's share (its request, its place in the renderer's lists, its copy of the
    // level records), and the decoded texture's record with its block's. Together half again what
    // a model of 65,535 distinct 1 x 1 textures was measured to take for them (1.3 kB a texture).
    static constexpr int64_t kFileBookkeepingBytes = 1024;
    static constexpr int64_t kRequestBookkeepingBytes = 512;
    static constexpr int64_t kTextureBookkeepingBytes = 512;

    // A cache of a model of process (0: the viewer's own), with its claim on budget.
    static std::shared_ptr<TextureCache> Create(TextureBudget& budget = TextureBudget::Shared(),
                                                int64_t process = 0);
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    struct File;
    // One material's texture: queued by Queue, read by Take once the loader is idle.
    struct Request {
        size_t materialIndex = 0;
        std::string path;
        std::shared_ptr<File> file;  // set by the loader: the file's shared decode
    };

    // Queues material materialIndex's texture file: its header is read on loader in its turn. The
    // queued work holds the cache and the loader, so that their owner need not wait for it. One
    // thread at a time (the scene input's).
    std::shared_ptr<Request> Queue(const char* path, size_t materialIndex, ImageLoader& loader);
    // The model's textures queued so far are all it has: once their headers are read, they are
    // planned and decoded on loader. Textures queued later are planned with them again.
    void Close(ImageLoader& loader);

    // The request's texture once the loader has run everything (and all it posted); null when the
    // file is left off. A later reduction replaces it (OnReduced). Any thread.
    std::shared_ptr<const LoadedTexture> Take(const Request& request);

    // Queue, Close and Take on the calling thread: the file's header, the plan and the decode run
    // there and then (a decode waiting for room waits here). One caller at a time.
    std::shared_ptr<const LoadedTexture> Load(const char* path, size_t materialIndex);

    // Called (on a loader thread) whenever a texture already taken has been reduced or left off
    // since; the owner takes them again at its next frame boundary. Null removes it: once that call
    // returns, the callback no longer runs.
    void OnReduced(std::function<void()> reduced);

    // What became of the files, for the plug-in: meaningful once the loader is idle after Close.
    TextureReport Report() const;

    // What the decoded textures hold now, and how many files were decoded. Any thread.
    int64_t DecodedBytes() const;
    int DecodeCount() const { return decodeCount_.load(); }
    // The room the budget grants the model now.
    int64_t Room() const { return claim_->Room(); }

    // The bytes that a width x height image's mip chain takes.
    static int64_t MipChainBytes(int64_t width, int64_t height) { return ::MipChainBytes(width, height); }
    // What decoding the file that header describes, with its top `reduce` levels left out, holds at
    // its peak beside its levels: a progressive JPEG's coefficients, FreeImage's picture and its
    // 32-bit copy, or the copy and the scaling of levels whose sides do not halve evenly.
    static int64_t DecodePeakBytes(const ImageFileHeader& header, int reduce = 0);

private:
    explicit TextureCache(TextureBudget& budget);

    // The headers of the queued requests, one after another for a few milliseconds, then the next
    // turn is posted; the last one plans when the input is closed.
    void ReadHeaders(const std::atomic<bool>& cancelled);
    // Plans every file whose header is read to the room the budget grants, and posts what the plan
    // asks: decodes of new files, reductions of decoded ones.
    enum PlanKind : unsigned {
        Provisional = 1,  // while the input comes: the files read so far decode at full size, when
                          // all of them fit the room
        Shrink = 2,       // the room fell: the files read so far give back what passes it
        Whole = 4,        // the input is closed: every file
    };
    // Asks for a plan: the model's plans run one at a time, on one piece of work that takes the
    // latest asked for (a whole plan covers the others), so that no two of them cross.
    void PostPlan(PlanKind kind);
    void RunPlans(const std::atomic<bool>& cancelled);
    void Plan(PlanKind kind);
    void PlanProvisional();
    // What the files' and the materials' records take; charged to the claim as they grow (mutex_
    // held for ChargeRecords).
    int64_t RecordBytes() const;
    void ChargeRecords(int64_t records);
    void Decode(const std::shared_ptr<File>& file, const std::atomic<bool>& cancelled);
    // Decodes at `reduce`, with the levels' reservation; false when it cannot be decoded as the
    // header said, or when cancelled.
    bool DecodeLevels(File& file, int reduce, LoadedTexture& texture, const std::atomic<bool>& cancelled,
                      const std::shared_ptr<TextureBudget::Reservation>& reservation);
    // Replaces a decoded texture by its lower levels, as the plan now asks.
    void Reduce(const std::shared_ptr<File>& file);
    // The file's decode ends: loaded, or not.
    void Finish(const std::shared_ptr<File>& file, bool ok, bool cancelled);
    // The model's loader, as the upload last named it; null once the owner went.
    std::shared_ptr<ImageLoader> Loader() const;
    // Posts work on the model's loader; false when there is none (the owner went).
    bool Post(std::function<void(const std::atomic<bool>&)> work);
    void TellReduced();
    // Logs, once, a file left off or damaged (lock held).
    void Tell(File& file) const;

    TextureBudget& budget_;
    std::unique_ptr<TextureBudget::Claim> claim_;

    // The scene input's side, never held for long: the upload's thread queues under it.
    mutable std::mutex inputMutex_;
    std::weak_ptr<ImageLoader> loader_;
    size_t requestCount_ = 0;  // every material's request so far
    std::deque<std::shared_ptr<Request>> headerQueue_;
    bool readingHeaders_ = false;
    std::atomic<bool> closed_{false};

    // The files and the plan.
    mutable std::mutex mutex_;
    bool taken_ = false;  // the owner has taken textures: reductions are told
    // The files read so far that take part, at full size: their chains with their records, and the
    // largest decode's passing bytes; and those whose decode no plan has posted yet.
    int64_t fullBytes_ = 0, fullPeak_ = 0;
    std::vector<std::shared_ptr<File>> unposted_;
    unsigned plansAsked_ = 0;  // PlanKind bits
    bool planning_ = false;    // a piece of work runs the plans asked for
    uint64_t planVersion_ = 0;
    std::map<std::string, std::shared_ptr<File>> byPath_;
    std::vector<std::shared_ptr<TextureBudget::Reservation>> bookkeeping_;
    int64_t bookkeepingBytes_ = 0;
    int64_t room_ = 0;
    std::atomic<int> decodeCount_{0};

    std::mutex reducedMutex_;  // held while the callback runs, so that removing it waits for that
    std::function<void()> reduced_;
};
