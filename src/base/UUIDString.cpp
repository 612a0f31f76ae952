/*
 * Formats 16 random bytes from libuuid as upper-case hexadecimal in 8-4-4-16 groups and widens the
 * result to a wide string.
 */
#include "base/UUIDString.h"

#include <uuid/uuid.h>

#include <cstdio>

std::wstring GenerateUUIDString() {
    uuid_t bytes;
    uuid_generate_random(bytes);
    char text[40];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    // Copies the 35 formatted characters without the terminating null; all are ASCII, so widening
    // char to wchar_t leaves them unchanged.
    return std::wstring(text, text + 35);
}
