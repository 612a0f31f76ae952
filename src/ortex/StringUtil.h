#pragma once
// Small C-string routines shared by the codec's tools.

namespace ortex {

char* string_duplicate(const char* text);  // malloc'd copy; nullptr when memory runs out
// Appends at most size - strlen(text) characters of addition (the buffer must hold size + 1 bytes).
void string_append_limited(char* text, unsigned long size, const char* addition);
int string_compare_nocase(const char* a, const char* b);
// malloc'd copy without leading and trailing characters from set.
char* string_trim_copy(const char* text, const char* set);
// Trailing white space cut off in place; returns the first non-white character.
char* string_trim_spaces(char* text);
int string_all_in_set(const char* text, const char* set);

}  // namespace ortex
