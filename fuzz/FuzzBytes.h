#pragma once

// Reading a fuzzer's input as the fields of a call: what is missing reads as zero bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

// The next four bytes (or what there is) as a little-endian count; the input moves past them.
inline uint32_t TakeU32(const uint8_t*& data, size_t& size) {
    uint32_t v = 0;
    const size_t n = size < sizeof v ? size : sizeof v;
    std::memcpy(&v, data, n);
    data += n, size -= n;
    return v;
}

// An upload call as the input states it: the face and vertex counts (each masked with `countMask`)
// and the material count, then the faces as the announced count's bytes (or what there is), the
// vertices as the rest.
struct FacesCallInput {
    uint32_t faceCount = 0;
    uint32_t vertexCount = 0;
    int materialCount = 0;
    const uint8_t* faces = nullptr;
    size_t faceBytes = 0;
    const uint8_t* vertices = nullptr;
    size_t vertexBytes = 0;
};

inline FacesCallInput TakeFacesCall(const uint8_t* data, size_t size, size_t faceSize, uint32_t countMask) {
    FacesCallInput call;
    call.faceCount = TakeU32(data, size) & countMask;
    call.vertexCount = TakeU32(data, size) & countMask;
    call.materialCount = int(TakeU32(data, size) & 0xffff);
    const size_t announced = size_t(call.faceCount) * faceSize;
    call.faces = data;
    call.faceBytes = announced < size ? announced : size;
    call.vertices = data + call.faceBytes;
    call.vertexBytes = size - call.faceBytes;
    return call;
}
