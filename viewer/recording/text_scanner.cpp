/*
 * Implements text_scanner as a cursor over one contiguous buffer, either the caller's text or the
 * rest of a stream copied into m_owned at construction. Every saved position is therefore an
 * offset from m_begin. Reading methods advance m_cur without passing m_end, and get reports kEof
 * there. The number readers share number_token, which consumes the longest number-shaped run, then
 * convert it with std::from_chars after checks of their own: a leading '+' is skipped, and a lone
 * sign, inf and nan are rejected. Failed expectations go through raise_error, which throws only
 * when their flag meets the error mask.
 */
#include "text_scanner.h"

#include "scan_error.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace nsutilex {

namespace {

// Unlike std::isspace, this test does not depend on the C locale.
bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(int c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A stream that has already failed is cleared first, so it can still be read; what is left is then
// copied in 16 KiB chunks. The last, short read sets failbit, but its gcount characters are still
// appended. The next read returns none, which ends the loop.
std::string ReadRest(std::istream& stream) {
    if (stream.fail())
        stream.clear();
    std::string text;
    char buffer[1 << 14];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0)
        text.append(buffer, static_cast<size_t>(stream.gcount()));
    return text;
}

// The recorder's numbers are short decimals ("-0.98", "3723.4560"). When the digits fit 2^53 and
// there are at most 22 decimals, digits / 10^decimals is one correctly rounded division of two exact
// values: the same double as the full conversion, found much faster. Anything else is left to it.
bool FastDecimal(const char* first, const char* last, double& value) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = first != last && *first == '-';
    if (negative)
        ++first;
    uint64_t digits = 0;
    int count = 0;
    int decimals = -1; // -1 until the point
    bool any = false;
    for (const char* p = first; p != last; ++p) {
        if (*p == '.') {
            if (decimals >= 0)
                return false;
            decimals = 0;
            continue;
        }
        if (!IsDigit(*p))
            return false; // an exponent
        any = true;
        // Zeros before the first nonzero digit add nothing to digits, but after the point they
        // still count as decimals: '0.001' gives digits 1 and decimals 3, that is 1 / 1e3.
        if (digits == 0 && *p == '0') {
            if (decimals >= 0)
                ++decimals;
            continue; // leading zeros do not count
        }
        // At most 15 significant digits keep digits below 10^15, under 2^53, so converting it to
        // double is exact. Longer numbers are left to std::from_chars.
        if (++count > 15)
            return false;
        digits = digits * 10 + static_cast<uint64_t>(*p - '0');
        if (decimals >= 0)
            ++decimals;
    }
    // A token with no digit at all, such as '.', goes to the full conversion, which rejects it.
    // Without a point, decimals stays -1 and the divisor is 10^0.
    if (!any || decimals > 22)
        return false;
    const double magnitude = static_cast<double>(digits) / kPow10[decimals < 0 ? 0 : decimals];
    value = negative ? -magnitude : magnitude;
    return true;
}

} // namespace

text_scanner::text_scanner(std::string_view text)
    : m_begin(text.data()), m_cur(text.data()), m_end(text.data() + text.size()) {}

// m_owned is declared before the pointers, so it is already filled when they take its data(). The
// deleted copy keeps them from pointing into another scanner's string.
text_scanner::text_scanner(std::istream& stream)
    : m_owned(ReadRest(stream)), m_begin(m_owned.data()), m_cur(m_owned.data()),
      m_end(m_owned.data() + m_owned.size()) {}

bool text_scanner::expect_comma() {
    // The character is consumed even when it is not a comma.
    if (get() == ',')
        return true;
    raise_error(L",", 1);
    return false;
}

bool text_scanner::expect_valid_fix() {
    static constexpr char kFix[] = {',', 'A', ','};
    for (char want : kFix) {
        if (get() != want) {
            // The error names the expected character at the first mismatch. Everything read so
            // far, the wrong character included, stays consumed.
            raise_error(std::wstring(1, static_cast<wchar_t>(want)), 1);
            return false;
        }
    }
    return true;
}

void text_scanner::read_field(std::string& out) {
    // memchr finds the comma in one pass; with none, the rest of the text is the field and the
    // cursor moves to the end.
    const char* comma = static_cast<const char*>(std::memchr(m_cur, ',', static_cast<size_t>(m_end - m_cur)));
    const char* stop = comma ? comma : m_end;
    out.append(m_cur, stop);
    m_cur = comma ? comma + 1 : m_end;
}

