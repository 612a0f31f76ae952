#include "render/TextureCache.h"

#include "base/BitmapFile.h"
#include "base/Log.h"
#include "render/BoxMipLevels.h"
#include "render/BoxReducer.h"
#include "render/ImageLoader.h"
#include "render/JpegTexture.h"
#include "render/PngTexture.h"
#include "render/TextureChain.h"
#include "render/TexturePlan.h"

#include <FreeImage.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

struct TextureCache::File {
    enum class State {
        Header,      // its header is not read yet
        Unreadable,  // not an image that can be read, damaged past showing, or past the work limit
        Planned,     // header read, waiting for the plan or its decode
        Decoding,
        Loaded,
        LeftOff,  // the model's room cannot hold it even at its smallest
        Cancelled
    };
    State state = State::Header;
    std::string key;   // the resolved path
    std::string path;  // as the first material named it
    ImageFileHeader header;
    std::vector<size_t> materials;  // every material that names it, in the order they came
    int skip = 0;                   // top levels the plan leaves out
    int toldSkip = 0;               // the reduction last logged
    bool decodePosted = false;
    std::string reason;  // why it is unreadable or left off
    std::string decoderMessages;
    bool damaged = false;  // the decoder reported damage in its data; it is shown as decoded
    bool told = false;     // its failure or damage is logged
    std::shared_ptr<LoadedTexture> texture;  // complete once loaded
    std::shared_ptr<TextureBudget::Reservation> peakReservation;
    std::atomic<int> levelsLeft{0};
    std::atomic<bool> levelFailed{false};

    // What became of it, for the log and the report: empty when it is shown as sent (or its end
    // is not known yet).
    std::string Verdict() const {
        const std::string messages = decoderMessages.empty() ? "" : ": " + decoderMessages;
        switch (state) {
            case State::Unreadable:
                return damaged ? "damaged (" + reason + messages + "); left off"
                               : "left off: " + reason + messages;
            case State::LeftOff:
                return "left off: " + reason;
            case State::Loaded:
            case State::Planned:
            case State::Decoding: {
                std::string text;
                if (skip > 0)
                    text = "shown at " + std::to_string(Width(skip)) + " x " + std::to_string(Height(skip)) +
                           " of its " + std::to_string(header.width) + " x " + std::to_string(header.height);
                if (damaged)
                    text +=
                        (text.empty() ? "" : "; ") + ("damaged (" + decoderMessages + "); shown as decoded");
                return text;
            }
            case State::Header:
            case State::Cancelled:
                break;
        }
        return {};
    }

    int Width(int s) const { return header.width >> s; }
    int Height(int s) const { return header.height >> s; }
    // It takes part in the plan: its header is read and it is neither unreadable nor left off.
    bool Planning() const {
        return state == State::Planned || state == State::Decoding || state == State::Loaded;
    }
};

namespace {

using BitmapPtr = std::shared_ptr<FIBITMAP>;
using Reservation = std::shared_ptr<TextureBudget::Reservation>;

void Unload(FIBITMAP* bitmap) {
    FreeImage_Unload(bitmap);
}

// A level's texels from a 32-bit image of its size: B, G, R, A bytes, rows top-down.
void CopyLevel(FIBITMAP* image32, TextureLevel& level) {
    FreeImage_ConvertToRawBits(level.pixels, image32, level.rowBytes, 32, FI_RGBA_RED_MASK,
                               FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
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

// Level l (l >= 1) from the first level with the box filter, as every level is made: not from the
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

// The first level from a picture FreeImage decoded, at 1 / 2^reduce of its size: its rows (top
// first) as 32 bits through the box reducer.
bool ReduceFromBitmap(FIBITMAP* decoded, int reduce, TextureLevel& level) {
    const BitmapPtr image32(FreeImage_ConvertTo32Bits(decoded), Unload);
    if (!image32)
        return false;
    const int width = int(FreeImage_GetWidth(image32.get())),
              height = int(FreeImage_GetHeight(image32.get()));
    if (reduce == 0) {
        CopyLevel(image32.get(), level);
        return true;
    }
    BoxReducer reducer(width, height, reduce, level);
    for (int y = 0; y < height; ++y)  // stored bottom-up
        reducer.AddRow(FreeImage_GetScanLine(image32.get(), height - 1 - y));
    return true;
}

// The path with links and dots resolved, so that two names of one file share one decode; the path
// itself when it cannot be resolved (it will not load either).
std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string MaterialList(const std::vector<size_t>& materials) {
    std::string text = materials.size() == 1 ? "material " : "materials ";
    for (size_t i = 0; i < materials.size() && i < 8; ++i)
        text += (i ? ", " : "") + std::to_string(materials[i]);
    if (materials.size() > 8)
        text += " and " + std::to_string(materials.size() - 8) + " more";
    return text;
}

std::string Mebibytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld MiB", (long long)((bytes + (1 << 20) - 1) >> 20));
    return text;
}

std::string Gibibytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(int64_t(1) << 30));
    return text;
}

}  // namespace

