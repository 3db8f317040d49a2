#pragma once

// Debug trace lines of the video control (its handlers' and methods' inner steps). They go to the
// standard error stream only when the environment variable KELVAD_TRACE is set, so a normal run
// stays quiet.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void DebugTrace(const char* format, ...);
