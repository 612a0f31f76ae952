/*
 * Copies at most size-1 bytes of source and terminates the copy; a null source gives an empty
 * string, and the function always returns 0.
 */
#include "base/CString.h"

#include <cstring>

int CopyCString(char* destination, size_t size, const char* source) {
    if (destination == nullptr || size == 0)
        return 0;
    const size_t n = source ? strnlen(source, size - 1) : 0;
    if (n > 0)
        std::memcpy(destination, source, n);
    destination[n] = '\0';
    return 0;
}
