/*
 * Converts text between wide strings holding one code point per wchar_t, UTF-8 and the C library's
 * locale multibyte form, and maps case character by character. The UTF-8 paths are written by
 * hand: AppendUTF8 encodes one scalar value, DecodeOne decodes and checks one sequence, and the
 * lenient and strict decoders differ only in what they do when DecodeOne answers 0. The multibyte
 * and case paths go through wcstombs, mbstowcs, towupper and towlower, so they depend on LC_CTYPE.
 */
#include "qvn/Strings.h"

#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <stdexcept>
#include <vector>

namespace qvn {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The value picks the sequence length; for U+00E9 the bytes are 0xC0|(0xE9>>6) = 0xC3 and
// 0x80|(0xE9&0x3F) = 0xA9.
void AppendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one scalar value at in[i]; returns the number of bytes used, or 0 for a malformed
// sequence (then one byte is to be skipped).
size_t DecodeOne(const std::string& in, size_t i, char32_t& c) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    size_t n;
    char32_t min;
    // The lead byte fixes the length and the least value that length may carry; for E2 82 AC, n =
    // 3 and c goes 0x2, 0x82, 0x20AC, which passes min = 0x800.
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (in.size() - i < n)
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(in[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 decoding to 0 below min 0x80, as well as surrogates
    // and values past U+10FFFF.
    if (c < min || !IsScalarValue(c))
        return 0;
    return n;
}

// Sets the character-type locale before main, so that the multibyte conversions speak UTF-8.
const bool gLocaleSet = SetUTF8Locale();

}  // namespace

// setlocale answers null when C.UTF-8 is not available, and LC_CTYPE then stays as it was.
bool SetUTF8Locale() {
    return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}

std::string WStringToUTF8(const std::wstring& in) {
    std::string out;
    out.reserve(in.size());
    for (wchar_t w : in) {
        if (w == 0)
            break;
        const auto c = static_cast<char32_t>(w);
        AppendUTF8(out, IsScalarValue(c) ? c : kReplacement);
    }
    return out;
}

std::wstring UTF8ToWString(const std::string& in) {
    std::wstring out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t c = 0;
        const size_t n = DecodeOne(in, i, c);
        // A malformed byte gives one U+FFFD and only that byte is skipped, so a truncated E2 82 at
        // the end gives two.
        out += static_cast<wchar_t>(n ? c : kReplacement);
        i += n ? n : 1;
    }
    return out;
}

bool UTF8ToWString(const std::string& in, std::wstring& out) {
    out.clear();
    std::wstring result;
    result.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t c = 0;
        const size_t n = DecodeOne(in, i, c);
        if (n == 0)
            return false;
        result += static_cast<wchar_t>(c);
        i += n;
    }
    // Building apart and moving in only at the end is what keeps out empty after a failure.
    out = std::move(result);
    return true;
}

bool WStringToMultiByte(const std::wstring& in, std::string& out) {
    out.clear();
    // MB_CUR_MAX is the most bytes one character takes in this locale, so this holds every
    // character plus the terminator; the conversion stops at the input's first NUL.
    std::vector<char> buffer(in.size() * MB_CUR_MAX + 1);
    const size_t n = std::wcstombs(buffer.data(), in.c_str(), buffer.size());
    if (n == static_cast<size_t>(-1))
        return false;
    out.assign(buffer.data(), n);
    return true;
}

std::string WStringToMultiByte(const std::wstring& in) {
    std::string out;
    if (!WStringToMultiByte(in, out))
        throw std::range_error("wide string not convertible in this locale");
    return out;
}

bool MultiByteToWString(const std::string& in, std::wstring& out) {
    out.clear();
    // Each multibyte character takes at least one byte, so in.size() wide characters plus a
    // terminator suffice.
    std::vector<wchar_t> buffer(in.size() + 1);
    const size_t n = std::mbstowcs(buffer.data(), in.c_str(), buffer.size());
    if (n == static_cast<size_t>(-1))
        return false;
    out.assign(buffer.data(), n);
    return true;
}

std::wstring MultiByteToWString(const std::string& in) {
    std::wstring out;
    if (!MultiByteToWString(in, out))
        throw std::range_error("text not valid in this locale");
    return out;
}

void ToUpper(std::wstring& s) {
    // Each wchar_t maps to exactly one wchar_t, so the length never changes.
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}
std::wstring ToUpper(const std::wstring& s) {
    std::wstring r = s;
    ToUpper(r);
    return r;
}
void ToLower(std::wstring& s) {
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}
std::wstring ToLower(const std::wstring& s) {
    std::wstring r = s;
    ToLower(r);
    return r;
}

}  // namespace qvn
