// Reads arbitrary bytes as a BMP file into a bitmap that already holds texels.
#include <cstdint>
#include <cstdio>

#include "ortex/BmpFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    ortex::ByteStream stream;
    stream.open = 1;
    stream.byteOrder = ortex::kOrderLittle;
    stream.file = file;
    const uint8_t fill[4] = {1, 2, 3, 4};
    ortex::Bitmap* bitmap = ortex::bitmap_create(2, 3, 1, fill);
    if (ortex::bitmap_read_stream(bitmap, &stream)) {
        // What was read must be a consistent bitmap: its corners can be read back.
        uint8_t texel[4];
        if (!ortex::bitmap_get_pixel_raw(bitmap, bitmap->width - 1, bitmap->height - 1, texel))
            __builtin_trap();
    } else if (bitmap->width != 2 || bitmap->height != 3 ||
               !ortex::bitmap_get_pixel_raw(bitmap, 1, 2, nullptr)) {
        __builtin_trap();  // a failed read leaves the bitmap as it was
    }
    ortex::bitmap_free(bitmap);
    std::fclose(file);
    return 0;
}
