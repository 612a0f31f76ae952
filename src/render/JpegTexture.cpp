#include "render/JpegTexture.h"

#include "base/BitmapFile.h"
#include "base/Check.h"
#include "render/DecodedRows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// libjpeg's own scaled decode goes down to 1/8; the rest is the box reducer's.
constexpr int kMaxScaleShift = 3;

struct Errors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    std::string* messages;
    bool damaged;  // libjpeg warned of corrupt data and decoded what it could
    bool stopped;
    bool refused;  // the file is not the one judged: nothing of it is shown
    int warnings;
};

// Called as the decoder reads each row of blocks of a scan, and each row it puts out.
struct Progress {
    jpeg_progress_mgr base;
    const std::atomic<bool>* stop;
    int maxScans;
};

void Append(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    AppendDecoderMessage(*reinterpret_cast<Errors*>(info->err)->messages, text);
}

[[noreturn]] void ErrorExit(j_common_ptr info) {
    Append(info);
    std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1);
}

// The warnings of damage in the file's data, after which libjpeg goes on with what it could read
// (an unknown JFIF revision or colour transform is not damage). Arithmetic coding's own is known by
// its text: its code depends on how the library was built.
bool IsDamage(int code, const char* text) {
    switch (code) {
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_JPEG_EOF:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
            return true;
        default:
            return std::strncmp(text, "Corrupt JPEG data", 17) == 0;
    }
}

void EmitMessage(j_common_ptr info, int level) {
    if (level >= 0)
        return;  // traces
    Errors& errors = *reinterpret_cast<Errors*>(info->err);
    ++info->err->num_warnings;
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    if (IsDamage(info->err->msg_code, text))
        errors.damaged = true;
    if (++errors.warnings <= kWarningsShown)
        AppendDecoderMessage(*errors.messages, text);
}

void Monitor(j_common_ptr common) {
    const Progress& progress = *reinterpret_cast<Progress*>(common->progress);
    Errors& errors = *reinterpret_cast<Errors*>(common->err);
    if (progress.stop->load()) {
        errors.stopped = true;
        std::longjmp(errors.jump, 1);
    }
    const auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > progress.maxScans) {
        AppendDecoderMessage(*errors.messages, "more scans than the file's structure showed");
        errors.refused = true;
        std::longjmp(errors.jump, 1);
    }
}

int64_t CeilShift(int64_t value, int shift) {
    return (value + (int64_t(1) << shift) - 1) >> shift;
}

// The decode itself, apart from anything with a destructor: libjpeg leaves it by longjmp on an error.
// The levels and the rows are the caller's, so nothing of this frame needs unwinding.
DirectDecode Decode(jpeg_decompress_struct& info, Errors& errors, Progress& progress, FILE* file, int width,
                    int height, int reduce,
                    const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                    std::vector<TextureLevel>& levels, DecodedRows& rows, bool& outOfMemory) {
    if (setjmp(errors.jump)) {
        if (errors.stopped)
            return DirectDecode::Stopped;
        // Broken off after some rows: those are shown, the rest grey, as libjpeg shows a file cut short.
        return errors.refused || rows.RowsDone() == 0 ? DirectDecode::Damaged : DirectDecode::DecodedDamaged;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress.base;  // the create call clears the whole structure
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
    const bool colour =
        (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) && info.num_components == 3;
    if (info.data_precision != 8 || !(grey || colour))
        return DirectDecode::NotHandled;
    if (int64_t(info.image_width) != width || int64_t(info.image_height) != height)
        return DirectDecode::Damaged;
    // FreeImage's defaults, so that the pixels are the ones it gives (grey comes out spread to B, G
    // and R, opaque, as FreeImage's conversion to 32 bits spreads it).
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.out_color_space = JCS_EXT_BGRA;
    const int scaleShift = std::min(reduce, kMaxScaleShift);
    info.scale_num = 1;
    info.scale_denom = 1u << scaleShift;
    try {
        levels = allocate(width >> reduce, height >> reduce);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
        return DirectDecode::Damaged;
    }
    LR_CHECK(!levels.empty(), "no levels to decode into");
    jpeg_start_decompress(&info);
    // libjpeg rounds a scaled side up; the level's picture takes the whole texels only.
    const int cropWidth = width >> scaleShift, cropHeight = height >> scaleShift;
    if (info.output_components != 4 || int64_t(info.output_width) != CeilShift(width, scaleShift) ||
        int64_t(info.output_height) != CeilShift(height, scaleShift))
        return DirectDecode::Damaged;
    try {
        rows.Start(levels[0], int(info.output_width), int(info.output_height), cropWidth, cropHeight,
                   reduce - scaleShift);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
        return DirectDecode::Damaged;
    }
    while (info.output_scanline < info.output_height) {
        if (progress.stop->load())
            return DirectDecode::Stopped;
        JSAMPROW row[1] = {rows.Row()};
        if (jpeg_read_scanlines(&info, row, 1) != 1)
            return rows.RowsDone() == 0 ? DirectDecode::Damaged : DirectDecode::DecodedDamaged;
        rows.Done();
    }
    jpeg_finish_decompress(&info);
    return errors.damaged ? DirectDecode::DecodedDamaged : DirectDecode::Decoded;
}

}  // namespace

