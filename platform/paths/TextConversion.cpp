/*
 * Converts text between UTF-8, wide text and UTF-16LE without the process locale, through one
 * decoder, DecodeUtf8, and two encoders. The strict callers (NarrowToWide, WideToNarrow,
 * IsValidUtf8) give up at the first ill-formed value; the lenient ones (Utf8ToUtf16Le,
 * CodePointCount, TruncateCodePoints) let a bad sequence cost one byte and go on, so they take any
 * bytes.
 */
#include "TextConversion.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[pos]. Returns the length consumed (at least 1) and sets ok to
// false for an ill-formed sequence.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& cp, bool& ok) {
    // pos must be below text.size(); each caller's loop checks this first.
    const auto b0 = static_cast<unsigned char>(text[pos]);
    ok = false;
    // On any failure cp stays U+FFFD and one byte is consumed, so a bad lead byte costs one step
    // and each stray continuation byte after it then fails on its own as a lead byte.
    cp = kReplacement;
    if (b0 < 0x80) {
        cp = b0;
        ok = true;
        return 1;
    }
    size_t len = 0;
    char32_t value = 0;
    char32_t minValue = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        value = b0 & 0x1F;
        minValue = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        value = b0 & 0x0F;
        minValue = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        value = b0 & 0x07;
        minValue = 0x10000;
    } else {
        return 1;
    }
    if (pos + len > text.size())
        return 1;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80)
            return 1;
        // Six payload bits per continuation byte: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
        value = (value << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (0xC0 0x80 decodes to 0, below 0x80), values past U+10FFFF that the
    // lead masks still let through (0xF4 0x90 0x80 0x80 gives 0x110000), and surrogates.
    if (value < minValue || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 1;
    cp = value;
    ok = true;
    return len;
}

bool IsScalarValue(char32_t cp) {
    // A negative wchar_t becomes a huge char32_t here and fails the upper bound.
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16Le(std::string& out, char32_t cp) {
    auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    if (cp < 0x10000) {
        unit(cp);
    } else {
        // U+1F600 gives v = 0xF600, so the units are 0xD83D and 0xDE00, each written low byte
        // first.
        const uint32_t v = cp - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
    }
}

} // namespace

std::wstring NarrowToWide(const std::string& text) {
    static_assert(sizeof(wchar_t) == 4, "wide text holds one code point per wchar_t");
    std::wstring out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        bool ok = false;
        pos += DecodeUtf8(text, pos, cp, ok);
        // An empty result also stands for invalid input, so callers cannot tell empty text from
        // bad text.
        if (!ok)
            return {};
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

std::wstring ToWide(const char* text) {
    return text ? NarrowToWide(std::string(text)) : std::wstring();
}

std::string WideToNarrow(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto cp = static_cast<char32_t>(wc);
        if (!IsScalarValue(cp))
            return {};
        AppendUtf8(out, cp);
    }
    return out;
}

std::string WideToNarrow(const wchar_t* text) {
    return text ? WideToNarrow(std::wstring(text)) : std::string();
}

namespace textconv {

bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        bool ok = false;
        pos += DecodeUtf8(text, pos, cp, ok);
        if (!ok)
            return false;
    }
    return true;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    const size_t units = bytes.size() / 2;
    auto unitAt = [&bytes](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = unitAt(i);
        // A high surrogate pairs only with a low one right after it; otherwise it becomes U+FFFD
        // below and the next unit is read on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : static_cast<char32_t>(u));
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
    std::string out;
    // Each input byte yields at most two output bytes (a four-byte sequence gives a four-byte
    // pair), so twice the size always suffices.
    out.reserve(text.size() * 2);
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        bool ok = false;
        // ok is ignored: a bad sequence leaves cp at U+FFFD, which is written as one unit.
        pos += DecodeUtf8(text, pos, cp, ok);
        AppendUtf16Le(out, cp);
    }
    return out;
}

size_t CodePointCount(std::string_view text) {
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count) {
        char32_t cp = 0;
        bool ok = false;
        // Each decode step counts once: "a\xC3" counts 2, the lone lead byte included.
        pos += DecodeUtf8(text, pos, cp, ok);
    }
    return count;
}

std::string_view TruncateCodePoints(std::string_view text, size_t maxCodePoints) {
    size_t pos = 0;
    // Valid sequences are taken whole, so the cut falls between them; an invalid byte counts as
    // one code point, and maxCodePoints 0 gives an empty view.
    for (size_t count = 0; pos < text.size() && count < maxCodePoints; ++count) {
        char32_t cp = 0;
        bool ok = false;
        pos += DecodeUtf8(text, pos, cp, ok);
    }
    // The view points into the caller's text and lives only as long as it does.
    return text.substr(0, pos);
}

} // namespace textconv
