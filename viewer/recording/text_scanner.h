// A character reader over an input stream for the recorder's text files: checks separators, reads
// numbers and fields, and jumps back and forth within a record. Characters are taken straight from
// the stream's buffer, so a stream over memory is read at memory speed.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace nsutilex {

class text_scanner {
public:
    static constexpr int kEof = std::char_traits<char>::eof();

    explicit text_scanner(std::istream& stream);

    // Failed expectations whose flags share a bit with the mask raise scan_error; others only
    // return false. 0 at construction.
    void set_error_mask(int mask) { m_errorMask = mask; }
    int error_mask() const { return m_errorMask; }
    int line() const { return m_line; }
    int column() const { return m_column; }

    // The next character, or kEof.
    int get() { return m_buf ? m_buf->sbumpc() : kEof; }
    int peek() { return m_buf ? m_buf->sgetc() : kEof; }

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
    // Skips to just after the next c; false at the end.
    bool skip_past(char c);

    // A number as the standard stream input reads it: leading white space, an optional sign, then
    // digits (and for a double a fraction and an exponent). false, with the text of the failed
    // number consumed, when there is none or it does not fit.
    bool read_number(double& value);
    bool read_number(int64_t& value);
    // Hexadecimal digits (at least one); false when there are none or they do not fit 32 bits.
    bool read_hex(uint32_t& value);

    void push_position();
    std::streampos pop_position();
    void restore_position(std::streampos position);

    // Throws scan_error(expected, line, column) when flags share a bit with the error mask.
    void raise_error(const std::wstring& expected, int flags);

private:
    // Collects the characters of a number token into buffer; false when it grows too long.
    bool collect_number(std::string& buffer, bool fraction, bool hex);

    std::istream& m_stream;
    std::streambuf* m_buf;
    std::streampos m_start;
    std::vector<std::streampos> m_positions;
    int m_line = 0;
    int m_column = 0;
    int m_errorMask = 0;
};

} // namespace nsutilex
