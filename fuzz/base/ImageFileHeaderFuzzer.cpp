// Judges arbitrary bytes as an image file's header and structure, as the texture cache and the
// plug-in do before any decode. The first byte picks the format's signature put before the rest
// (so that every input is walked as a JPEG or a PNG, never handed to FreeImage's own header read)
// and a work limit, from a few kilobytes up, so that the walk's stops are reached. The seeds are
// small JPEG and PNG files without their signatures.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ImageFileHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t pick = data[0];
    static const uint8_t kJpeg[] = {0xFF, 0xD8};
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool png = pick & 1;
    std::vector<uint8_t> file(png ? std::begin(kPng) : std::begin(kJpeg),
                              png ? std::end(kPng) : std::end(kJpeg));
    file.insert(file.end(), data + 1, data + size);
    FILE* stream = fmemopen(file.data(), file.size(), "rb");
    if (!stream)
        return 0;
    ImageLimits limits;
    limits.maxDecodeWork = int64_t(4096) << (pick >> 1 & 31);
    ImageFileHeader header;
    const bool usable = ReadImageFileHeader(stream, nullptr, limits, header);
    std::fclose(stream);
    // A verdict always has its reason, and what serves fits the limits it was judged by.
    if (usable != header.problem.empty() || header.cancelled)
        __builtin_trap();
    if (usable && (header.kind != (png ? ImageFileKind::Png : ImageFileKind::Jpeg) || header.width < 1 ||
                   header.height < 1 || int64_t(header.width) * header.height > limits.maxPixels ||
                   header.jpeg.DecodeWork() > limits.maxDecodeWork))
        __builtin_trap();
    return 0;
}
