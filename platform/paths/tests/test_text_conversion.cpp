/*
 * Tests for converting between UTF-8, wide strings and UTF-16LE bytes. Valid text must survive
 * each round trip unchanged, invalid input must give an empty result from the wide conversions,
 * and counting and cutting must work by whole code points.
 */
#include "platform/paths/TextConversion.h"

#include <gtest/gtest.h>

namespace {

TEST(TextConversion, RoundTripsUtf8WhateverTheLocale) {
    // The last sample is built with an explicit length of 10, so its embedded NUL is part of the
    // string.
    const std::string samples[] = {"",           "vorlanth", "/media/사용자/블랙박스 영상",
                                   "Käse/Ωmega", "🚗 clip",   std::string("nul\0inside", 10)};
    for (const std::string& s : samples) {
        const std::wstring wide = NarrowToWide(s);
        EXPECT_EQ(WideToNarrow(wide), s);
        EXPECT_EQ(textconv::Utf16LeToUtf8(textconv::Utf8ToUtf16Le(s)), s);
        EXPECT_TRUE(textconv::IsValidUtf8(s));
    }
    EXPECT_EQ(NarrowToWide("블랙박스"), L"블랙박스");
    EXPECT_EQ(WideToNarrow(L"블랙박스"), "블랙박스");
    EXPECT_EQ(ToWide(nullptr), L"");
    EXPECT_EQ(WideToNarrow(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(TextConversion, InvalidInputGivesAnEmptyResult) {
    const std::string bad[] = {"\xff", "abc\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
    for (const std::string& s : bad) {
        EXPECT_FALSE(textconv::IsValidUtf8(s));
        EXPECT_EQ(NarrowToWide(s), L"");
    }
    EXPECT_EQ(WideToNarrow(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
    EXPECT_EQ(WideToNarrow(std::wstring(1, static_cast<wchar_t>(0x110000))), "");
}

TEST(TextConversion, Utf16SurrogatesAndDamage) {
    // U+1F697 as a surrogate pair, then an unpaired high surrogate, then an odd byte.
    const std::string bytes("\x3d\xd8\x97\xde\x00\xd8\x41\x00\x42", 9);
    EXPECT_EQ(textconv::Utf16LeToUtf8(bytes), "🚗\xEF\xBF\xBD"
                                              "A");
    // Unlike NarrowToWide, this conversion keeps the valid "A" and replaces the bad byte instead
    // of emptying the result.
    EXPECT_EQ(textconv::Utf8ToUtf16Le("A\xff"), std::string("A\0\xfd\xff", 4));
}

TEST(TextConversion, CountsAndCutsByCodePoint) {
    // Four code points in nine bytes of UTF-8; cutting at 2 keeps "a영" whole.
    EXPECT_EQ(textconv::CodePointCount("a영b🚗"), 4u);
    EXPECT_EQ(textconv::TruncateCodePoints("a영b🚗", 2), "a영");
    EXPECT_EQ(textconv::TruncateCodePoints("a영b🚗", 10), "a영b🚗");
    EXPECT_EQ(textconv::TruncateCodePoints("abc", 0), "");
}

} // namespace
