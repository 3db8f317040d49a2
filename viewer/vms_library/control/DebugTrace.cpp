/*
 * Prints trace lines to standard error only when KELVAD_TRACE exists, reading the variable once
 * per process.
 */
#include "DebugTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

bool TraceOn() {
    // A static local, so a later setenv or unsetenv is not seen by this process.
    static const bool on = std::getenv("KELVAD_TRACE") != nullptr;
    return on;
}

} // namespace

void DebugTrace(const char* format, ...) {
    if (!TraceOn()) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
