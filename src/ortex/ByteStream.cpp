/*
 * Wraps a standard C FILE and treats every transfer of exactly 2 or 4 bytes as one number in the
 * stream's byte order. The open functions all go through attach, which records the mode and sets
 * the open flag. Every later call checks the stream with usable first, so a compressed, closed or
 * never-opened stream gives 0, null or -1 and no file is touched.
 */
#include "ortex/ByteStream.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "ortex/ByteOrder.h"

namespace ortex {

namespace {

// Compressed streams never hold a file, so this one test keeps each operation off a null FILE.
bool usable(const ByteStream* s) {
    return s && !s->compressed && s->open && s->file;
}

// Returns the new open flag, so a failed fopen or any compressed request gives file null and open
// 0.
int attach(ByteStream* stream, FILE* file, int compressed, int byteOrder) {
    stream->compressed = compressed ? 1 : 0;
    stream->byteOrder = byteOrder;
    stream->file = compressed ? nullptr : file;
    stream->open = stream->file ? 1 : 0;
    return stream->open;
}

// Converts a 2- or 4-byte item between host order and the stream's order; false for a mode
// that names no order.
bool convertItem(void* item, size_t length, int byteOrder) {
    // As-is mode leaves the bytes in file order on any host.
    if (byteOrder == kOrderAsIs)
        return true;
    if (byteOrder != kOrderLittle && byteOrder != kOrderBig)
        return false;
    if (length == 4) {
        uint32_t v;
        std::memcpy(&v, item, 4);
        v = byteOrder == kOrderLittle ? ToLittleEndian32(v) : ToBigEndian32(v);
        std::memcpy(item, &v, 4);
    } else {
        // Any length other than 4 is handled as 2 bytes; the callers here pass only 2 or 4.
        uint16_t v;
        std::memcpy(&v, item, 2);
        v = byteOrder == kOrderLittle ? ToLittleEndian16(v) : ToBigEndian16(v);
        std::memcpy(item, &v, 2);
    }
    return true;
}

}  // namespace

int stream_open_file(ByteStream* stream, const char* path, const char* mode, int compressed, int byteOrder) {
    // With compression requested no file is opened, so path and mode go unused.
    return attach(stream, compressed ? nullptr : std::fopen(path, mode), compressed, byteOrder);
}

int stream_open_stdout(ByteStream* stream, const char*, int compressed, int byteOrder) {
    return attach(stream, stdout, compressed, byteOrder);
}

int stream_open_stdin(ByteStream* stream, const char*, int compressed, int byteOrder) {
    return attach(stream, stdin, compressed, byteOrder);
}

size_t stream_read(void* buffer, size_t length, ByteStream* stream) {
    if (!usable(stream))
        return 0;
    if (length == 2 || length == 4) {
        uint8_t item[4];
        if (stream->byteOrder != kOrderAsIs && stream->byteOrder != kOrderLittle &&
            stream->byteOrder != kOrderBig)
            return 0;
        // A short read, such as 3 of 4 bytes at end of file, is copied out unswapped, and the
        // returned count shows it is incomplete.
        size_t n = std::fread(item, 1, length, stream->file);
        if (n == length)
            convertItem(item, length, stream->byteOrder);
        std::memcpy(buffer, item, n);
        return n;
    }
    return std::fread(buffer, 1, length, stream->file);
}

size_t stream_write(const void* data, size_t length, ByteStream* stream) {
    if (!usable(stream))
        return 0;
    if (length == 2 || length == 4) {
        // The swap is made on a local copy, so the caller's data keeps host order.
        uint8_t item[4];
        std::memcpy(item, data, length);
        if (!convertItem(item, length, stream->byteOrder))
            return 0;
        return std::fwrite(item, 1, length, stream->file);
    }
    return std::fwrite(data, 1, length, stream->file);
}

char* stream_gets(char* buffer, int size, ByteStream* stream) {
    return usable(stream) ? std::fgets(buffer, size, stream->file) : nullptr;
}

int stream_eof(ByteStream* stream) {
    return usable(stream) ? std::feof(stream->file) : 0;
}

long stream_tell(ByteStream* stream) {
    return usable(stream) ? std::ftell(stream->file) : -1;
}

int stream_seek(ByteStream* stream, long offset, int whence) {
    return usable(stream) ? std::fseek(stream->file, offset, whence) : -1;
}

void stream_close(ByteStream* stream) {
    if (!usable(stream))
        return;
    // The standard streams stay open for later use and are only flushed.
    if (stream->file != stdin && stream->file != stdout && stream->file != stderr)
        std::fclose(stream->file);
    else
        std::fflush(stream->file);
    stream->file = nullptr;
    stream->open = 0;
}

int stream_printf(ByteStream* stream, const char* format, ...) {
    if (!usable(stream))
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stream->file, format, args);
    va_end(args);
    return n;
}

int stream_has_compression() {
    return 0;
}

}  // namespace ortex
