#include "render/PngTexture.h"

#include "base/BitmapFile.h"

#include <png.h>

#include <cstdint>
#include <new>

namespace {

struct Reader {
    std::string* messages;
    bool outOfMemory = false;
};

void Append(png_structp png, const char* message) {
    AppendDecoderMessage(*static_cast<Reader*>(png_get_error_ptr(png))->messages, message);
}

[[noreturn]] void Error(png_structp png, png_const_charp message) {
    Append(png, message);
    png_longjmp(png, 1);
}

void Warning(png_structp png, png_const_charp message) {
    Append(png, message);
}

// The decode itself, apart from anything with a destructor: libpng leaves it by longjmp on an
// error. The levels and the row table are the caller's, so nothing of this frame needs unwinding.
DirectDecode Decode(png_structp png, png_infop info, Reader& reader, int width, int height,
                    const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                    std::vector<TextureLevel>& levels, std::vector<png_bytep>& rows, bool& transparent,
                    const std::atomic<bool>& stop) {
    if (setjmp(png_jmpbuf(png)))
        return DirectDecode::Damaged;
    png_read_info(png, info);
    png_uint_32 fileWidth = 0, fileHeight = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &fileWidth, &fileHeight, &depth, &colour, &interlace, nullptr, nullptr);
    if (!PngDecodedDirectly(depth, colour, png_get_valid(png, info, PNG_INFO_tRNS),
                            png_get_valid(png, info, PNG_INFO_gAMA)))
        return DirectDecode::NotHandled;
    if (int64_t(fileWidth) != width || int64_t(fileHeight) != height)
        return DirectDecode::Damaged;
    png_set_bgr(png);
    if (colour == PNG_COLOR_TYPE_GRAY)
        png_set_gray_to_rgb(png);
    if (colour != PNG_COLOR_TYPE_RGB_ALPHA)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        return DirectDecode::NotHandled;
    try {
        levels = allocate(width, height);
        rows.resize(size_t(height));
    } catch (const std::bad_alloc&) {
        reader.outOfMemory = true;
        return DirectDecode::Damaged;
    }
    TextureLevel& level = levels[0];
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = level.pixels + size_t(y) * size_t(level.rowBytes);
    // As FreeImage reads: a few kinds of damage (several image data chunks, say) are only warned of.
    png_set_benign_errors(png, 1);
    // As png_read_image reads, a row at a time, so that a stop is seen between rows.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            if (stop.load())
                return DirectDecode::Stopped;
            png_read_row(png, rows[size_t(y)], nullptr);
        }
    png_read_end(png, nullptr);
    transparent = false;
    if (colour == PNG_COLOR_TYPE_RGB_ALPHA)
        for (int y = 0; y < height && !transparent; ++y)
            for (int x = 0; x < width; ++x)
                if (rows[size_t(y)][4 * x + 3] != 0xFF) {
                    transparent = true;
                    break;
                }
    return DirectDecode::Decoded;
}

}  // namespace

bool PngDecodedDirectly(int bitDepth, int colourType, bool transparentColour, bool gamma) {
    return bitDepth == 8 &&
           (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA ||
            colourType == PNG_COLOR_TYPE_GRAY) &&
           !transparentColour && !gamma;
}

DirectDecode DecodePngTexture(FILE* file, int width, int height,
                              const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                              std::vector<TextureLevel>& levels, bool& transparent, std::string& messages,
                              const std::atomic<bool>& stop) {
    png_byte signature[8] = {};
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(signature, 1, 8, file) != 8 ||
        png_sig_cmp(signature, 0, 8) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return DirectDecode::NotHandled;
    Reader reader{&messages};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, Error, Warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::bad_alloc();
    }
    png_init_io(png, file);
    std::vector<png_bytep> rows;
    const DirectDecode result =
        Decode(png, info, reader, width, height, allocate, levels, rows, transparent, stop);
    png_destroy_read_struct(&png, &info, nullptr);
    if (reader.outOfMemory)
        throw std::bad_alloc();
    if (result != DirectDecode::Decoded)
        levels.clear();
    return result;
}