int64_t TextureCache::DecodePeakBytes(const ImageFileHeader& header, int reduce) {
    const int64_t pixels = int64_t(header.width) * header.height;
    // FreeImage's picture of the file's own kind, then its 32-bit copy.
    const auto freeImage = [pixels](int64_t bytesPerPixel) { return pixels * (bytesPerPixel + 4); };
    int64_t decode = 0;
    switch (header.kind) {
        case ImageFileKind::Jpeg: {
            const JpegStructure& j = header.jpeg;
            decode = j.precision == 8 && (j.components == 1 || j.components == 3)
                         ? JpegDecodePeakBytes(j, reduce)
                         : freeImage(4);
            break;
        }
        case ImageFileKind::Png: {
            const PngStructure& p = header.png;
            decode = PngDecodedDirectly(p.bitDepth, p.colourType, p.transparentColour, p.gamma)
                         ? PngDecodePeakBytes(p, reduce)
                         : freeImage(p.bitDepth > 8 ? 8 : 4);
            break;
        }
        case ImageFileKind::Other:
            decode = freeImage(std::max(header.bitsPerPixel, 32) / 8);
            break;
    }
    // Levels whose sides do not halve evenly are scaled from a copy of the first level, each
    // through a picture of its width and the first level's height, several at once.
    const int width = header.width >> reduce, height = header.height >> reduce;
    int levels = 1;
    for (int w = width, h = height; w > 1 && h > 1; w /= 2, h /= 2)
        ++levels;
    const int64_t first = 4 * int64_t(width) * height;
    int64_t uneven = 0;
    if (LastExactBoxLevel(width, height, levels) < levels - 1)
        uneven = 2 * first + MipChainBytes(width, height) - first;
    return std::max(decode, uneven);
}

std::shared_ptr<TextureCache> TextureCache::Create(TextureBudget& budget, int64_t process) {
    std::shared_ptr<TextureCache> cache(new TextureCache(budget));
    // The budget's call comes from another model's thread: it only posts a new plan, and only while
    // the cache is there.
    cache->claim_ = budget.Join(process, [weak = std::weak_ptr<TextureCache>(cache)](int64_t) {
        if (const std::shared_ptr<TextureCache> self = weak.lock())
            self->PostPlan(PlanKind::Shrink);
    });
    return cache;
}

TextureCache::TextureCache(TextureBudget& budget) : budget_(budget) {}

TextureCache::~TextureCache() {
    // What the cache's records held in the budget goes with them; the levels keep theirs.
    bookkeeping_.clear();
    claim_.reset();
}

void TextureCache::Post(std::function<void(const std::atomic<bool>&)> work) {
    std::shared_ptr<ImageLoader> loader;
    {
        std::lock_guard lock(inputMutex_);
        loader = loader_.lock();
    }
    if (!loader)
        return;
    loader->Post([self = shared_from_this(), work = std::move(work)](const std::atomic<bool>& cancelled) {
        work(cancelled);
    });
}

