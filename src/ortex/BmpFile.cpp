/*
 * Reads uncompressed 24-bit BMP data into a bitmap whose pixels are stored by column, four bytes
 * each at columns[x] + 4*y, and writes a rectangle of such a bitmap back out as a 24-bit BMP. The
 * reader parses into a ReadState and moves its fields into the caller's Bitmap only after the
 * whole parse succeeds, so on failure the caller keeps its earlier pixels and gets only a new
 * lastError. Every public function returns 1 on success or 0 with lastError set, and the file,
 * stdin and stdout variants just open a ByteStream and delegate to the stream functions.
 */
#include "ortex/BmpFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ortex/Arrays.h"
#include "ortex/LogOutput.h"

namespace ortex {

namespace {

// A 14-byte file header plus the 40-byte info header; this is the smallest accepted pixel offset
// and the offset the writer always uses.
constexpr uint32_t kHeaderBytes = 54;

// Sets lastError and returns 0, which every public function returns on failure.
int fail(Bitmap* bitmap, int error) {
    bitmap->lastError = error;
    return 0;
}

// Header fields and pixel data read so far; moved into the caller's bitmap only on success.
struct ReadState {
    Bitmap fields;
    uint8_t* palette = nullptr;
    uint8_t** columns = nullptr;
    // Frees whatever is still owned; after a successful read the pointers are exchanged to null
    // and the sizes to 0, so nothing is freed.
    ~ReadState() {
        std::free(palette);
        free_2d_array(fields.width, fields.height, reinterpret_cast<void**>(columns));
    }
};

// True only when every requested byte arrived.
bool readItem(ByteStream* stream, void* item, size_t length) {
    return stream_read(item, length, stream) == length;
}

// Bytes left in a seekable stream, or -1 when it cannot be told.
long long bytesLeft(ByteStream* stream) {
    // Seeks to the end and back; returns -1 if tell or seek fails, and the caller then skips the
    // length check.
    long here = stream_tell(stream);
    if (here < 0 || stream_seek(stream, 0, SEEK_END) != 0)
        return -1;
    long end = stream_tell(stream);
    if (stream_seek(stream, here, SEEK_SET) != 0)
        return -1;
    return end >= here ? end - here : -1;
}

// Reads and discards in chunks instead of seeking, so it also works on streams that cannot seek;
// 600 bytes go as 256, 256 and 88.
bool skipBytes(ByteStream* stream, uint64_t count) {
    uint8_t scratch[256];
    while (count > 0) {
        size_t n = count < sizeof scratch ? size_t(count) : sizeof scratch;
        if (stream_read(scratch, n, stream) != n)
            return false;
        count -= n;
    }
    return true;
}

// Parses headers, palette and pixels; returns 0 on success or an error code.
int readBmp(ReadState& s, ByteStream* stream) {
    Bitmap& f = s.fields;
    char signature[2];
    if (stream_read(signature, 1, stream) != 1 || stream_read(signature + 1, 1, stream) != 1)
        return kBitmapTruncatedFile;
    if (signature[0] != 'B' || signature[1] != 'M')
        return kBitmapNotBmp;
    uint32_t reserved, infoSize;
    if (!readItem(stream, &f.fileSize, 4) || !readItem(stream, &reserved, 4) ||
        !readItem(stream, &f.pixelOffset, 4) || !readItem(stream, &infoSize, 4))
        return kBitmapTruncatedFile;
    // Only the 40-byte info header layout is accepted.
    if (infoSize != 40)
        return kBitmapBadInfoHeader;
    uint16_t planes;
    if (!readItem(stream, &f.width, 4) || !readItem(stream, &f.height, 4) || !readItem(stream, &planes, 2) ||
        !readItem(stream, &f.bitCount, 2))
        return kBitmapTruncatedFile;
    // The sizes are kept in locals and cleared in the fields so that an early return does not make
    // the destructor free columns with sizes that were never allocated.
    const int width = f.width, height = f.height;
    f.width = f.height = 0;  // nothing allocated yet
    const uint16_t bits = f.bitCount;
    if (planes != 1 || !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
        return kBitmapBadPlanesOrBits;
    if (!readItem(stream, &f.compression, 4))
        return kBitmapTruncatedFile;
    if (f.compression > 3)
        return kBitmapBadCompression;
    if (!readItem(stream, &f.imageSize, 4) || !readItem(stream, &f.xResolution, 4) ||
        !readItem(stream, &f.yResolution, 4) || !readItem(stream, &f.coloursUsed, 4) ||
        !readItem(stream, &f.coloursImportant, 4))
        return kBitmapTruncatedFile;
    // Counts the bytes consumed so far, so the gap up to pixelOffset can be skipped.
    uint64_t position = kHeaderBytes;
    if (bits <= 8) {
        const int count = bits == 1 ? 2 : bits == 4 ? 16 : 256;
        s.palette = static_cast<uint8_t*>(std::malloc(size_t(count) * 4));
        if (!s.palette)
            return kBitmapNoMemory;
        for (int i = 0; i < count; ++i) {
            uint8_t entry[4];
            if (stream_read(entry, 4, stream) != 4)
                return kBitmapTruncatedFile;
            // Palette entries arrive as blue, green, red, reserved and are stored as red, green,
            // blue with alpha 255.
            s.palette[4 * i] = entry[2];
            s.palette[4 * i + 1] = entry[1];
            s.palette[4 * i + 2] = entry[0];
            s.palette[4 * i + 3] = 255;
        }
        f.paletteCount = uint16_t(count);
        position += uint64_t(count) * 4;
    }
    // Only 24-bit uncompressed data gets past this point.
    if (bits != 24 || f.compression != 0)
        return kBitmapUnsupportedVariant;
    if (width <= 0 || height <= 0 || width > kMaxBmpSide || height > kMaxBmpSide ||
        (long long)width * height > kMaxBmpTexels)
        return kBitmapOutOfRange;
    // An offset inside the headers would need a backward seek and would make the unsigned
    // subtraction below wrap.
    if (f.pixelOffset < position)
        return kBitmapOutOfRange;
    if (!skipBytes(stream, f.pixelOffset - position))
        return kBitmapTruncatedFile;
    // Rows are padded to a multiple of 4 bytes, and 3*width mod 4 equals width mod 4; width 5
    // gives 15 bytes plus 1 pad, so 16.
    const size_t pad = size_t(width) % 4;
    const size_t rowBytes = 3 * size_t(width) + pad;
    // A file too short for its rows fails before the pixel data is allocated.
    long long left = bytesLeft(stream);
    if (left >= 0 && (unsigned long long)left < (unsigned long long)rowBytes * size_t(height))
        return kBitmapTruncatedFile;
    s.columns = reinterpret_cast<uint8_t**>(alloc_2d_array(width, height, 4, nullptr));
    if (!s.columns)
        return kBitmapNoMemory;
    f.width = width;
    f.height = height;
    std::vector<uint8_t> row(rowBytes);
    // Rows are stored bottom-up, so file row 0 becomes y = height-1.
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        if (stream_read(row.data(), rowBytes, stream) != rowBytes)
            return kBitmapTruncatedFile;
        const size_t y = size_t(height - 1 - fileRow);
        for (int x = 0; x < width; ++x) {
            uint8_t* p = s.columns[x] + 4 * y;
            // The three bytes are copied in file order and alpha is set to 255.
            std::memcpy(p, &row[3 * size_t(x)], 3);
            p[3] = 255;
        }
    }
    return kBitmapOk;
}

}  // namespace

int bitmap_read_stream(Bitmap* bitmap, ByteStream* stream) {
    ReadState s;
    int error = readBmp(s, stream);
    if (error != kBitmapOk)
        return fail(bitmap, error);
    // The old pixels and palette are released only now that the new ones are complete.
    bitmap_release_pixels(bitmap);
    std::free(bitmap->palette);
    Bitmap& f = s.fields;
    bitmap->fileSize = f.fileSize;
    bitmap->pixelOffset = f.pixelOffset;
    bitmap->bitCount = f.bitCount;
    bitmap->compression = f.compression;
    bitmap->imageSize = f.imageSize;
    bitmap->xResolution = f.xResolution;
    bitmap->yResolution = f.yResolution;
    bitmap->coloursUsed = f.coloursUsed;
    bitmap->coloursImportant = f.coloursImportant;
    // The exchanges leave the ReadState owning nothing, so its destructor does not free what the
    // caller now holds.
    bitmap->palette = std::exchange(s.palette, nullptr);
    bitmap->paletteCount = f.paletteCount;
    bitmap->columns = std::exchange(s.columns, nullptr);
    bitmap->width = std::exchange(f.width, 0);
    bitmap->height = std::exchange(f.height, 0);
    bitmap->lastError = kBitmapOk;
    return 1;
}

int bitmap_read_file(Bitmap* bitmap, const char* path) {
    ByteStream stream;
    if (!stream_open_file(&stream, path, "rb", 0, kOrderLittle))
        return fail(bitmap, kBitmapCannotOpen);
    int ok = bitmap_read_stream(bitmap, &stream);
    stream_close(&stream);
    return ok;
}

int bitmap_read_stdin(Bitmap* bitmap) {
    ByteStream stream;
    if (!stream_open_stdin(&stream, "stdin", 0, kOrderLittle))
        return fail(bitmap, kBitmapCannotOpen);
    return bitmap_read_stream(bitmap, &stream);
}

int bitmap_write_stream(Bitmap* bitmap, int x, int y, int width, int height, ByteStream* stream) {
    if (!bitmap->columns)
        return fail(bitmap, kBitmapNoPixels);
    // Bounds are summed in long so that x + width cannot overflow int.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || long(x) + width > bitmap->width ||
        long(y) + height > bitmap->height)
        return fail(bitmap, kBitmapOutOfRange);
    const size_t pad = size_t(width) % 4;
    const size_t rowBytes = 3 * size_t(width) + pad;
    const uint64_t fileSize = kHeaderBytes + uint64_t(rowBytes) * uint64_t(height);
    // The BMP size field is 32 bits, so larger output is refused before anything is written.
    if (fileSize > 0xffffffffu)
        return fail(bitmap, kBitmapOutOfRange);
    // File size, reserved, pixel offset, info size, width and a positive height (bottom-up rows),
    // then planes 1 and 24 bits, then compression and the five remaining info fields, all zero.
    const uint32_t u32[] = {uint32_t(fileSize), 0, kHeaderBytes, 40, uint32_t(width), uint32_t(height)};
    const uint16_t planesAndBits[] = {1, 24};
    const uint32_t tail[] = {0, 0, 0, 0, 0, 0};
    bool ok = stream_write("B", 1, stream) == 1 && stream_write("M", 1, stream) == 1;
    for (uint32_t v : u32)
        ok = ok && stream_write(&v, 4, stream) == 4;
    for (uint16_t v : planesAndBits)
        ok = ok && stream_write(&v, 2, stream) == 2;
    for (uint32_t v : tail)
        ok = ok && stream_write(&v, 4, stream) == 4;
    // Only the first 3*width bytes are overwritten per row, so the pad bytes stay zero.
    std::vector<uint8_t> row(rowBytes, 0);
    // Rows are written from the region's last y to its first, the bottom-up order the reader
    // expects.
    for (int j = height - 1; ok && j >= 0; --j) {
        for (int i = 0; i < width; ++i)
            std::memcpy(&row[3 * size_t(i)], bitmap->columns[x + i] + 4 * size_t(y + j), 3);
        ok = stream_write(row.data(), rowBytes, stream) == rowBytes;
    }
    if (!ok)
        return fail(bitmap, kBitmapWriteFailed);
    bitmap->lastError = kBitmapOk;
    return 1;
}

