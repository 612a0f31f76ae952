#include "render/JpegTexture.h"

#include "base/BitmapFile.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace {

struct Errors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    std::string* messages;
    bool cutShort;
    bool stopped;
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

void EmitMessage(j_common_ptr info, int level) {
    if (level >= 0)
        return;  // traces
    Errors& errors = *reinterpret_cast<Errors*>(info->err);
    ++info->err->num_warnings;
    // A file that ends early decodes what it holds, the rest grey: not the picture.
    if (info->err->msg_code == JWRN_JPEG_EOF)
        errors.cutShort = true;
    Append(info);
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
        std::longjmp(errors.jump, 1);
    }
}

// The decode itself, apart from anything with a destructor: libjpeg leaves it by longjmp on an error.
// The levels are the caller's, so nothing of this frame needs unwinding.
DirectDecode Decode(jpeg_decompress_struct& info, Errors& errors, Progress& progress, FILE* file, int width,
                    int height, const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                    std::vector<TextureLevel>& levels, bool& outOfMemory) {
    if (setjmp(errors.jump))
        return errors.stopped ? DirectDecode::Stopped : DirectDecode::Damaged;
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
    // FreeImage's defaults, so that the pixels are the ones it gives.
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
    try {
        levels = allocate(width, height);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
        return DirectDecode::Damaged;
    }
    jpeg_start_decompress(&info);
    if (int(info.output_width) != width || int(info.output_height) != height)
        return DirectDecode::Damaged;
    TextureLevel& level = levels[0];
    while (info.output_scanline < info.output_height) {
        if (progress.stop->load())
            return DirectDecode::Stopped;
        uint8_t* row = level.pixels + size_t(info.output_scanline) * size_t(level.rowBytes);
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            return DirectDecode::Damaged;
        if (grey)  // spread in place from the row's end, so that no texel is read after it is written
            for (int x = width - 1; x >= 0; --x) {
                const uint8_t value = row[x];
                uint8_t* texel = row + 4 * x;
                texel[0] = texel[1] = texel[2] = value;
                texel[3] = 0xFF;
            }
    }
    jpeg_finish_decompress(&info);
    return errors.cutShort ? DirectDecode::Damaged : DirectDecode::Decoded;
}

}  // namespace

DirectDecode DecodeJpegTexture(FILE* file, int width, int height,
                               const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                               std::vector<TextureLevel>& levels, std::string& messages,
                               const std::atomic<bool>& stop, int maxScans) {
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
    errors.cutShort = false;
    errors.stopped = false;
    Progress progress;
    std::memset(&progress, 0, sizeof progress);
    progress.base.progress_monitor = Monitor;
    progress.stop = &stop;
    progress.maxScans = maxScans;
    bool outOfMemory = false;
    const DirectDecode result =
        Decode(info, errors, progress, file, width, height, allocate, levels, outOfMemory);
    jpeg_destroy_decompress(&info);
    if (outOfMemory)
        throw std::bad_alloc();
    if (result != DirectDecode::Decoded)
        levels.clear();
    return result;
}