std::shared_ptr<TextureCache::Request> TextureCache::Queue(const char* path, size_t materialIndex,
                                                           ImageLoader& loader) {
    auto request = std::make_shared<Request>();
    request->materialIndex = materialIndex;
    request->path = path;
    bool start = false;
    {
        std::lock_guard lock(inputMutex_);
        loader_ = loader.shared_from_this();
        requests_.push_back(request);
        headerQueue_.push_back(request);
        start = !readingHeaders_;
        readingHeaders_ = true;
    }
    if (start)
        Post([this](const std::atomic<bool>& cancelled) { ReadHeaders(cancelled); });
    return request;
}

void TextureCache::Close(ImageLoader& loader) {
    bool plan = false;
    {
        std::lock_guard lock(inputMutex_);
        loader_ = loader.shared_from_this();
        plan = !closed_ && !readingHeaders_;
        closed_ = true;
    }
    // Otherwise the header walks plan once they end.
    if (plan)
        PostPlan(PlanKind::Whole);
}

void TextureCache::ReadHeaders(const std::atomic<bool>& cancelled) {
    // A turn reads headers for a few milliseconds, then lets the other models' work go first.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    bool more = false;
    for (;;) {
        std::shared_ptr<Request> request;
        {
            std::lock_guard lock(inputMutex_);
            if (cancelled)
                return;
            if (headerQueue_.empty()) {
                readingHeaders_ = false;
                break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                more = true;
                break;
            }
            request = std::move(headerQueue_.front());
            headerQueue_.pop_front();
        }
        const std::string key = ResolvedPath(request->path);
        std::shared_ptr<File> file;
        {
            std::lock_guard lock(mutex_);
            auto it = byPath_.find(key);
            if (it == byPath_.end()) {
                file = std::make_shared<File>();
                file->key = key;
                file->path = request->path;
                it = byPath_.emplace(key, file).first;
            }
            request->file = it->second;
            it->second->materials.push_back(request->materialIndex);
        }
        if (!file)
            continue;
        // The header and the structure only: a file that would take too long to decode, or that is
        // cut short, is refused before any pixel.
        ImageFileHeader header;
        const bool readable = ReadImageFileHeader(request->path.c_str(), ImageLimits(), header, &cancelled);
        if (header.cancelled)
            return;  // the owner went
        std::lock_guard lock(mutex_);
        file->header = std::move(header);
        if (!readable) {
            file->state = File::State::Unreadable;
            file->reason = file->header.problem;
            file->damaged = file->header.damaged;
        } else {
            file->state = File::State::Planned;
            fullBytes_ += ChainBlockBytes(file->header.width, file->header.height) + kTextureBookkeepingBytes;
            fullPeak_ = std::max(fullPeak_, DecodePeakBytes(file->header));
            unposted_.push_back(file);
        }
    }
    // While the model's input comes, the files read so far decode at full size as long as all of
    // them fit the room; the plan of the whole model, once its input is closed, decides the rest.
    bool closed = false;
    {
        std::lock_guard lock(inputMutex_);
        closed = closed_ && !readingHeaders_;
    }
    if (closed)
        Plan(PlanKind::Whole);
    else
        PlanProvisional();
    // The next turn is queued behind the other owners' work.
    if (more)
        Post([this](const std::atomic<bool>& c) { ReadHeaders(c); });
}

void TextureCache::PostPlan(PlanKind kind) {
    Post([this, kind](const std::atomic<bool>& cancelled) {
        if (!cancelled)
            Plan(kind);
    });
}

int64_t TextureCache::RecordBytes() const {
    size_t requests = 0;
    {
        std::lock_guard lock(inputMutex_);
        requests = requests_.size();
    }
    std::lock_guard lock(mutex_);
    return int64_t(byPath_.size()) * kFileBookkeepingBytes + int64_t(requests) * kRequestBookkeepingBytes;
}

