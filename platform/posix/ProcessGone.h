// Whether a process that named a file after itself (a temporary, a reservation) has ended, so that
// what it left may be taken away.
#pragma once

#include <cerrno>
#include <signal.h>
#include <sys/types.h>

namespace posix {

// True only when no process with that id exists; a live one, or one this user may not signal, counts
// as running.
inline bool ProcessGone(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace posix
