#pragma once

#include <cstddef>

// Copies at most size - 1 bytes of source and always terminates destination when size > 0
// (strlcpy). Returns 0.
int CopyCString(char* destination, size_t size, const char* source);
