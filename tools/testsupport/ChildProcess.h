#pragma once
// Test support: a program running beside the test (an X server, a window manager, an input tool),
// started with an argument vector, never through a shell, and ended when its owner goes.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    enum class Output { kShown, kDropped };

    // Starts argv[0] (looked up on PATH) with this process's environment, the variables of setEnv
    // ("NAME=value") replacing or joining it; fdAs3, when not -1, is handed to the child as its fd 3.
    // Its output goes where the test's goes, or nowhere (a probe run again and again). False when the
    // program could not be started (not installed).
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv = {}, int fdAs3 = -1,
               Output output = Output::kShown) {
        Stop();
        m_exitCode = -1;
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const char* equals = std::strchr(*e, '=');
            const size_t nameLength = equals == nullptr ? std::strlen(*e) : static_cast<size_t>(equals - *e) + 1;
            bool replaced = false;
            for (const std::string& s : setEnv) {
                replaced = replaced || s.compare(0, nameLength, *e, nameLength) == 0;
            }
            if (!replaced) {
                env.push_back(*e);
            }
        }
        for (const std::string& s : setEnv) {
            env.push_back(const_cast<char*>(s.c_str()));
        }
        env.push_back(nullptr);
        // Resolved before the fork: between fork and exec the child only makes system calls.
        const std::string program = FindOnPath(argv.empty() ? std::string() : argv[0]);
        if (program.empty()) {
            return false;
        }
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return false;
        }
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // A test that crashes must not leave its X server behind, holding the test runner's pipes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) {
                _exit(127);
            }
            if (fdAs3 != -1) {
                ::dup2(fdAs3, 3);
            }
            if (output == Output::kDropped) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execve(program.c_str(), args.data(), env.data());
            const char failed = 1;
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &failed, 1);
            _exit(127);
        }
        ::close(ready[1]);
        if (m_pid < 0) {
            ::close(ready[0]);
            m_pid = -1;
            return false;
        }
        // The pipe closes on a successful exec; a byte means the program could not be run.
        char failed = 0;
        ssize_t n = 0;
        while ((n = ::read(ready[0], &failed, 1)) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        if (n == 1) {
            Wait();
            return false;
        }
        return true;
    }

    // Whether the program still runs (reaping it once it has ended; ExitCode() then tells how).
    bool Running() {
        if (m_pid <= 0) {
            return false;
        }
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR)) {
            return true;
        }
        Reaped(ended, status);
        return false;
    }

    // Waits for the program's end; its exit code (as ExitCode()).
    int Wait() {
        if (m_pid <= 0) {
            return m_exitCode;
        }
        int status = 0;
        pid_t ended = -1;
        while ((ended = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        Reaped(ended, status);
        return m_exitCode;
    }

    // The exit code of the program last reaped; -1 when none was or it did not exit normally.
    int ExitCode() const { return m_exitCode; }

    // Ends the program (SIGTERM) and reaps it.
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            Wait();
        }
    }

    pid_t Pid() const { return m_pid; }

private:
    // The program's path: as given when it names a folder, else the first executable on PATH.
    static std::string FindOnPath(const std::string& name) {
        if (name.empty() || name.find('/') != std::string::npos) {
            return name;
        }
        const char* path = std::getenv("PATH");
        std::string folders = path != nullptr ? path : "/usr/bin:/bin";
        size_t start = 0;
        while (start <= folders.size()) {
            const size_t end = std::min(folders.find(':', start), folders.size());
            const std::string candidate = folders.substr(start, end - start) + "/" + name;
            if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            start = end + 1;
        }
        return {};
    }

    void Reaped(pid_t ended, int status) {
        m_exitCode = ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_exitCode = -1;
};

} // namespace testsupport
