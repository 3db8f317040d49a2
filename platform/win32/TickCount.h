#pragma once

#include <cstdint>

namespace win32 {

// Milliseconds since an arbitrary start (monotonic clock); the 32-bit form wraps after about 49 days.
uint32_t GetTickCount();
uint64_t GetTickCount64();
// Sleeps at least ms milliseconds.
void Sleep(uint32_t ms);

} // namespace win32
