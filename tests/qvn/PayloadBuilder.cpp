/*
 * Wraps payloads in gzip and unwraps them in memory with zlib for the persistence tests. Both
 * directions throw std::runtime_error on any zlib failure.
 */
#include "PayloadBuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace qvn::testing {

std::string Gzip(const std::string& payload) {
    z_stream z{};
    // Adding 16 to the 15-bit window makes zlib write a gzip header and trailer instead of a zlib
    // one.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound plus some slack means a single Z_FINISH call can write the whole stream.
    std::string out(deflateBound(&z, payload.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    z.avail_in = static_cast<uInt>(payload.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

std::string Gunzip(const std::string& file) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        throw std::runtime_error("inflateInit2");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
    z.avail_in = static_cast<uInt>(file.size());
    std::string out;
    char chunk[16384];
    int r = Z_OK;
    // Output is drained 16 KiB at a time until inflate stops returning Z_OK. Truncated input ends
    // with a code other than Z_STREAM_END and throws.
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END)
        throw std::runtime_error("inflate");
    return out;
}

}  // namespace qvn::testing
