// libFuzzer target for reading scene-graph files. The first input byte picks the layer: odd reads
// the rest as a whole file (gzip framing included), even wraps the rest in a valid gzip stream first
// so that the fuzzer reaches the object bodies. Whatever reads must write and read back.
#include "qvn/Serializer.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::string Gzip(const uint8_t* data, size_t size) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    std::string out(deflateBound(&z, size) + 32, '\0');
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

constexpr size_t kMaxBytes = size_t(16) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string file = (data[0] & 1) ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                           : Gzip(data + 1, size - 1);
    std::istringstream in(file);
    qvn::Serializer reader(in, kMaxBytes);
    if (!reader.Read())
        return 0;

    // Every object that was read can be written and read again.
    std::ostringstream out;
    qvn::Serializer writer(out);
    for (int32_t id = 1; id < qvn::kClassCount; ++id)
        for (int32_t i = 0; reader.GetObject(id, i); ++i)
            writer.PreSerialize(reader.GetObject(id, i));
    if (!writer.Write())
        std::abort();
    std::istringstream again(out.str());
    qvn::Serializer rereader(again, kMaxBytes * 2);
    if (!rereader.Read())
        std::abort();
    return 0;
}
