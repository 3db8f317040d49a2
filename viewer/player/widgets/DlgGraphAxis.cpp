#include "DlgGraphAxis.h"

#include <cstdio>

std::string DlgGraphAxis::Label(int value) const {
    char text[64];
    // The format is one of the graph's constants ("%.1fG", "%g"), never outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(text, sizeof text, format.c_str(), value * scale);
#pragma GCC diagnostic pop
    return n < 0 ? std::string() : std::string(text);
}
