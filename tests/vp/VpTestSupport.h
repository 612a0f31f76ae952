#pragma once
// Helpers for the vector-primitive tests: forcing each processor level, byte buffers with guard
// bytes at chosen alignments, and bitwise float comparison.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "vp/VpInit.h"
#include "vp/VpState.h"

namespace vptest {

// Runs body once per processor level this machine supports: level 0 before any initialisation
// state, then the levels that vpInitForCpu selects for codes 0, 33 and 35. A level that the
// processor lacks is clamped by vpInitForCpu and skipped here. Restores vpInit's choice.
inline void forEachLevel(const std::function<void(int32_t level)>& body) {
    vpCpuLevel.store(0);
    {
        SCOPED_TRACE("level 0");
        body(0);
    }
    for (int32_t code : {0, 33, 35}) {
        if (vpInitForCpu(code) != VpOk)
            continue;
        const int32_t level = vpCpuLevel.load();
        SCOPED_TRACE("level " + std::to_string(level));
        body(level);
    }
    vpInit();
}

constexpr unsigned char kGuard = 0xA5;

// A byte buffer whose usable area starts `offset` bytes past a 64-byte boundary, with guard
// bytes on both sides and in every byte not written by the code under test.
class GuardedBuffer {
public:
    GuardedBuffer(size_t bytes, size_t offset) : storage_(bytes + offset + 256, kGuard) {
        const uintptr_t raw = reinterpret_cast<uintptr_t>(storage_.data()) + 64;
        base_ = reinterpret_cast<unsigned char*>((raw + 63) & ~uintptr_t{63}) + offset;
        size_ = bytes;
    }
    unsigned char* data() { return base_; }
    template <typename T>
    T* as() {
        return reinterpret_cast<T*>(base_);
    }
    // True when every byte outside [data(), data() + size) still holds the guard value.
    bool guardsIntact() const {
        for (size_t i = 0; i < storage_.size(); ++i) {
            const unsigned char* p = storage_.data() + i;
            if ((p < base_ || p >= base_ + size_) && *p != kGuard)
                return false;
        }
        return true;
    }
    bool untouched() const {
        for (unsigned char b : storage_) {
            if (b != kGuard)
                return false;
        }
        return true;
    }

private:
    std::vector<unsigned char> storage_;
    unsigned char* base_;
    size_t size_;
};

inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float floatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

}  // namespace vptest
