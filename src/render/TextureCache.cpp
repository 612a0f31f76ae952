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
#include <future>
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
        OverCap,     // past the model's cap
        OverBudget,  // past the process's budget
        Cancelled
    };
    State state = State::Decoding;
    std::string reason;  // why it is unreadable
    std::string decoderMessages;
    std::shared_ptr<Texture> texture;  // complete once loaded
    int width = 0, height = 0;         // what the header said
    int64_t bytes = 0;                 // admitted by the cap
    // The budget's share: the levels' bytes (their pixel block keeps it once allocated), and what
    // the decode holds on the way until it ends.
    std::shared_ptr<TextureBudget::Reservation> levelsReservation, peakReservation;
    int64_t peakBytes = 0;  // what the decode holds on the way
    std::atomic<int> levelsLeft{0};
    std::atomic<bool> levelFailed{false};
    bool told = false;  // Take logged why it is not loaded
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
// textures does not use up the process's mappings. The block keeps reservation (may be null) until
// it is freed. Throws std::bad_alloc.
using Reservation = std::shared_ptr<TextureBudget::Reservation>;
std::shared_ptr<uint8_t[]> PixelBlock(size_t bytes, Reservation reservation = nullptr) {
    // A shared pointer that cannot be made frees what it was given.
    if (bytes < kHugePageBytes)
        return std::shared_ptr<uint8_t[]>(new uint8_t[bytes], [reservation](uint8_t* p) { delete[] p; });
    const size_t tail = bytes % kHugePageBytes;
    const size_t mapped = tail >= kHugePageBytes / 2 ? bytes + (kHugePageBytes - tail) : bytes;
    return std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(MapAlignedPages(mapped, kHugePageBytes)),
                                      [mapped, reservation](uint8_t* p) { UnmapAlignedPages(p, mapped); });
}

// The levels of a width x height texture's mip chain in one block (PixelBlock) that keeps
// reservation. Throws std::bad_alloc.
std::vector<TextureLevel> AllocateChain(int width, int height, const Reservation& reservation) {
    const std::shared_ptr<uint8_t[]> block =
        PixelBlock(size_t(TextureCache::MipChainBytes(width, height)), reservation);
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

int64_t TextureCache::DecodePeakBytes(const ImageFileHeader& header) {
    const int64_t pixels = int64_t(header.width) * header.height;
    // FreeImage's picture of the file's own kind, then its 32-bit copy.
    const auto freeImage = [pixels](int64_t bytesPerPixel) { return pixels * (bytesPerPixel + 4); };
    int64_t decode = 0;
    switch (header.kind) {
        case ImageFileKind::Jpeg: {
            const JpegStructure& j = header.jpeg;
            decode = j.CoefficientBytes();
            if (j.precision != 8 || (j.components != 1 && j.components != 3))
                decode += freeImage(4);
            break;
        }
        case ImageFileKind::Png: {
            const PngStructure& p = header.png;
            if (!PngDecodedDirectly(p.bitDepth, p.colourType, p.transparentColour, p.gamma))
                decode = freeImage(p.bitDepth > 8 ? 8 : 4);
            break;
        }
        case ImageFileKind::Other:
            decode = freeImage(std::max(header.bitsPerPixel, 32) / 8);
            break;
    }
    // Levels whose sides do not halve evenly are scaled from a copy of the full picture, each
    // through a picture of its width and the full height, several at once.
    int levels = 1;
    for (int w = header.width, h = header.height; w > 1 && h > 1; w /= 2, h /= 2)
        ++levels;
    int64_t uneven = 0;
    if (LastExactBoxLevel(header.width, header.height, levels) < levels - 1)
        uneven = 2 * 4 * pixels + MipChainBytes(header.width, header.height) - 4 * pixels;
    return std::max(decode, uneven);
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
    loader.Post([cache = shared_from_this(), request, owner = loader.shared_from_this()](
                    const std::atomic<bool>& cancelled) { cache->Run(*request, owner.get(), cancelled); });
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
    TextureBudget::Admission admission = TextureBudget::Admission::Admitted;
    uint64_t generation = 0;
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
        // The header and the structure only: a file that would take too long, or too much, to
        // decode, or that is cut short, is refused before any pixel.
        ImageFileHeader header;
        if (!ReadImageFileHeader(request.path.c_str(), ImageLimits(), header)) {
            file->state = File::State::Unreadable;
            file->reason = header.problem;
            return;
        }
        const int64_t bytes = MipChainBytes(header.width, header.height);
        file->width = header.width;
        file->height = header.height;
        file->peakBytes = DecodePeakBytes(header);
        std::lock_guard lock(mutex_);
        if (bytes > byteCap_ - reservedBytes_) {
            file->state = File::State::OverCap;
            return;
        }
        admission =
            budget_.Admit(bytes, file->peakBytes, file->levelsReservation, file->peakReservation, generation);
        if (admission == TextureBudget::Admission::Refused) {
            file->state = File::State::OverBudget;
            return;
        }
        // The model's cap holds the file from here, whether it decodes now or once the budget has room.
        reservedBytes_ += bytes;
        file->bytes = bytes;
    }
    if (admission == TextureBudget::Admission::Wait)
        WaitForBudget(file, request.path, loader, generation);
    else
        DecodeAdmitted(file, request.path.c_str(), loader, cancelled);
}