DirectDecode DecodeJpegTexture(FILE* file, int width, int height, int reduce,
                               const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                               std::vector<TextureLevel>& levels, std::string& messages,
                               const std::atomic<bool>& stop, int maxScans) {
    LR_CHECK(reduce >= 0 && reduce < 31 && (width >> reduce) >= 1 && (height >> reduce) >= 1,
             "a texture reduced to nothing");
    unsigned char signature[3] = {};
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(signature, 1, 3, file) != 3 ||
        signature[0] != 0xFF || signature[1] != 0xD8 || signature[2] != 0xFF ||
        std::fseek(file, 0, SEEK_SET) != 0)
        return DirectDecode::NotHandled;
    // Destroying it is harmless whether or not it was ever created.
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    Errors errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.emit_message = EmitMessage;
    errors.messages = &messages;
    errors.damaged = false;
    errors.stopped = false;
    errors.refused = false;
    errors.warnings = 0;
    Progress progress;
    std::memset(&progress, 0, sizeof progress);
    progress.base.progress_monitor = Monitor;
    progress.stop = &stop;
    progress.maxScans = maxScans;
    bool outOfMemory = false;
    DecodedRows rows;
    const DirectDecode result =
        Decode(info, errors, progress, file, width, height, reduce, allocate, levels, rows, outOfMemory);
    jpeg_destroy_decompress(&info);
    if (outOfMemory)
        throw std::bad_alloc();
    if (errors.warnings > kWarningsShown)
        AppendDecoderMessage(messages, (std::to_string(errors.warnings) + " warnings in all").c_str());
    if (result == DirectDecode::DecodedDamaged && !rows.Complete()) {
        AppendDecoderMessage(messages, "the decode broke off; the rest of the picture is grey");
        rows.FillRest();
    }
    if (result != DirectDecode::Decoded && result != DirectDecode::DecodedDamaged)
        levels.clear();
    return result;
}

int64_t JpegDecodePeakBytes(const JpegStructure& jpeg, int reduce) {
    const int scaleShift = std::min(reduce, kMaxScaleShift);
    const int components = std::clamp(jpeg.components, 1, 4);
    int hMax = 1, vMax = 1;
    for (int c = 0; c < components; ++c) {
        hMax = std::max(hMax, std::max(jpeg.hSampling[c], 1));
        vMax = std::max(vMax, std::max(jpeg.vSampling[c], 1));
    }
    // libjpeg keeps its sample rows 64-byte aligned.
    const auto row = [](int64_t bytes) { return (bytes + 63) / 64 * 64; };
    const int64_t scaled = 8 >> scaleShift;  // a block's samples across at the scale decoded
    const int64_t outputWidth = CeilShift(jpeg.width, scaleShift);
    // Each component's row group: v blocks of its samples, as wide as its blocks; a subsampled
    // component's blocks are scaled up in the IDCT where the sampling allows (as libjpeg chooses).
    int64_t libjpegRows = 0;
    for (int c = 0; c < components; ++c) {
        const int h = std::max(jpeg.hSampling[c], 1), v = std::max(jpeg.vSampling[c], 1);
        int64_t size = scaled;
        while (size < 8 && (hMax * scaled) % (h * size * 2) == 0 && (vMax * scaled) % (v * size * 2) == 0)
            size *= 2;
        const int64_t blocksWide = (int64_t(jpeg.width) * h + 8 * hMax - 1) / (8 * hMax);
        libjpegRows += row(blocksWide * size) * v * size;
    }
    // The upsampler's vMax rows of each component that it widens or heightens, or the merged
    // upsampler's spare output row.
    if (components > 1)
        libjpegRows += components * row(outputWidth + hMax) * vMax;
    // A picture of several scans keeps every coefficient at full size whatever the scale, with a
    // pointer to each row of blocks.
    const int64_t coefficients = jpeg.CoefficientBytes();
    const int64_t blockRows =
        coefficients > 0 ? components * (CeilShift(jpeg.height, 3) + vMax) * int64_t(sizeof(void*)) : 0;
    // The Huffman, quantisation, IDCT and colour tables, the memory pools' slack, the data source's
    // buffer and the file's own.
    constexpr int64_t kTables = 48 << 10;
    const int64_t ours =
        DecodedRows::HeldBytes(int(outputWidth), int(CeilShift(jpeg.height, scaleShift)),
                               jpeg.width >> scaleShift, jpeg.height >> scaleShift, reduce - scaleShift);
    return kTables + libjpegRows + coefficients + blockRows + ours;
}
