// Messages the AVI backup posts to the control's window, and the hook it posts them through.
#pragma once

#include <cstdint>
#include <functional>

// wParam 1, lParam 1..100: the percent of the backup range reached; wParam 0, lParam 1: a channel's files
// could not be opened and the backup stopped.
constexpr uint32_t WM_AVIBACKUP_PROGRESS = 0x4B0;
// A chunk, the index, the header or a subtitle line could not be written. Both parameters are 0.
constexpr uint32_t WM_AVIBACKUP_WRITEFAIL = 0x4B1;

// Posts (queues, never sends) a message to the control's window. Called from the host's thread and from
// the writer threads, so it must be safe to call from any thread. An empty function posts nothing.
using BackupPostMessage = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;