void TextureCache::ChargeRecords(int64_t records) {
    if (bookkeepingBytes_ < records) {
        bookkeeping_.push_back(claim_->Force(records - bookkeepingBytes_));
        bookkeepingBytes_ = records;
    }
}

void TextureCache::PlanProvisional() {
    const int64_t records = RecordBytes();
    int64_t demand = 0;
    {
        std::lock_guard lock(mutex_);
        demand = records + fullBytes_ + fullPeak_;
    }
    const int64_t room = claim_->Want(demand);
    std::vector<std::shared_ptr<File>> decode;
    {
        std::lock_guard lock(mutex_);
        // The model's whole plan decides, once its input is closed.
        if (closed_ || demand > room || planVersion_ > 0)
            return;
        ChargeRecords(records);
        claim_->Plan(demand);
        for (const auto& file : unposted_)
            if (file->state == File::State::Planned && !file->decodePosted && file->skip == 0) {
                file->decodePosted = true;
                decode.push_back(file);
            }
        unposted_.clear();
    }
    for (const auto& file : decode)
        Post([this, file](const std::atomic<bool>& cancelled) { Decode(file, cancelled); });
}

void TextureCache::Plan(PlanKind kind) {
    {
        std::lock_guard lock(inputMutex_);
        if (kind == PlanKind::Whole && (!closed_ || readingHeaders_))
            return;  // the header walks plan once they end
    }
    // What the model would take at full size: the budget's answer is its room.
    const int64_t records = RecordBytes();
    std::vector<std::shared_ptr<File>> files;
    int64_t demand = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, file] : byPath_)
            files.push_back(file);
        demand = records + fullBytes_ + fullPeak_;
    }
    const int64_t room = claim_->Want(demand);

    std::vector<std::function<void(const std::atomic<bool>&)>> work;
    std::vector<std::shared_ptr<LoadedTexture>> dropped;  // freed outside the lock
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        unposted_.clear();
        ++planVersion_;
        room_ = room;
        ChargeRecords(records);
        std::vector<TexturePlanItem> items;
        std::vector<File*> planned;
        for (const auto& file : files) {
            if (!file->Planning())
                continue;
            TexturePlanItem item;
            item.key = file->key;
            item.width = file->header.width;
            item.height = file->header.height;
            item.skip = file->skip;
            item.peak = [header = &file->header](int skip) { return DecodePeakBytes(*header, skip); };
            items.push_back(std::move(item));
            planned.push_back(file.get());
        }
        claim_->Plan(PlanTextures(items, records, kTextureBookkeepingBytes, room));
        for (size_t i = 0; i < items.size(); ++i) {
            File& f = *planned[i];
            f.skip = items[i].skip;
            if (items[i].leftOff) {
                tell |= f.state == File::State::Loaded && taken_;
                f.state = File::State::LeftOff;
                dropped.push_back(std::move(f.texture));
                f.reason = "the model's share of the viewer's texture memory (" + Mebibytes(room) +
                           ") cannot hold it even at its smallest";
            }
        }
        for (const auto& file : files) {
            File& f = *file;
            if (closed_)  // every material that names it has come
                Tell(f);
            if (f.state == File::State::Unreadable || f.state == File::State::LeftOff)
                continue;
            if (f.skip != f.toldSkip && f.state != File::State::Cancelled) {
                f.toldSkip = f.skip;
                ::Log("renderer: the texture %.300s of %s is shown at %d x %d of its %d x %d: the model's "
                      "share of the viewer's texture memory is %s of %s",
                      f.path.c_str(), MaterialList(f.materials).c_str(), f.Width(f.skip), f.Height(f.skip),
                      f.header.width, f.header.height, Mebibytes(room).c_str(),
                      Mebibytes(budget_.Capacity()).c_str());
            }
            if (f.state == File::State::Planned && !f.decodePosted) {
                f.decodePosted = true;
                work.push_back([this, file](const std::atomic<bool>& cancelled) { Decode(file, cancelled); });
            } else if (f.state == File::State::Loaded && f.texture && f.skip > f.texture->dropped) {
                work.push_back([this, file](const std::atomic<bool>&) { Reduce(file); });
            }
        }
    }
    for (auto& w : work)
        Post(std::move(w));
    if (tell)
        TellReduced();
}

