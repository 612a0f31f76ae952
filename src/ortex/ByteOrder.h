#pragma once
// Conversions between host byte order and a named order; each serves reading and writing alike.
// The host order is known at compile time, so the conversions are right from the first call.
#include <bit>
#include <cstdint>

#include "ortex/NumberUtil.h"

namespace ortex {

constexpr bool kHostIsBigEndian = std::endian::native == std::endian::big;

constexpr uint64_t byte_swap64(uint64_t v) {
    return uint64_t(byte_swap32(uint32_t(v))) << 32 | byte_swap32(uint32_t(v >> 32));
}
// A 24-bit value: bytes 0 and 2 exchanged, byte 3 cleared.
constexpr uint32_t byte_swap24(uint32_t v) {
    return ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu);
}

constexpr uint64_t ToLittleEndian64(uint64_t v) {
    return kHostIsBigEndian ? byte_swap64(v) : v;
}
constexpr uint32_t ToLittleEndian32(uint32_t v) {
    return kHostIsBigEndian ? byte_swap32(v) : v;
}
constexpr uint16_t ToLittleEndian16(uint16_t v) {
    return kHostIsBigEndian ? byte_swap16(v) : v;
}
constexpr uint32_t ToLittleEndian24(uint32_t v) {
    return kHostIsBigEndian ? byte_swap24(v) : v;
}
constexpr uint64_t ToBigEndian64(uint64_t v) {
    return kHostIsBigEndian ? v : byte_swap64(v);
}
constexpr uint32_t ToBigEndian32(uint32_t v) {
    return kHostIsBigEndian ? v : byte_swap32(v);
}
constexpr uint16_t ToBigEndian16(uint16_t v) {
    return kHostIsBigEndian ? v : byte_swap16(v);
}
constexpr uint32_t ToBigEndian24(uint32_t v) {
    return kHostIsBigEndian ? v : byte_swap24(v);
}

}  // namespace ortex