int text_scanner::xor_to_star(char boundary) {
    int sum = 0;
    for (; m_cur < m_end; ++m_cur) {
        const char c = *m_cur;
        if (c == '*') {
            ++m_cur;
            break;
        }
        // A boundary of '\0' means none, so a NUL character can never act as a boundary.
        if (boundary != '\0' && c == boundary)
            break;
        // The cast to unsigned char folds bytes above 127 in as 128 to 255, so the sum stays
        // within 0 to 255.
        sum ^= static_cast<unsigned char>(c);
    }
    return sum;
}

bool text_scanner::skip_past(char c) {
    const char* hit = static_cast<const char*>(std::memchr(m_cur, c, static_cast<size_t>(m_end - m_cur)));
    m_cur = hit ? hit + 1 : m_end;
    return hit != nullptr;
}

std::string_view text_scanner::number_token(bool fraction, bool hex) {
    // Blanks are consumed first, then the longest number-shaped prefix, which is returned without
    // checking that it converts. For a double that prefix is an optional sign, digits, an optional
    // point with digits, and an optional exponent with its own sign. '1e' is taken whole although
    // its exponent has no digits, and the later conversion rejects it. In hex mode no sign is
    // taken.
    while (m_cur < m_end && IsSpace(*m_cur))
        ++m_cur;
    const char* first = m_cur;
    if (hex) {
        while (m_cur < m_end && IsHexDigit(*m_cur))
            ++m_cur;
        return {first, static_cast<size_t>(m_cur - first)};
    }
    if (m_cur < m_end && (*m_cur == '+' || *m_cur == '-'))
        ++m_cur;
    auto digits = [this] {
        while (m_cur < m_end && IsDigit(*m_cur))
            ++m_cur;
    };
    digits();
    if (fraction) {
        if (m_cur < m_end && *m_cur == '.') {
            ++m_cur;
            digits();
        }
        if (m_cur < m_end && (*m_cur == 'e' || *m_cur == 'E')) {
            ++m_cur;
            if (m_cur < m_end && (*m_cur == '+' || *m_cur == '-'))
                ++m_cur;
            digits();
        }
    }
    return {first, static_cast<size_t>(m_cur - first)};
}

bool text_scanner::read_number(double& value) {
    const std::string_view token = number_token(true, false);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    // std::from_chars does not accept a leading '+', so it is skipped here. A second sign cannot
    // follow, because number_token takes only one.
    if (first != last && *first == '+')
        ++first;
    // Only digits or a point may start a number ("inf" and "nan" are not numbers here).
    const char* body = first != last && *first == '-' ? first + 1 : first;
    // An empty token or a lone sign is no number, while '-.5' passes because its body starts with
    // a point.
    if (body == last || !(IsDigit(*body) || *body == '.'))
        return false;
    if (FastDecimal(first, last, value))
        return true;
    // The token may end in a part that does not convert ('1e' converts only '1'), so ptr must
    // reach last. Out-of-range values such as 1e999 fail through ec.
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    return ec == std::errc() && ptr == last && std::isfinite(value);
}

bool text_scanner::read_number(int64_t& value) {
    const std::string_view token = number_token(false, false);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (first != last && *first == '+')
        ++first;
    // A lone '-' is rejected before conversion; values beyond the int64_t range fail with an error
    // from from_chars.
    if (first == last || (*first == '-' && first + 1 == last))
        return false;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last;
}

bool text_scanner::read_hex(uint32_t& value) {
    const std::string_view token = number_token(false, true);
    // In hex mode the token holds only hex digits, with no sign or point. A value above 0xFFFFFFFF
    // fails the conversion.
    if (token.empty())
        return false;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
    return ec == std::errc() && ptr == token.data() + token.size();
}

text_scanner::position text_scanner::pop_position() {
    // Positions form a stack: the last one pushed comes back first.
    if (m_positions.empty())
        return npos;
    const position pos = m_positions.back();
    m_positions.pop_back();
    return pos;
}

void text_scanner::restore_position(position pos) {
    // Offsets from 0 up to the text's length are accepted, the end included. npos is the largest
    // size_t, so it always falls outside and is ignored.
    if (pos <= static_cast<position>(m_end - m_begin))
        m_cur = m_begin + pos;
}

void text_scanner::raise_error(const std::wstring& expected, int flags) {
    // With the mask at its starting value 0 nothing is thrown, and callers rely on their false
    // return instead.
    if (flags & m_errorMask)
        throw scan_error(expected, m_line, m_column);
}

} // namespace nsutilex