void TextureCache::DecodeAdmitted(const std::shared_ptr<File>& file, const char* path, ImageLoader* loader,
                                  const std::atomic<bool>& cancelled) {
    try {
        Decode(file, path, loader, cancelled);
    } catch (...) {
        Finish(*file, false);
        throw;
    }
}

void TextureCache::WaitForBudget(const std::shared_ptr<File>& file, const std::string& path,
                                 ImageLoader* loader, uint64_t generation) {
    if (!loader) {
        // Decoding on the calling thread: it waits here.
        for (;;) {
            std::promise<void> freed;
            budget_.WhenFreed(generation, [&freed] { freed.set_value(); });
            freed.get_future().wait();
            TextureBudget::Admission admission;
            {
                std::lock_guard lock(mutex_);
                admission = budget_.Admit(file->bytes, file->peakBytes, file->levelsReservation,
                                          file->peakReservation, generation);
            }
            if (admission == TextureBudget::Admission::Admitted) {
                const std::atomic<bool> cancelled{false};
                DecodeAdmitted(file, path.c_str(), nullptr, cancelled);
                return;
            }
            if (admission == TextureBudget::Admission::Refused) {
                RefuseForBudget(*file);
                return;
            }
        }
    }
    // Off the pool, so that no thread waits: the budget posts the file again once bytes go back,
    // and the loader's waiters wait for it meanwhile.
    std::shared_ptr<ImageLoader::Hold> hold = loader->HoldIdle();
    budget_.WhenFreed(generation, [self = shared_from_this(), file, path, hold] {
        hold->Post([self, file, path, owner = hold](const std::atomic<bool>& cancelled) {
            self->RetryAdmission(file, path, owner->Loader(), cancelled);
        });
    });
}

void TextureCache::RetryAdmission(const std::shared_ptr<File>& file, const std::string& path,
                                  ImageLoader& loader, const std::atomic<bool>& cancelled) {
    if (cancelled) {
        Finish(*file, false, true);
        return;
    }
    TextureBudget::Admission admission;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        admission = budget_.Admit(file->bytes, file->peakBytes, file->levelsReservation,
                                  file->peakReservation, generation);
    }
    switch (admission) {
        case TextureBudget::Admission::Admitted:
            DecodeAdmitted(file, path.c_str(), &loader, cancelled);
            return;
        case TextureBudget::Admission::Wait:
            WaitForBudget(file, path, &loader, generation);
            return;
        case TextureBudget::Admission::Refused:
            RefuseForBudget(*file);
            return;
    }
}

void TextureCache::RefuseForBudget(File& file) {
    std::lock_guard lock(mutex_);
    if (file.state != File::State::Decoding)
        return;
    reservedBytes_ -= file.bytes;
    file.state = File::State::OverBudget;
}

