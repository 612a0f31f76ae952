/*
 * Writes floats and unsigned words as four little-endian bytes and reads words back, warning on
 * standard error when the file comes up short.
 */
#include "ortex/WordFile.h"

#include <cstring>

#include "ortex/BlockFormat.h"
#include "ortex/LogOutput.h"

namespace ortex {

void WriteFloat(FILE* file, float value) {
    uint32_t bits;
    // The float's bit pattern is copied into an integer, so its exact bits are stored.
    std::memcpy(&bits, &value, 4);
    uint8_t bytes[4];
    StoreWordLE(bytes, bits);
    if (std::fwrite(bytes, 1, 4, file) != 4)
        log_fprintf(stderr, "Warning! Write failed in WriteFloat\n");
}

void WriteU32(FILE* file, uint32_t value) {
    uint8_t bytes[4];
    StoreWordLE(bytes, value);
    if (std::fwrite(bytes, 1, 4, file) != 4)
        log_fprintf(stderr, "Warning! Write failed  WriteU32\n");
}

uint32_t ReadU32(FILE* file) {
    uint8_t bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4) {
        log_fprintf(stderr, "Warning! File ran out in ReadU32\n");
        // A short read gives 0, the same as a stored zero word.
        return 0;
    }
    return LoadWordLE(bytes);
}

}  // namespace ortex
