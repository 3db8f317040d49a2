// A character reader for the recorder's text files: checks separators, reads numbers and fields,
// and jumps back and forth within a record. It reads from memory: a log of an hour is read whole and
// then scanned at memory speed, with a position being an offset into the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace nsutilex {

class text_scanner {
public:
    using position = std::size_t;
    static constexpr position npos = static_cast<position>(-1);
    static constexpr int kEof = -1;

    // Scans text, which must outlive the scanner.
    explicit text_scanner(std::string_view text);
    // Scans what is left of the stream, read at construction (a failed stream is cleared first).
    explicit text_scanner(std::istream& stream);
    text_scanner(const text_scanner&) = delete;
    text_scanner& operator=(const text_scanner&) = delete;

    // Failed expectations whose flags share a bit with the mask raise scan_error; others only
    // return false. 0 at construction.
    void set_error_mask(int mask) { m_errorMask = mask; }
    int error_mask() const { return m_errorMask; }
    int line() const { return m_line; }
    int column() const { return m_column; }

    // The next character (0-255), or kEof.
    int get() { return m_cur < m_end ? static_cast<unsigned char>(*m_cur++) : kEof; }
    int peek() const { return m_cur < m_end ? static_cast<unsigned char>(*m_cur) : kEof; }

    // Reads one character: true when it is a comma.
    bool expect_comma();
    // Reads ",A,": the separator, the letter of a valid fix and the separator.
    bool expect_valid_fix();
    // Appends characters up to a comma (consumed, not appended) or the end.
    void read_field(std::string& out);
    // Reads up to '*' (consumed) or the end and returns the XOR of the characters before it. With a
    // boundary character the scan also stops in front of that character, which keeps a scan per
    // record linear when records lack their '*'.
    int xor_to_star(char boundary = '\0');
    // Skips to just after the next c; false (at the end) when there is none.
    bool skip_past(char c);

    // A number as the standard stream input reads it: leading white space, an optional sign, then
    // digits (and for a double a fraction and an exponent). false, with the text of the failed
    // number consumed, when there is none or it does not fit.
    bool read_number(double& value);
    bool read_number(int64_t& value);
    // Hexadecimal digits (at least one); false when there are none or they do not fit 32 bits.
    bool read_hex(uint32_t& value);

    void push_position() { m_positions.push_back(static_cast<position>(m_cur - m_begin)); }
    // The last saved position, removed; npos when none is saved.
    position pop_position();
    // Moves to the position when it lies in the text.
    void restore_position(position pos);

    // Throws scan_error(expected, line, column) when flags share a bit with the error mask.
    void raise_error(const std::wstring& expected, int flags);

private:
    // The characters of a number token: [first, last) of the text; false when there are none.
    std::string_view number_token(bool fraction, bool hex);

    std::string m_owned; // the stream's text when built from a stream
    const char* m_begin;
    const char* m_cur;
    const char* m_end;
    std::vector<position> m_positions;
    int m_line = 0;
    int m_column = 0;
    int m_errorMask = 0;
};

} // namespace nsutilex