void TextureCache::Decode(const std::shared_ptr<File>& file, const std::atomic<bool>& cancelled) {
    int reduce = 0;
    uint64_t version = 0;
    int64_t levels = 0, peak = 0;
    {
        std::lock_guard lock(mutex_);
        if (cancelled || file->state != File::State::Planned) {
            file->decodePosted = false;
            return;
        }
        reduce = file->skip;
        version = planVersion_;
        levels = ChainBlockBytes(file->Width(reduce), file->Height(reduce)) + kTextureBookkeepingBytes;
        peak = DecodePeakBytes(file->header, reduce);
    }
    Reservation levelsReservation, peakReservation;
    uint64_t generation = 0;
    switch (claim_->Admit(levels, peak, levelsReservation, peakReservation, generation)) {
        case TextureBudget::Admission::Admitted:
            break;
        case TextureBudget::Admission::Wait: {
            // Off the pool, so that no thread waits: the budget posts the file again once bytes go
            // back or rooms change, and the loader's waiters wait for it meanwhile.
            const std::shared_ptr<ImageLoader> loader = loader_.lock();
            if (!loader)
                return;
            std::shared_ptr<ImageLoader::Hold> hold = loader->HoldIdle();
            budget_.WhenFreed(generation, [self = shared_from_this(), file, hold] {
                hold->Post([self, file, hold](const std::atomic<bool>& c) { self->Decode(file, c); });
            });
            return;
        }
        case TextureBudget::Admission::Refused: {
            std::unique_lock lock(mutex_);
            if (version != planVersion_ || file->skip != reduce) {
                // Planned again meanwhile: it is tried at its new size.
                lock.unlock();
                Post([this, file](const std::atomic<bool>& c) { Decode(file, c); });
                return;
            }
            file->state = File::State::LeftOff;
            file->reason = "its decode would need " + Mebibytes(levels + peak) +
                           " at once, more than the model's share of the viewer's texture memory (" +
                           Mebibytes(room_) + ")";
            Tell(*file);
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        file->state = File::State::Decoding;
        file->peakReservation = std::move(peakReservation);
    }
    auto texture = std::make_shared<LoadedTexture>();
    texture->dropped = reduce;
    bool ok = false;
    try {
        ok = DecodeLevels(*file, reduce, *texture, cancelled, levelsReservation) && !cancelled;
    } catch (...) {
        Finish(file, false, false);
        throw;
    }
    levelsReservation.reset();  // the levels' block keeps it
    if (!ok) {
        Finish(file, false, cancelled);
        return;
    }
    const int count = int(texture->levels.size());
    const int lastExact = LastExactBoxLevel(texture->levels[0].width, texture->levels[0].height, count);
    MakeExactBoxLevels(texture->levels, lastExact);
    {
        std::lock_guard lock(mutex_);
        file->texture = texture;
    }
    if (lastExact == count - 1 || cancelled) {
        Finish(file, !cancelled, cancelled);
        return;
    }
    // Levels whose sides do not halve evenly are FreeImage's from the first level, each a task.
    const BitmapPtr image32 = BottomUpCopy(texture->levels[0]);
    if (!image32) {
        Finish(file, false, false);
        return;
    }
    file->levelsLeft = count - 1 - lastExact;
    // Pushed to the front last level first, so that the largest runs first. Each task holds the
    // cache, whose Finish it calls; tasks that a cancelled loader drops free the file with it.
    const std::shared_ptr<ImageLoader> loader = loader_.lock();
    for (int l = count - 1; l > lastExact; --l) {
        auto makeLevel = [self = shared_from_this(), file, texture, image32, l](const std::atomic<bool>& c) {
            if (c || !MakeLevel(image32.get(), texture->levels[size_t(l)]))
                file->levelFailed = true;
            if (--file->levelsLeft == 0)
                self->Finish(file, !file->levelFailed && !c, c);
        };
        if (loader)
            loader->PostNext(makeLevel);
        else
            makeLevel(cancelled);
    }
}

bool TextureCache::DecodeLevels(File& file, int reduce, LoadedTexture& texture,
                                const std::atomic<bool>& cancelled,
                                const std::shared_ptr<TextureBudget::Reservation>& reservation) {
    const int width = file.header.width, height = file.header.height;
    const auto allocate = [&reservation](int w, int h) { return AllocateChain(w, h, reservation); };
    std::string messages;
    DirectDecode direct = DirectDecode::NotHandled;
    {
        const std::unique_ptr<FILE, int (*)(FILE*)> opened(OpenRegularFile(file.path.c_str()), std::fclose);
        if (!opened)
            return false;
        // The scans the header was judged and charged by, and no more: the file may have been swapped
        // for another of its size since.
        const int maxScans = std::max(file.header.jpeg.scans, 1);
        direct = DecodeJpegTexture(opened.get(), width, height, reduce, allocate, texture.levels, messages,
                                   cancelled, maxScans);
        if (direct == DirectDecode::NotHandled)
            direct = DecodePngTexture(opened.get(), width, height, reduce, allocate, texture.levels,
                                      texture.transparent, messages, cancelled);
    }
    if (direct != DirectDecode::NotHandled) {
        std::lock_guard lock(mutex_);
        file.decoderMessages = messages;
        file.damaged = direct == DirectDecode::DecodedDamaged;
        return direct == DirectDecode::Decoded || direct == DirectDecode::DecodedDamaged;
    }
    const BitmapPtr decoded(LoadBitmapFile(file.path.c_str(), 0, ImageLimits(), &messages), Unload);
    {
        std::lock_guard lock(mutex_);
        file.decoderMessages = messages;
    }
    // The decoder agreed with the header that the plan was made by.
    if (!decoded || int(FreeImage_GetWidth(decoded.get())) != width ||
        int(FreeImage_GetHeight(decoded.get())) != height || cancelled)
        return false;
    texture.transparent = FreeImage_IsTransparent(decoded.get());
    texture.levels = allocate(width >> reduce, height >> reduce);
    return ReduceFromBitmap(decoded.get(), reduce, texture.levels[0]);
}

void TextureCache::Reduce(const std::shared_ptr<File>& file) {
    std::shared_ptr<LoadedTexture> old;
    int skip = 0;
    {
        std::lock_guard lock(mutex_);
        if (file->state != File::State::Loaded || !file->texture || file->skip <= file->texture->dropped)
            return;
        old = file->texture;
        skip = file->skip;
    }
    // The lower levels are copied into a chain of their own: the original goes once nothing holds it,
    // and with it its bytes. The copy is counted at once: it gives back more than it takes.
    const int k = skip - old->dropped;
    auto texture = std::make_shared<LoadedTexture>();
    texture->transparent = old->transparent;
    texture->dropped = skip;
    const TextureLevel& first = old->levels[size_t(k)];
    texture->levels =
        AllocateChain(first.width, first.height,
                      claim_->Force(ChainBlockBytes(first.width, first.height) + kTextureBookkeepingBytes));
    for (size_t l = 0; l < texture->levels.size(); ++l) {
        const TextureLevel& from = old->levels[size_t(k) + l];
        TextureLevel& to = texture->levels[l];
        std::memcpy(to.pixels, from.pixels, size_t(from.rowBytes) * size_t(from.height));
    }
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        if (file->texture != old)
            return;  // left off or reduced meanwhile
        file->texture = texture;
        tell = taken_;
    }
    old.reset();
    if (tell)
        TellReduced();
}

