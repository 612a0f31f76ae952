#include "vp/VpMemory.h"

#include <cstdlib>
#include <cstring>

void* vpMalloc(int32_t bytes) {
    if (bytes < 1)
        return nullptr;
    // Room for the alignment and for the raw pointer stored just below the result.
    char* raw = static_cast<char*>(std::malloc(static_cast<size_t>(bytes) + 40));
    if (raw == nullptr)
        return nullptr;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 39) & ~static_cast<uintptr_t>(31);
    char* p = raw + (aligned - reinterpret_cast<uintptr_t>(raw));
    std::memcpy(p - sizeof raw, &raw, sizeof raw);
    return p;
}

void vpFree(void* p) {
    if (p == nullptr)
        return;
    char* raw;
    std::memcpy(&raw, static_cast<char*>(p) - sizeof raw, sizeof raw);
    std::free(raw);
}
