#pragma once
// Test support: work done as another user, in a child process that drops root's rights for good
// before it runs, so the test process itself keeps its own.

#include <cerrno>
#include <functional>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Runs body in a child process that becomes the user uid (and group uid, without supplementary
// groups) first, as root: answers its exit code; 126 when it could not become that user, -1 when it
// did not exit.
inline int AsUser(uid_t uid, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() != uid && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                                   ::setresuid(uid, uid, uid) != 0))
            _exit(126);
        _exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testsupport