void TextureCache::Finish(const std::shared_ptr<File>& file, bool ok, bool cancelled) {
    bool reduce = false;
    // Given back outside the lock: the budget's waiters run on this thread.
    std::shared_ptr<TextureBudget::Reservation> peak;
    std::shared_ptr<LoadedTexture> failed;
    {
        std::lock_guard lock(mutex_);
        if (file->state != File::State::Decoding)
            return;
        // The decode's own memory is gone; the levels keep their share of the budget while they live.
        peak = std::move(file->peakReservation);
        if (ok) {
            file->state = File::State::Loaded;
            ++decodeCount_;
            if (closed_)
                Tell(*file);
            // Planned smaller while it decoded.
            reduce = file->skip > file->texture->dropped;
        } else {
            failed = std::move(file->texture);
            file->state = cancelled ? File::State::Cancelled : File::State::Unreadable;
            // It no longer wants its room.
            fullBytes_ -= ChainBlockBytes(file->header.width, file->header.height) + kTextureBookkeepingBytes;
            if (file->reason.empty())
                file->reason = "its image data is damaged";
            file->damaged = !cancelled;
            if (closed_ && !cancelled)
                Tell(*file);
        }
    }
    if (reduce)
        Post([this, file](const std::atomic<bool>&) { Reduce(file); });
}

