#pragma once

// log.txt text for the parser's tests and benchmark.

#include <cstdio>
#include <string>

namespace testsupport {

// A record as the recorder writes it: "$" + body + "*" + two hex digits of the XOR of the body, CR LF.
inline std::string LogRecord(const std::string& body) {
    int sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

} // namespace testsupport
