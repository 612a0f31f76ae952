#include "render/PngTexture.h"

#include "base/BitmapFile.h"
#include "base/Check.h"
#include "render/DecodedRows.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

struct Reader {
    FILE* file;
    std::string* messages;
    bool outOfMemory = false;
    bool damaged = false;  // a checksum did not match: the data was used all the same
    int rowsRead = 0;      // rows (of any pass) that libpng has put out
    int rowsWanted = 0;
    int warnings = 0;
};

void Append(png_structp png, const char* message) {
    AppendDecoderMessage(*static_cast<Reader*>(png_get_error_ptr(png))->messages, message);
}

[[noreturn]] void Error(png_structp png, png_const_charp message) {
    Append(png, message);
    png_longjmp(png, 1);
}

void Warning(png_structp png, png_const_charp message) {
    Reader& reader = *static_cast<Reader*>(png_get_error_ptr(png));
    // libpng says "<chunk>: CRC error" of a chunk whose checksum fails, and goes on with its data.
    if (std::strstr(message, "CRC error"))
        reader.damaged = true;
    if (++reader.warnings <= kWarningsShown)
        Append(png, message);
}

void Read(png_structp png, png_bytep data, size_t length) {
    if (std::fread(data, 1, length, static_cast<Reader*>(png_get_io_ptr(png))->file) != length)
        png_error(png, "the file ends early");
}

constexpr size_t kImageDataBlock = 1024;

// Chunks that the decode does not use, skipped unread: several of them (text, profiles, palettes
// of suggestions) are kept in memory by libpng as they come, up to megabytes each, and the decode
// holds no more than its rows.
constexpr png_byte kUnused[] =
    "bKGD\0cHRM\0eXIf\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0sTER\0"
    "tEXt\0tIME\0zTXt";

// Where an interlaced file's passes go: the first level itself, or a whole picture to reduce.
struct Picture {
    uint8_t* pixels = nullptr;
    size_t rowBytes = 0;
    std::vector<uint8_t> whole;
};

bool HasTransparentTexel(const uint8_t* row, int width) {
    for (int x = 0; x < width; ++x)
        if (row[4 * x + 3] != 0xFF)
            return true;
    return false;
}

// The decode itself, apart from anything with a destructor: libpng leaves it by longjmp on an
// error. The levels, the rows and the picture are the caller's, so nothing of this frame needs
// unwinding.
DirectDecode Decode(png_structp png, png_infop info, Reader& reader, int width, int height, int reduce,
                    const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                    std::vector<TextureLevel>& levels, DecodedRows& rows, Picture& picture, bool& transparent,
                    const std::atomic<bool>& stop) {
    if (setjmp(png_jmpbuf(png))) {
        // Broken off after some rows: those are shown, the rest grey.
        return reader.rowsRead == 0 ? DirectDecode::Damaged : DirectDecode::DecodedDamaged;
    }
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
    const bool interlaced = passes > 1;
    reader.rowsWanted = passes * height;
    try {
        levels = allocate(width >> reduce, height >> reduce);
        LR_CHECK(!levels.empty(), "no levels to decode into");
        if (!interlaced) {
            rows.Start(levels[0], width, height, width, height, reduce);
        } else if (reduce > 0) {
            picture.whole.resize(size_t(width) * 4 * size_t(height));
            picture.pixels = picture.whole.data();
            picture.rowBytes = size_t(width) * 4;
        } else {
            LR_CHECK(levels[0].width == width && levels[0].height == height &&
                         levels[0].rowBytes >= 4 * width,
                     "a first level of the wrong size");
            picture.pixels = levels[0].pixels;
            picture.rowBytes = size_t(levels[0].rowBytes);
        }
    } catch (const std::bad_alloc&) {
        reader.outOfMemory = true;
        return DirectDecode::Damaged;
    }
    // Each pass writes only its own texels: those that a file cut short never reaches stay grey.
    if (interlaced)
        for (int y = 0; y < height; ++y)
            FillGrey(picture.pixels + size_t(y) * picture.rowBytes, size_t(width));
    // As FreeImage reads: a few kinds of damage (several image data chunks, say) are only warned of.
    png_set_benign_errors(png, 1);
    const bool alpha = colour == PNG_COLOR_TYPE_RGB_ALPHA;
    transparent = false;
    // As png_read_image reads, a row at a time, so that a stop is seen between rows.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            if (stop.load())
                return DirectDecode::Stopped;
            uint8_t* row = interlaced ? picture.pixels + size_t(y) * picture.rowBytes : rows.Row();
            png_read_row(png, row, nullptr);
            ++reader.rowsRead;
            if (!interlaced) {
                transparent = transparent || (alpha && HasTransparentTexel(row, width));
                rows.Done();
            }
        }
    png_read_end(png, nullptr);
    return reader.damaged ? DirectDecode::DecodedDamaged : DirectDecode::Decoded;
}

