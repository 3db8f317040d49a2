// Conversions between the text forms the viewer uses: UTF-8 in std::string (all text inside the
// program), wide text (one code point per wchar_t) and UTF-16 little-endian (INI files written by the
// recorder's PC tools). They do not depend on the process locale, so a folder name in any script
// converts the same way under "C" as under a UTF-8 locale.
#pragma once

#include <string>
#include <string_view>

// UTF-8 to wide text. An invalid UTF-8 sequence makes the whole result empty.
std::wstring NarrowToWide(const std::string& text);
std::wstring ToWide(const char* text);

// Wide text to UTF-8. A value that is not a Unicode scalar value makes the whole result empty.
std::string WideToNarrow(const std::wstring& text);
std::string WideToNarrow(const wchar_t* text);

namespace textconv {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// UTF-16LE bytes (without a byte-order mark) to UTF-8. An odd trailing byte is dropped; an unpaired
// surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);

// UTF-8 to UTF-16LE bytes (without a byte-order mark). Invalid input bytes become U+FFFD.
std::string Utf8ToUtf16Le(std::string_view text);

// Number of code points in UTF-8 text (each invalid byte counts as one).
size_t CodePointCount(std::string_view text);

// The first maxCodePoints code points of UTF-8 text, never splitting a sequence.
std::string_view TruncateCodePoints(std::string_view text, size_t maxCodePoints);

} // namespace textconv
