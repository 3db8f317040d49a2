#include "ProcessGroup.h"

#include "FileIo.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <vector>

namespace posix {

bool GroupRuns(pid_t group) {
    if (::kill(-group, 0) != 0)
        return errno != ESRCH;
    std::vector<std::string> names;
    if (!ListFolder(std::string("/proc"), names))
        return true;
    bool runs = false;
    for (const std::string& name : names) {
        if (name[0] < '0' || name[0] > '9')
            continue;
        // "pid (name) state ppid pgrp ...": the name may hold anything, so fields count from its ')'.
        const std::string stat = ReadFileUpTo("/proc/" + name + "/stat", 512);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        int processGroup = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &processGroup) == 3 &&
            processGroup == group && state != 'Z' && state != 'X') {
            runs = true;
            break;
        }
    }
    return runs;
}

void CollectLater(pid_t pid) {
    try {
        std::thread([pid] {
            pthread_setname_np(pthread_self(), "toolreap");
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the child stays a zombie until this process ends, which harms nothing.
    }
}

RunningTool::RunningTool(pid_t pid, UniqueFd output, UniqueFd errors)
    : m_pid(pid), m_output(std::move(output)), m_errors(std::move(errors)) {
    // Without pidfd (kernels before 5.3) the poll's own time-out notices the end instead.
    m_ended = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

RunningTool::~RunningTool() {
    if (m_collected)
        return;
    ::kill(-m_pid, SIGKILL);
    CollectLater(m_pid);
}

void RunningTool::Collect() {
    if (m_collected)
        return;
    if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_collected = true;
        m_ended.Reset();
    }
}

} // namespace posix