// What an interlaced decode leaves in its picture goes to the first level.
void Finish(const Picture& picture, int width, int height, int reduce, TextureLevel& level, bool alpha,
            bool& transparent) {
    if (alpha)
        for (int y = 0; y < height && !transparent; ++y)
            transparent = HasTransparentTexel(picture.pixels + size_t(y) * picture.rowBytes, width);
    if (picture.whole.empty())
        return;
    BoxReducer reducer(width, height, reduce, level);
    for (int y = 0; y < height; ++y)
        reducer.AddRow(picture.pixels + size_t(y) * picture.rowBytes);
}

}  // namespace

bool PngDecodedDirectly(int bitDepth, int colourType, bool transparentColour, bool gamma) {
    return bitDepth == 8 &&
           (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA ||
            colourType == PNG_COLOR_TYPE_GRAY) &&
           !transparentColour && !gamma;
}

DirectDecode DecodePngTexture(FILE* file, int width, int height, int reduce,
                              const std::function<std::vector<TextureLevel>(int, int)>& allocate,
                              std::vector<TextureLevel>& levels, bool& transparent, std::string& messages,
                              const std::atomic<bool>& stop) {
    LR_CHECK(reduce >= 0 && reduce < 31 && (width >> reduce) >= 1 && (height >> reduce) >= 1,
             "a texture reduced to nothing");
    png_byte signature[8] = {};
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(signature, 1, 8, file) != 8 ||
        png_sig_cmp(signature, 0, 8) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return DirectDecode::NotHandled;
    Reader reader{file, &messages};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, Error, Warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::bad_alloc();
    }
    png_set_read_fn(png, &reader, Read);
    // Image data read in small blocks, so that a file cut short shows the rows that its last bytes
    // still give (libpng reads a block whole or not at all).
    png_set_compression_buffer_size(png, kImageDataBlock);
    // A bad checksum is damage to name, not a reason to show nothing: the data is used.
    png_set_crc_action(png, PNG_CRC_WARN_USE, PNG_CRC_WARN_USE);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnused, int(sizeof kUnused / 5));
    DecodedRows rows;
    Picture picture;
    transparent = false;
    DirectDecode result =
        Decode(png, info, reader, width, height, reduce, allocate, levels, rows, picture, transparent, stop);
    int colour = 0;
    if (result == DirectDecode::Decoded || result == DirectDecode::DecodedDamaged)
        colour = png_get_color_type(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    if (reader.outOfMemory)
        throw std::bad_alloc();
    if (reader.warnings > kWarningsShown)
        AppendDecoderMessage(messages, (std::to_string(reader.warnings) + " warnings in all").c_str());
    if (result == DirectDecode::Decoded || result == DirectDecode::DecodedDamaged) {
        if (reader.rowsRead < reader.rowsWanted)
            AppendDecoderMessage(messages, "the image data breaks off; what it does not reach is grey");
        if (picture.pixels)
            Finish(picture, width, height, reduce, levels[0], colour == PNG_COLOR_TYPE_RGB_ALPHA,
                   transparent);
        else
            rows.FillRest();
    } else {
        levels.clear();
    }
    return result;
}

int64_t PngDecodePeakBytes(const PngStructure& png, int reduce) {
    const int64_t width = png.width, height = png.height;
    // libpng's row and the previous row, each of whole groups of 8 texels of 4 bytes after the
    // transformations, a filter byte and 48 bytes of alignment.
    const int64_t libpngRows = 2 * (4 * ((width + 7) & ~int64_t(7)) + 1 + 4 + 48);
    // libpng's structures, its read buffer, zlib's state and 32 KiB window, and the file's buffer.
    constexpr int64_t kInflate = 64 << 10;
    int64_t ours = 0;
    if (!png.interlaced)
        ours = DecodedRows::HeldBytes(int(width), int(height), int(width), int(height), reduce);
    else if (reduce > 0)
        ours = 4 * width * height + BoxReducer::HeldBytes(int(width), reduce);
    return kInflate + libpngRows + ours;
}
