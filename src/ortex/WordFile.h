#pragma once
// Little-endian 32-bit words on plain files, for the compressor's block dumps.
#include <cstdint>
#include <cstdio>

namespace ortex {

// A short write is reported on standard error and the caller goes on.
void WriteFloat(FILE* file, float value);
void WriteU32(FILE* file, uint32_t value);
// A short read is reported on standard error and gives 0.
uint32_t ReadU32(FILE* file);

}  // namespace ortex
