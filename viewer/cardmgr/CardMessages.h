#pragma once

// The private window messages of card management (WindowMessage numbers, platform/qt).

// To the disk manager: close as Cancel would.
inline constexpr unsigned WM_DISKMGR_CLOSE = 0x400 + 220;
// To the format options: wParam 1 done, 0 failed; lParam the job's code.
inline constexpr unsigned WM_FORMAT_DONE = 0x400 + 221;
// To the check page: the check has ended.
inline constexpr unsigned WM_CHKDSK_DONE = 0x400 + 222;
// To the format page, then on to the play list: the drives changed.
inline constexpr unsigned WM_REFRESH_DRIVES = 0x400 + 223;
// To the format options: the job's progress, wParam 0..100.
inline constexpr unsigned WM_FORMAT_PROGRESS = 0x400 + 224;
// To the check page: the check's progress, wParam 0..100.
inline constexpr unsigned WM_CHKDSK_PROGRESS = 0x400 + 225;
// To the check page: one line of the checker's output, in the message's text.
inline constexpr unsigned WM_CHKDSK_LINE = 0x400 + 226;