void TextureCache::Tell(File& file) const {
    // Reductions have lines of their own as they are planned.
    const bool failed = file.state == File::State::Unreadable || file.state == File::State::LeftOff;
    if (file.told || !(failed || (file.state == File::State::Loaded && file.damaged)))
        return;
    const std::string verdict = file.Verdict();
    if (verdict.empty())
        return;
    ::Log("renderer: the texture %.300s of %s: %.600s", file.path.c_str(),
          MaterialList(file.materials).c_str(), verdict.c_str());
    file.told = true;
}

void TextureCache::TellReduced() {
    std::lock_guard lock(reducedMutex_);
    if (reduced_)
        reduced_();
}

void TextureCache::OnReduced(std::function<void()> reduced) {
    std::lock_guard lock(reducedMutex_);
    reduced_ = std::move(reduced);
}

std::shared_ptr<const LoadedTexture> TextureCache::Load(const char* path, size_t materialIndex) {
    static DecodePool onCaller{DecodePool::OnCaller()};
    const std::shared_ptr<ImageLoader> loader = ImageLoader::Create(onCaller);
    const std::shared_ptr<Request> request = Queue(path, materialIndex, *loader);
    Close(*loader);
    loader->WaitIdle(nullptr);
    return Take(*request);
}

std::shared_ptr<const LoadedTexture> TextureCache::Take(const Request& request) {
    std::lock_guard lock(mutex_);
    taken_ = true;
    if (!request.file || request.file->state != File::State::Loaded)
        return nullptr;  // left off (logged), or the loader went before it ran
    return request.file->texture;
}

int64_t TextureCache::DecodedBytes() const {
    std::lock_guard lock(mutex_);
    int64_t bytes = 0;
    for (const auto& [key, file] : byPath_)
        if (file->state == File::State::Loaded && file->texture)
            bytes += MipChainBytes(file->texture->levels[0].width, file->texture->levels[0].height);
    return bytes;
}

TextureReport TextureCache::Report() const {
    std::lock_guard lock(mutex_);
    TextureReport report;
    int files = 0, reduced = 0;
    for (const auto& [key, file] : byPath_) {
        const File& f = *file;
        ++files;
        reduced += f.skip > 0 && f.Planning();
        TextureFinding finding;
        finding.text = f.Verdict();
        if (finding.text.empty())
            continue;
        finding.path = f.path;
        for (size_t m : f.materials)
            finding.materials.push_back(int(m));
        report.findings.push_back(std::move(finding));
    }
    if (reduced > 0)
        report.summary =
            std::to_string(reduced) + " of " + std::to_string(files) +
            " textures shown at half size or less: the viewer keeps " + Gibibytes(budget_.Capacity()) +
            " of textures" +
            (room_ < budget_.Capacity() ? ", " + Gibibytes(room_) + " of them for this model" : "");
    return report;
}
