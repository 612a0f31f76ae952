/*
 * Small C-string helpers. Copies and trimmed copies come from malloc and belong to the caller, who
 * frees them; the in-place routines write only inside the buffer they are given.
 */
#include "ortex/StringUtil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace ortex {

char* string_duplicate(const char* text) {
    size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy)
        std::memcpy(copy, text, n + 1);
    return copy;
}

void string_append_limited(char* text, unsigned long size, const char* addition) {
    size_t length = std::strlen(text);
    // When the text is already longer than size there is no room, so nothing is appended; at
    // length == size room is 0 and only the terminator is rewritten.
    if (length > size)
        return;
    size_t room = size - length;
    size_t add = std::strlen(addition);
    if (add > room)
        add = room;
    std::memcpy(text + length, addition, add);
    text[length + add] = '\0';
}

int string_compare_nocase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        // The loop stops at the first differing character or at the shared end. For example, "abc"
        // against "ABD" gives 'c' - 'd' = -1.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

char* string_trim_copy(const char* text, const char* set) {
    const char* begin = text;
    const char* end = text + std::strlen(text);
    while (begin < end && std::strchr(set, *begin))
        ++begin;
    while (end > begin && std::strchr(set, end[-1]))
        --end;
    size_t n = size_t(end - begin);
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, begin, n);
    copy[n] = '\0';
    return copy;
}

char* string_trim_spaces(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    // The result points inside text, so the caller still frees the original pointer and not this
    // one.
    return text;
}

int string_all_in_set(const char* text, const char* set) {
    for (; *text; ++text)
        if (!std::strchr(set, *text))
            return 0;
    return 1;
}

}  // namespace ortex
