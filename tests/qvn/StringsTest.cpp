/*
 * Checks conversions between std::wstring, where each wchar_t holds one whole code point, and
 * UTF-8. There is a lenient form that returns the result and a strict form that reports success
 * through a bool and an out parameter. The locale-dependent multibyte conversions and the case
 * mapping need SetUTF8Locale to have succeeded first. Bad input becomes replacement characters in
 * the lenient UTF-8 form, empties the output in the strict forms and throws std::range_error in
 * the one-argument multibyte forms.
 */
#include "qvn/Strings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>

namespace qvn {
namespace {

TEST(Strings, UTF8EncodesEveryPlaneAndDecodesBack) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        {L"", ""},
        {L"A", "A"},
        {L"\u00e9", "\xc3\xa9"},
        {L"\u20ac", "\xe2\x82\xac"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},  // beyond the BMP: one wchar_t, four bytes
        {L"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        {L"a\U00010348b", "a\xf0\x90\x8d\x88"
                          "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WStringToUTF8(c.wide), c.utf8);
        EXPECT_EQ(UTF8ToWString(c.utf8), c.wide);
        std::wstring strict;
        EXPECT_TRUE(UTF8ToWString(c.utf8, strict));
        EXPECT_EQ(strict, c.wide);
    }
}

// Encoding stops at the first NUL, even though the wstring's length counts past it.
TEST(Strings, UTF8StopsAtEmbeddedNul) {
    const std::wstring s(L"ab\0cd", 5);
    EXPECT_EQ(WStringToUTF8(s), "ab");
}

// A lone surrogate and 0x110000, past the last code point, each become one replacement character,
// while the valid character between them passes through.
TEST(Strings, InvalidCodePointsBecomeReplacementCharacters) {
    const std::wstring s{wchar_t(0xD800), L'x', wchar_t(0x110000)};
    EXPECT_EQ(WStringToUTF8(s), "\xef\xbf\xbdx\xef\xbf\xbd");
}

TEST(Strings, StrictDecodingRefusesMalformedUTF8) {
    const char* bad[] = {
        "\xc3\x28",          // continuation missing
        "\x80",              // stray continuation
        "\xc0\xaf",          // overlong slash
        "\xe0\x80\xaf",      // overlong
        "\xed\xa0\x80",      // surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "\xf0\x9f\x98",      // truncated
        "\xff",
    };
    // The strict form clears its output rather than keeping partial text. The lenient form puts a
    // replacement character at index 0 because each input goes wrong in its first sequence.
    for (const char* b : bad) {
        std::wstring out = L"keep?";
        EXPECT_FALSE(UTF8ToWString(std::string(b), out)) << b;
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(UTF8ToWString(std::string(b)).find(L'\uFFFD'), 0u) << b;
    }
}

TEST(Strings, MultiByteConversionIsUTF8AndFailsLoudly) {
    ASSERT_TRUE(SetUTF8Locale());
    EXPECT_EQ(WStringToMultiByte(L"\u00e9\U0001F600"), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(MultiByteToWString("\xc3\xa9\xf0\x9f\x98\x80"), L"\u00e9\U0001F600");

    std::string narrow = "old";
    EXPECT_FALSE(WStringToMultiByte(std::wstring{wchar_t(0xD800)}, narrow));
    EXPECT_TRUE(narrow.empty());
    std::wstring wide = L"old";
    EXPECT_FALSE(MultiByteToWString("\xc3\x28", wide));
    EXPECT_TRUE(wide.empty());
    EXPECT_THROW(MultiByteToWString("\xff"), std::range_error);
    EXPECT_THROW(WStringToMultiByte(std::wstring{wchar_t(0xDFFF)}), std::range_error);
}

TEST(Strings, CaseMappingWorksOnWholeCharacters) {
    ASSERT_TRUE(SetUTF8Locale());
    EXPECT_EQ(ToUpper(std::wstring(L"abz09-_!")), L"ABZ09-_!");
    EXPECT_EQ(ToLower(std::wstring(L"ABZ09-_!")), L"abz09-_!");
    // Beyond Latin-1 and beyond the BMP: the whole character maps, not its low byte.
    EXPECT_EQ(ToUpper(std::wstring(L"\u00e9\u0434\U00010428")), L"\u00c9\u0414\U00010400");
    std::wstring inPlace = L"\u0101x";
    ToUpper(inPlace);
    EXPECT_EQ(inPlace, L"\u0100X");
    ToLower(inPlace);
    EXPECT_EQ(inPlace, L"\u0101x");
}

}  // namespace
}  // namespace qvn
