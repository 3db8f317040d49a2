#pragma once

// The private window messages of card management (WindowMessage numbers, platform/qt).
inline constexpr unsigned WM_DISKMGR_CLOSE = 0x400 + 220; // to the disk manager: close as Cancel would
inline constexpr unsigned WM_FORMAT_DONE =
    0x400 + 221; // to the format options: wParam 1 done, 0 failed; lParam the code
inline constexpr unsigned WM_CHKDSK_DONE = 0x400 + 222; // to the check page: the check has ended
inline constexpr unsigned WM_REFRESH_DRIVES =
    0x400 + 223; // to the format page, then the play list: drives changed
