// A child process that leads a process group of its own, as this process sees it while it runs: its
// output read as it comes, its end noticed without a busy wait, and the whole group ended together
// (a wrapper script's real tool with it). No Qt; any thread, without an event loop.
#pragma once

#include "UniqueFd.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <poll.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace posix {

// Whether any process of the group still runs. One that has ended but was never collected (an
// orphan under an init that does not reap) counts as gone: it runs nothing and holds no file open.
bool GroupRuns(pid_t group);

// Collects the child whenever it ends, on a detached thread ("toolreap") that waits for nothing else:
// for one stuck in the kernel even after its kill, so that its starter need not wait.
void CollectLater(pid_t pid);

// The running child: its pid until collected, a descriptor that wakes a poll when it ends, and the
// read ends of its output pipes (either may be invalid).
class RunningTool {
public:
    RunningTool(pid_t pid, UniqueFd output, UniqueFd errors);
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;
    // Left before its end (a callback threw, or it would not die): its group is killed, and it is
    // collected later.
    ~RunningTool();

    pid_t Pid() const { return m_pid; }
    bool Collected() const { return m_collected; }
    int Status() const { return m_status; }

    // Waits up to waitMs for output or the child's end, hands what came to the sinks (called with a
    // pointer and a size), and collects the child if it has ended.
    template <typename OnOutput, typename OnErrors>
    void Pump(int waitMs, const OnOutput& onOutput, const OnErrors& onErrors) {
        pollfd fds[3];
        nfds_t count = 0;
        for (const UniqueFd* fd : {&m_output, &m_errors, &m_ended})
            if (*fd)
                fds[count++] = pollfd{fd->Get(), POLLIN, 0};
        if (count > 0)
            ::poll(fds, count, waitMs);
        else if (waitMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        ReadAvailable(m_output, onOutput);
        ReadAvailable(m_errors, onErrors);
        Collect();
    }

    // What is still in the pipes once the child has ended; a child of its that still holds them open
    // is not waited for.
    template <typename OnOutput, typename OnErrors>
    void DrainRest(const OnOutput& onOutput, const OnErrors& onErrors) {
        ReadAvailable(m_output, onOutput);
        ReadAvailable(m_errors, onErrors);
    }

private:
    void Collect();

    template <typename Sink> static void ReadAvailable(UniqueFd& fd, const Sink& sink) {
        char buffer[65536];
        while (fd) {
            const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
            if (n > 0) {
                sink(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                fd.Reset();
            return;
        }
    }

    pid_t m_pid;
    UniqueFd m_output;
    UniqueFd m_errors;
    UniqueFd m_ended;
    bool m_collected = false;
    int m_status = 0;
};

} // namespace posix
