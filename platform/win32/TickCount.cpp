/*
 * Millisecond ticks read from the steady clock, and a sleep.
 */
#include "TickCount.h"

#include <chrono>
#include <thread>

namespace win32 {

uint64_t GetTickCount64() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint32_t GetTickCount() {
    // Keeps the low 32 bits, so the count restarts at 0 every 4294967296 ms.
    return static_cast<uint32_t>(GetTickCount64());
}

void Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace win32