namespace {

int refuseCompression(Bitmap* bitmap) {
    log_fprintf(stderr, "No compression support in bitmap_write_*().\n");
    return fail(bitmap, kBitmapCannotOpen);
}

}  // namespace

int bitmap_write_file_region(Bitmap* bitmap, const char* path, int compress, int x, int y, int width,
                             int height) {
    // Any nonzero compress request is refused before the file is opened.
    if (compress)
        return refuseCompression(bitmap);
    ByteStream stream;
    if (!stream_open_file(&stream, path, "wb", 0, kOrderLittle))
        return fail(bitmap, kBitmapCannotOpen);
    int ok = bitmap_write_stream(bitmap, x, y, width, height, &stream);
    // Closing with fclose and checking its result turns a failed final flush into a write failure
    // even when every write call succeeded.
    bool closed = std::fclose(stream.file) == 0;
    if (ok && !closed)
        return fail(bitmap, kBitmapWriteFailed);
    return ok;
}

int bitmap_write_file(Bitmap* bitmap, const char* path, int compress) {
    // Writes the whole image.
    return bitmap_write_file_region(bitmap, path, compress, 0, 0, bitmap->width, bitmap->height);
}

int bitmap_write_stdout_region(Bitmap* bitmap, int compress, int x, int y, int width, int height) {
    if (compress)
        return refuseCompression(bitmap);
    ByteStream stream;
    if (!stream_open_stdout(&stream, "stdout", 0, kOrderLittle))
        return fail(bitmap, kBitmapCannotOpen);
    int ok = bitmap_write_stream(bitmap, x, y, width, height, &stream);
    // Unlike the file writer, the close result here is not checked.
    stream_close(&stream);
    return ok;
}

int bitmap_write_stdout(Bitmap* bitmap, int compress) {
    return bitmap_write_stdout_region(bitmap, compress, 0, 0, bitmap->width, bitmap->height);
}

}  // namespace ortex
