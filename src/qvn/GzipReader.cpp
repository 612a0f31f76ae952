#include "qvn/GzipReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qvn {
namespace {
constexpr size_t kWindowBytes = 1 << 16;
constexpr size_t kMinGzipBytes = 18;  // header and trailer
}  // namespace

GzipReader::~GzipReader() {
    if (open_)
        inflateEnd(&z_);
}

bool GzipReader::Open(std::string compressed, size_t maxBytes) {
    compressed_ = std::move(compressed);
    if (compressed_.size() < kMinGzipBytes || compressed_.size() > std::numeric_limits<uInt>::max())
        return false;
    uint32_t length = 0;  // modulo 2^32
    std::memcpy(&length, compressed_.data() + compressed_.size() - 4, 4);
    announced_ = length;
    if (announced_ > maxBytes)
        return false;
    // 15 + 16: a gzip wrapper, whose CRC and length zlib checks at the end.
    if (inflateInit2(&z_, 15 + 16) != Z_OK)
        return false;
    open_ = true;
    z_.next_in = reinterpret_cast<Bytef*>(compressed_.data());
    z_.avail_in = static_cast<uInt>(compressed_.size());
    window_.resize(kWindowBytes);
    return true;
}

bool GzipReader::Inflate(uint8_t* out, size_t size, size_t& produced) {
    produced = 0;
    while (produced < size && !ended_) {
        const size_t room = std::min<size_t>(size - produced, std::numeric_limits<uInt>::max());
        z_.next_out = out + produced;
        z_.avail_out = static_cast<uInt>(room);
        const int status = inflate(&z_, Z_NO_FLUSH);
        produced += room - z_.avail_out;
        if (status == Z_STREAM_END) {
            ended_ = true;
        } else if (status != Z_OK) {
            return false;  // corrupt data, a bad CRC or length, or the input ran out
        }
    }
    return true;
}

bool GzipReader::Read(void* data, size_t size) {
    if (!open_ || size > Remaining())
        return false;
    auto* out = static_cast<uint8_t*>(data);
    const size_t buffered = std::min(size, end_ - begin_);
    std::memcpy(out, window_.data() + begin_, buffered);
    begin_ += buffered;
    size_t done = buffered;
    if (done < size && size - done >= window_.size()) {
        // Large reads go straight to the caller.
        size_t produced = 0;
        if (!Inflate(out + done, size - done, produced))
            return false;
        done += produced;
    } else if (done < size) {
        begin_ = 0;
        if (!Inflate(window_.data(), std::min(window_.size(), Remaining() - done), end_))
            return false;
        const size_t more = std::min(size - done, end_);
        std::memcpy(out + done, window_.data(), more);
        begin_ = more;
        done += more;
    }
    if (done < size)
        return false;  // the stream ended early
    consumed_ += size;
    return true;
}

bool GzipReader::Finish() {
    if (!open_ || Remaining() != 0 || begin_ != end_)
        return false;
    // The stream must end exactly here: one more byte of output is an error.
    uint8_t extra = 0;
    size_t produced = 0;
    if (!ended_ && (!Inflate(&extra, 1, produced) || produced != 0 || !ended_))
        return false;
    return z_.avail_in == 0;
}

}  // namespace qvn
