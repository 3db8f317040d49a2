#pragma once
// Test support: a piece of work killed at each of its system calls in turn. The work runs in a child
// process traced by the test (ptrace); the child is killed (SIGKILL) as it enters its n-th system call
// after it was let go, so calls 1 to n-1 have run whole and call n never ran. Raising n by one until the
// work finishes kills it at every point between two calls, as a kill, a logout or a crash can. Or the
// child is stopped as it enters a call, so the test can change the world under it at that moment.

#include <cerrno>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

struct KilledRun {
    enum class End { Killed, Finished, CannotTrace } end = End::CannotTrace;
    int exitCode = -1; // when Finished
};

// The number of the system call the traced child has stopped to enter; -1 when it cannot be told.
inline long SyscallEntered(pid_t pid) {
    __ptrace_syscall_info info{};
    const long size = ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    return size > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY ? static_cast<long>(info.entry.nr) : -1;
}

// The work killed as it enters its n-th system call; with onlyCall (a SYS_ number), its n-th call of
// that one (say the first ftruncate: all it wrote before stands, and the cut never ran).
inline KilledRun RunKilledAtSyscall(const std::function<int()>& work, int n, long onlyCall = -1) {
    constexpr int kNoTrace = 126;
    KilledRun run;
    const pid_t pid = ::fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(kNoTrace);
        ::raise(SIGSTOP); // waits here until the test traces its calls
        _exit(work());
    }
    const auto wait = [pid](int& status) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    };
    int status = 0;
    if (!wait(status) || !WIFSTOPPED(status)) {
        return run; // exited: it could not be traced
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int entries = 0;
    bool inCall = false;
    int signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0) {
            ::kill(pid, SIGKILL);
            wait(status);
            return run;
        }
        if (!wait(status))
            return run;
        if (WIFEXITED(status)) {
            run.end = KilledRun::End::Finished;
            run.exitCode = WEXITSTATUS(status);
            return run;
        }
        if (WIFSIGNALED(status)) {
            run.end = KilledRun::End::Killed;
            return run;
        }
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status); // a signal of its own, handed on
            continue;
        }
        inCall = !inCall;
        if (inCall && (onlyCall < 0 || SyscallEntered(pid) == onlyCall) && ++entries == n) {
            ::kill(pid, SIGKILL);
            wait(status);
            run.end = KilledRun::End::Killed;
            return run;
        }
    }
}

// Runs work in a traced child and stops it as it enters the first of the system calls given, which has
// then not run; atStop runs at that moment, in this process, and the child then goes on to its end.
// Answers the child's exit code (-1 when it could not be traced or did not exit) and whether it stopped.
struct StoppedRun {
    int exitCode = -1;
    bool stopped = false;
};
inline StoppedRun RunStoppedAtCall(const std::function<int()>& work, const std::set<long>& calls,
                                   const std::function<void()>& atStop) {
    StoppedRun run;
    const pid_t pid = ::fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(126);
        ::raise(SIGSTOP);
        _exit(work());
    }
    int status = 0;
    const auto wait = [&] {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    };
    if (!wait() || !WIFSTOPPED(status))
        return run;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int signal = 0;
    for (;;) {
        const int request = run.stopped ? PTRACE_DETACH : PTRACE_SYSCALL;
        if (::ptrace(static_cast<__ptrace_request>(request), pid, nullptr,
                     reinterpret_cast<void*>(static_cast<long>(signal))) != 0) {
            ::kill(pid, SIGKILL);
            wait();
            return run;
        }
        if (!wait())
            return run;
        if (WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
            return run;
        }
        if (WIFSIGNALED(status))
            return run;
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
            continue;
        }
        if (calls.count(SyscallEntered(pid)) != 0) {
            atStop();
            run.stopped = true;
        }
    }
}

} // namespace testsupport
