// An INI file held as its lines, so that a change rewrites one line and keeps every other byte.
// Files that start with the UTF-16LE byte-order mark are UTF-16LE; any other file is 8-bit text
// (UTF-8, with or without its mark). Values are handed in and out as UTF-8 (8-bit files: as stored).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniDocument {
public:
    enum class Encoding { Bytes8, Utf8Bom, Utf16Le };

    IniDocument() = default;
    static IniDocument FromBytes(std::string_view bytes);

    // The value of the first key of that name in the first section of that name (both compared
    // without regard to ASCII case), blanks around it removed and one pair of enclosing quotes (" or ')
    // taken off; nothing when the section or key is missing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    // Sets the line of the key to key=value (the value as given). A missing key is added after the
    // last non-blank line of its section, a missing section at the end of the file. Line breaks in
    // the value become blanks, so a value can never add lines of its own.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    std::string ToBytes() const;
    Encoding GetEncoding() const { return m_encoding; }

private:
    struct Line {
        std::string raw;  // the bytes of the line as stored, line end included
        std::string text; // the line as UTF-8 (8-bit: the bytes), without its line end
        bool hasEol = false;
    };

    std::string Encode(std::string_view text) const;
    Line MakeLine(std::string_view text) const;
    void EnsureEol(Line& line) const;
    std::optional<size_t> FindSection(std::string_view section) const;
    size_t SectionEnd(size_t sectionLine) const;

    Encoding m_encoding = Encoding::Bytes8;
    std::string m_bom;        // as stored
    std::string m_eol = "\n"; // the file's most common line end, used for new lines
    std::vector<Line> m_lines;
};
