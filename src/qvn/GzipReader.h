// A bounds-checked cursor over the decompressed content of one gzip stream held in memory. It
// inflates on demand, straight into the caller's buffer for large reads, so a large payload is
// never held twice. The trailer's length announces the size; reads past it, or past the cap,
// fail, and Finish checks that the stream really ends there with a good CRC and nothing after it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvn {

class GzipReader {
public:
    // False when the data cannot be a gzip stream or announces more than maxBytes.
    bool Open(std::string compressed, size_t maxBytes);
    ~GzipReader();

    // Bytes announced and not yet read.
    size_t Remaining() const { return announced_ - consumed_; }
    bool Read(void* data, size_t size);
    // True when everything announced was read and the stream ended there, intact.
    bool Finish();

private:
    bool Inflate(uint8_t* out, size_t size, size_t& produced);

    std::string compressed_;
    z_stream z_{};
    bool open_ = false;
    bool ended_ = false;
    size_t announced_ = 0;
    size_t consumed_ = 0;
    // Inflated bytes not yet read: window_[begin_, end_).
    std::vector<uint8_t> window_;
    size_t begin_ = 0, end_ = 0;
};

}  // namespace qvn
