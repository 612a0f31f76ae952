/*
 * Allocates and frees pointer-of-rows arrays with malloc and calloc. A 2-D array is an outer table
 * of row pointers, and a 3-D array is a table of 2-D arrays. Each failing allocation unwinds
 * everything built before it.
 */
#include "ortex/Arrays.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ortex {

namespace {

void* allocRow(long inner, size_t elementSize, const void* fill) {
    if (inner < 0)
        return nullptr;
    size_t bytes = size_t(inner) * elementSize;
    // Rejects a byte count that wraps size_t, such as a huge inner count with a 32-bit size_t.
    if (elementSize != 0 && bytes / elementSize != size_t(inner))
        return nullptr;
    // A zero-length row still gets one byte, so a null result here means the allocation failed.
    void* row = std::malloc(bytes ? bytes : 1);
    if (!row || !fill)
        return row;
    auto* p = static_cast<uint8_t*>(row);
    for (long i = 0; i < inner; ++i)
        std::memcpy(p + size_t(i) * elementSize, fill, elementSize);
    return row;
}

}  // namespace

void** alloc_2d_array(long outer, long inner, size_t elementSize, const void* fill) {
    if (outer <= 0 || inner < 0)
        return nullptr;
    // calloc leaves every row pointer null, and the unwinding below frees only the i rows already
    // made.
    auto** rows = static_cast<void**>(std::calloc(size_t(outer), sizeof(void*)));
    if (!rows)
        return nullptr;
    for (long i = 0; i < outer; ++i) {
        rows[i] = allocRow(inner, elementSize, fill);
        if (!rows[i]) {
            free_2d_array(i, inner, rows);
            return nullptr;
        }
    }
    return rows;
}

void free_2d_array(long outer, long /*inner*/, void** array) {
    if (!array)
        return;
    // inner is unused, because each row is freed through its own pointer.
    for (long i = 0; i < outer; ++i)
        std::free(array[i]);
    std::free(array);
}

void*** alloc_3d_array(long count1, long count2, long count3, size_t elementSize, const void* fill) {
    if (count1 <= 0 || count2 <= 0)
        return nullptr;
    auto*** planes = static_cast<void***>(std::calloc(size_t(count1), sizeof(void**)));
    if (!planes)
        return nullptr;
    for (long i = 0; i < count1; ++i) {
        planes[i] = alloc_2d_array(count2, count3, elementSize, fill);
        if (!planes[i]) {
            free_3d_array(i, count2, count3, planes);
            return nullptr;
        }
    }
    return planes;
}

void free_3d_array(long count1, long count2, long count3, void*** array) {
    if (!array)
        return;
    for (long i = 0; i < count1; ++i) {
        // When count2 is not positive, each plane is released as a single block.
        if (count2 > 0)
            free_2d_array(count2, count3, array[i]);
        else
            std::free(array[i]);
    }
    std::free(array);
}

}  // namespace ortex
