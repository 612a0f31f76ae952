// Builds decompressed scene-graph payloads byte by byte, as the format tables lay them out, and
// wraps them in gzip; the persistence tests compare and feed these.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace qvn::testing {

class Payload {
public:
    Payload& i32(int32_t v) { return put(&v, 4); }
    Payload& f32(float v) { return put(&v, 4); }
    Payload& f64(double v) { return put(&v, 8); }
    Payload& u8(uint8_t v) { return put(&v, 1); }
    Payload& u16(uint16_t v) { return put(&v, 2); }
    Payload& floats(std::initializer_list<float> values) {
        for (float v : values)
            f32(v);
        return *this;
    }
    // A wide string as stored: byte length, then the UTF-8 bytes.
    Payload& str(const std::string& utf8) {
        i32(static_cast<int32_t>(utf8.size()));
        bytes += utf8;
        return *this;
    }
    Payload& ref(int32_t classId, int32_t index) { return i32(classId).i32(index); }
    Payload& identity3() { return floats({1, 0, 0, 0, 1, 0, 0, 0, 1}); }
    // Name, position, orientation (w first), field of view, near and far plane.
    Payload& camera(const std::string& name = "") {
        return str(name).floats({1, 2, 3}).floats({1, 0, 0, 0}).floats({0.5f, 0.01f, 100});
    }

    std::string bytes;

private:
    Payload& put(const void* p, size_t n) {
        bytes.append(static_cast<const char*>(p), n);
        return *this;
    }
};

// An RFC 1952 stream of the payload (zlib's own writer).
std::string Gzip(const std::string& payload);
// The payload of a gzip stream; throws on malformed data.
std::string Gunzip(const std::string& file);

}  // namespace qvn::testing