void TextureCache::Decode(const std::shared_ptr<File>& file, const char* path, ImageLoader* loader,
                          const std::atomic<bool>& cancelled) {
    auto texture = std::make_shared<Texture>();
    // Every level is allocated before any is made, so that the model is not shown without one.
    if (!DecodeFirstLevel(*file, path, *texture, cancelled) || cancelled) {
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
    // Pushed to the front last level first, so that the largest runs first. Each task holds the
    // cache, whose Finish it calls; tasks that a cancelled loader drops free the file with it.
    const std::shared_ptr<TextureCache> self = loader ? shared_from_this() : nullptr;
    for (int l = levels - 1; l > lastExact; --l) {
        auto makeLevel = [this, self, file, image32, l](const std::atomic<bool>& cancelled) {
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

bool TextureCache::DecodeFirstLevel(File& file, const char* path, Texture& texture,
                                    const std::atomic<bool>& cancelled) {
    const auto allocate = [&file](int width, int height) {
        return AllocateChain(width, height, file.levelsReservation);
    };
    // JPEG and the common PNG files straight into the first level.
    {
        const std::unique_ptr<FILE, int (*)(FILE*)> opened(OpenRegularFile(path), std::fclose);
        if (!opened)
            return false;
        texture.transparent = false;
        // The scans the header was judged by, and no more.
        const int maxScans = int(std::min<int64_t>(
            ImageLimits().maxDecodeWork / std::max<int64_t>(int64_t(file.width) * file.height, 1),
            INT32_MAX));
        DirectDecode direct = DecodeJpegTexture(opened.get(), file.width, file.height, 0, allocate,
                                                texture.levels, file.decoderMessages, cancelled, maxScans);
        if (direct == DirectDecode::NotHandled)
            direct = DecodePngTexture(opened.get(), file.width, file.height, 0, allocate, texture.levels,
                                      texture.transparent, file.decoderMessages, cancelled);
        if (direct != DirectDecode::NotHandled)
            return direct == DirectDecode::Decoded || direct == DirectDecode::DecodedDamaged;
    }
    const BitmapPtr decoded(LoadBitmapFile(path, 0, ImageLimits(), &file.decoderMessages), Unload);
    // The decoder agreed with the header that the cap admitted.
    if (!decoded || CutShort(file.decoderMessages) || int(FreeImage_GetWidth(decoded.get())) != file.width ||
        int(FreeImage_GetHeight(decoded.get())) != file.height || cancelled)
        return false;
    texture.transparent = FreeImage_IsTransparent(decoded.get());
    texture.levels = allocate(file.width, file.height);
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
    // The decode's own memory is gone; the levels keep their share of the budget while they live.
    file.peakReservation.reset();
    file.levelsReservation.reset();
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
    if (file.state == File::State::Loaded)
        return file.texture;
    Tell(file, request);
    return nullptr;
}

void TextureCache::Tell(File& file, const Request& request) const {
    if (file.told)
        return;
    const char* path = request.path.c_str();
    const size_t material = request.materialIndex;
    switch (file.state) {
        case File::State::OverCap:
            Log("renderer: the texture %.300s of material %zu is not loaded: the model's decoded textures "
                "would pass %lld MiB",
                path, material, (long long)(byteCap_ >> 20));
            break;
        case File::State::OverBudget:
            Log("renderer: the texture %.300s of material %zu is not loaded: the viewer's decoded textures "
                "would pass %lld MiB",
                path, material, (long long)(budget_.Capacity() >> 20));
            break;
        case File::State::Unreadable:
            Log("renderer: the texture %.300s of material %zu cannot be loaded (%s%s%.300s); the material is "
                "shown without it",
                path, material, file.reason.c_str(), file.decoderMessages.empty() ? "" : ": ",
                file.decoderMessages.c_str());
            break;
        case File::State::Decoding:
        case File::State::Loaded:
        case File::State::Cancelled:
            return;
    }
    file.told = true;
}
