// Decodes arbitrary bytes as block texture data: the checked entry with hostile sizes, rates,
// level counts and lengths, and the level decoder with every layout option.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ortex/Bitmap.h"
#include "ortex/BlockFormat.h"
#include "ortex/Decoder.h"

namespace {

int32_t takeInt(const uint8_t*& data, size_t& size) {
    int32_t v = 0;
    if (size >= 4) {
        std::memcpy(&v, data, 4);
        data += 4;
        size -= 4;
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t width = takeInt(data, size), height = takeInt(data, size);
    const int32_t levelCount = takeInt(data, size), rate = takeInt(data, size);
    const int32_t options = takeInt(data, size);
    const bool inRange = width >= 1 && height >= 1 && width <= 4096 && height <= 4096;
    if (inRange && width <= 512 && height <= 512) {
        std::vector<uint8_t> out(size_t(width) * size_t(height) * 4, 0xab);
        ortex::DecodeTextureChecked(out.data(), data, size, width, height, levelCount, rate);
    } else if (!inRange) {
        uint8_t guard[4] = {1, 2, 3, 4};
        // Sizes outside 1..4096 must be refused before anything is written.
        if (ortex::DecodeTextureChecked(guard, data, size, width, height, levelCount, rate) != 0 ||
            guard[0] != 1 || guard[3] != 4)
            __builtin_trap();
    }
    // The level decoder on its own, for every layout option, when the data covers the blocks.
    const int w = (width & 63) + 1, h = (height & 63) + 1;
    const int colourFormat = (options & 3) == 0 ? 4 : options & 3;
    const int rateCode = options & 4 ? ortex::kRateCode2Bpp : ortex::kRateCode4Bpp;
    const ortex::BlockGeometry block = ortex::BlockGeometryFor(rateCode);
    const size_t blocks = size_t(std::max((w + block.width - 1) / block.width, 2)) *
                          size_t(std::max((h + block.height - 1) / block.height, 2));
    if (size >= blocks * 8) {
        ortex::Bitmap* bitmap = ortex::bitmap_create(w, h, 1, nullptr);
        ortex::DecodeToBitmap(data, 1, (options >> 3) & 1, colourFormat, rateCode, w, h, (options >> 4) & 1,
                              (options >> 5) & 1, bitmap);
        ortex::bitmap_free(bitmap);
    }
    return 0;
}
