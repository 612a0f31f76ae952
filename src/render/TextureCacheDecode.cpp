#include "render/TextureCache.h"

#include "base/BitmapFile.h"
#include "base/Log.h"
#include "render/BoxMipLevels.h"
#include "render/BoxReducer.h"
#include "render/ImageLoader.h"
#include "render/JpegTexture.h"
#include "render/PngTexture.h"
#include "render/TextureCacheFile.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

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
            const std::shared_ptr<ImageLoader> loader = Loader();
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
            file->reason = "its decode would need " + std::to_string(levels + peak) +
                           " bytes at once beside the " + std::to_string(claim_->Held()) +
                           " its model holds, more than the model's share of the viewer's texture memory (" +
                           std::to_string(claim_->Room()) + " bytes)";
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
    const std::shared_ptr<ImageLoader> loader = Loader();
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
