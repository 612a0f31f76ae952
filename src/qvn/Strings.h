// Conversions between wide strings (one UTF-32 code point per wchar_t), UTF-8 and the C library's
// locale multibyte text, and whole-character case mapping.
#pragma once

#include <string>

namespace qvn {

// Code points up to the first NUL, encoded as UTF-8; surrogates and values beyond U+10FFFF become
// U+FFFD.
std::string WStringToUTF8(const std::wstring& in);

// Lenient decoding: every malformed sequence becomes U+FFFD.
std::wstring UTF8ToWString(const std::string& in);
// Strict decoding for untrusted data: false (and an empty out) on any malformed, overlong,
// surrogate or out-of-range sequence.
bool UTF8ToWString(const std::string& in, std::wstring& out);

// Through the current locale (set to "C.UTF-8" at start-up). The out-parameter forms answer false
// and leave out empty when a character cannot be converted; the value forms throw
// std::range_error then.
bool WStringToMultiByte(const std::wstring& in, std::string& out);
std::string WStringToMultiByte(const std::wstring& in);
bool MultiByteToWString(const std::string& in, std::wstring& out);
std::wstring MultiByteToWString(const std::string& in);

// Case mapping of whole characters through the locale's wide-character tables.
void ToUpper(std::wstring& s);
std::wstring ToUpper(const std::wstring& s);
void ToLower(std::wstring& s);
std::wstring ToLower(const std::wstring& s);

// Sets LC_CTYPE to "C.UTF-8"; runs once from a static initialiser, callable again after someone
// changed the locale. Returns whether the locale was accepted.
bool SetUTF8Locale();

}  // namespace qvn
