// Decodes arbitrary bytes as a texture file straight into its levels, as the texture cache does once
// the file's header has been judged: the first four bytes give the size that header claimed (width
// less one in the low 10 bits, height less one in bits 16 to 25) and the levels dropped (bits 26 to
// 28, fewer where a side would go below one texel), the rest is the file. The seeds are small JPEG
// and PNG files with their sizes.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../FuzzBytes.h"
#include "base/BitmapFile.h"
#include "render/BoxMipLevels.h"
#include "render/JpegTexture.h"
#include "render/PngTexture.h"

namespace {

std::vector<TextureLevel> Chain(int width, int height) {
    std::vector<TextureLevel> levels;
    for (int w = width, h = height;; w /= 2, h /= 2) {
        levels.push_back(TextureLevel::Allocate(w, h, 4));
        if (w <= 1 || h <= 1)
            return levels;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t claimed = TakeU32(data, size);
    const int width = 1 + int(claimed & 0x3ff), height = 1 + int((claimed >> 16) & 0x3ff);
    int reduce = int((claimed >> 26) & 7);
    while ((width >> reduce) < 1 || (height >> reduce) < 1)
        --reduce;
    if (size == 0)
        return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    std::vector<TextureLevel> levels;
    std::string messages;
    bool transparent = false;
    // As the cache decodes: the scans that the decode work limit allows at the claimed size.
    const std::atomic<bool> stop{false};
    const int maxScans = int(ImageLimits().maxDecodeWork / (int64_t(width) * height));
    DirectDecode result =
        DecodeJpegTexture(file, width, height, reduce, Chain, levels, messages, stop, maxScans);
    if (result == DirectDecode::NotHandled)
        result = DecodePngTexture(file, width, height, reduce, Chain, levels, transparent, messages, stop);
    if (result == DirectDecode::Decoded || result == DirectDecode::DecodedDamaged) {
        // A decoded file fills the reduced size's chain, whose levels can then be made.
        const int levelWidth = width >> reduce, levelHeight = height >> reduce;
        if (levels.empty() || levels[0].width != levelWidth || levels[0].height != levelHeight)
            __builtin_trap();
        MakeExactBoxLevels(levels, LastExactBoxLevel(levelWidth, levelHeight, int(levels.size())));
    } else if (!levels.empty()) {
        __builtin_trap();  // a file that is not decoded leaves no levels behind
    }
    // Damage is named.
    if (result == DirectDecode::DecodedDamaged && messages.empty())
        __builtin_trap();
    std::fclose(file);
    return 0;
}
