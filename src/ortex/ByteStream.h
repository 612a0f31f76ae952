#pragma once
// A stream over a standard C file that converts 2- and 4-byte items to a chosen byte order.
// This build has no compression support: a compressed stream has no file and moves no data.
#include <cstddef>
#include <cstdio>

namespace ortex {

enum ByteOrderMode : int {
    kOrderAsIs = 0,
    kOrderLittle = 1,
    kOrderBig = 2
};

struct ByteStream {
    int compressed = 0;
    int open = 0;
    int byteOrder = kOrderAsIs;
    FILE* file = nullptr;
};

int stream_open_file(ByteStream* stream, const char* path, const char* mode, int compressed, int byteOrder);
int stream_open_stdout(ByteStream* stream, const char* name, int compressed, int byteOrder);
int stream_open_stdin(ByteStream* stream, const char* name, int compressed, int byteOrder);
// Bytes read or written; a 2- or 4-byte item on a stream of an unknown byte-order mode moves
// nothing and gives 0.
size_t stream_read(void* buffer, size_t length, ByteStream* stream);
size_t stream_write(const void* data, size_t length, ByteStream* stream);
char* stream_gets(char* buffer, int size, ByteStream* stream);
int stream_eof(ByteStream* stream);
long stream_tell(ByteStream* stream);
int stream_seek(ByteStream* stream, long offset, int whence);
void stream_close(ByteStream* stream);
int stream_printf(ByteStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int stream_has_compression();

}  // namespace ortex
