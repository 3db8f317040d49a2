#include "text_scanner.h"

#include "scan_error.h"

#include <charconv>
#include <cmath>

namespace nsutilex {

namespace {

constexpr size_t kMaxNumberChars = 64;

bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(int c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

text_scanner::text_scanner(std::istream& stream) : m_stream(stream), m_buf(stream.rdbuf()) {
    m_start = m_buf ? m_buf->pubseekoff(0, std::ios::cur, std::ios::in) : std::streampos(-1);
}

bool text_scanner::expect_comma() {
    if (get() == ',')
        return true;
    raise_error(L",", 1);
    return false;
}

bool text_scanner::expect_valid_fix() {
    static constexpr char kFix[] = {',', 'A', ','};
    for (char want : kFix) {
        if (get() != want) {
            raise_error(std::wstring(1, static_cast<wchar_t>(want)), 1);
            return false;
        }
    }
    return true;
}

void text_scanner::read_field(std::string& out) {
    for (int c = get(); c != kEof && c != ','; c = get())
        out.push_back(static_cast<char>(c));
}

int text_scanner::xor_to_star(char boundary) {
    int sum = 0;
    for (;;) {
        const int c = peek();
        if (c == kEof)
            return sum;
        if (boundary != '\0' && c == static_cast<unsigned char>(boundary))
            return sum;
        get();
        if (c == '*')
            return sum;
        sum ^= c;
    }
}

bool text_scanner::skip_past(char c) {
    for (int got = get(); got != kEof; got = get())
        if (got == static_cast<unsigned char>(c))
            return true;
    return false;
}

bool text_scanner::collect_number(std::string& buffer, bool fraction, bool hex) {
    while (IsSpace(peek()))
        get();
    if (!hex && (peek() == '+' || peek() == '-'))
        buffer.push_back(static_cast<char>(get()));
    bool tooLong = false;
    auto take = [&] {
        const int c = get();
        if (buffer.size() < kMaxNumberChars)
            buffer.push_back(static_cast<char>(c));
        else
            tooLong = true;
    };
    if (hex) {
        while (IsHexDigit(peek()))
            take();
        return !tooLong;
    }
    while (IsDigit(peek()))
        take();
    if (fraction) {
        if (peek() == '.') {
            take();
            while (IsDigit(peek()))
                take();
        }
        if (peek() == 'e' || peek() == 'E') {
            take();
            if (peek() == '+' || peek() == '-')
                take();
            while (IsDigit(peek()))
                take();
        }
    }
    return !tooLong;
}

bool text_scanner::read_number(double& value) {
    std::string token;
    if (!collect_number(token, true, false))
        return false;
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (first != last && *first == '+')
        ++first;
    // Only digits or a point may start a number ("inf" and "nan" are not numbers here).
    const char* body = first != last && *first == '-' ? first + 1 : first;
    if (body == last || !(IsDigit(*body) || *body == '.'))
        return false;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    return ec == std::errc() && ptr == last && std::isfinite(value);
}

bool text_scanner::read_number(int64_t& value) {
    std::string token;
    if (!collect_number(token, false, false))
        return false;
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (first != last && *first == '+')
        ++first;
    if (first == last || (*first == '-' && first + 1 == last))
        return false;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last;
}

bool text_scanner::read_hex(uint32_t& value) {
    std::string token;
    if (!collect_number(token, false, true) || token.empty())
        return false;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
    return ec == std::errc() && ptr == token.data() + token.size();
}

void text_scanner::push_position() {
    // A stream left failed by an earlier record is repaired before it is asked again.
    if (m_stream.fail())
        m_stream.clear();
    m_positions.push_back(m_buf ? m_buf->pubseekoff(0, std::ios::cur, std::ios::in) : std::streampos(-1));
}

std::streampos text_scanner::pop_position() {
    if (m_positions.empty())
        return std::streampos(-1);
    const std::streampos pos = m_positions.back();
    m_positions.pop_back();
    return pos;
}

void text_scanner::restore_position(std::streampos position) {
    if (position != std::streampos(-1) && m_buf) {
        m_stream.clear();
        m_buf->pubseekpos(position, std::ios::in);
    }
}

void text_scanner::raise_error(const std::wstring& expected, int flags) {
    if (flags & m_errorMask)
        throw scan_error(expected, m_line, m_column);
}

} // namespace nsutilex
