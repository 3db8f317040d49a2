#pragma once

#include <functional>
#include <string>
#include <vector>

// One run of an outside tool (fsck.fat, fatlabel, mtools) as a child process: started from its
// argument list, never through a shell, with the C locale so its messages read the same everywhere,
// in a process group of its own, so that ending it also ends whatever it started (a wrapper script's
// real tool). Works on any thread, without an event loop.
class ToolProcess {
public:
    // How long an ended tool's group has to finish after the terminate signal before it is killed.
    static constexpr int kTerminateWaitMs = 3000;
    // How long the run waits for the tool after the kill before it gives up on it.
    static constexpr int kKillWaitMs = 3000;

    struct Result {
        bool started = false; // false: the tool is missing or could not be run (see error)
        bool exitedNormally = false;
        bool cancelled = false; // stopped by the caller's stop request
        bool timedOut = false;  // ended because it ran past the caller's time-out
        int exitCode = -1;
        std::string output;      // standard output (left empty when lines were handed to a callback)
        std::string errorOutput; // standard error
        std::string error;       // why it did not run or did not end normally, naming the tool

        bool Succeeded() const {
            return started && exitedNormally && !cancelled && !timedOut && exitCode == 0;
        }
        // error, else the tool's error output, else its exit code: for a message.
        std::string Describe(const std::string& program) const;
    };
    using LineCallback = std::function<void(const std::string& line)>;
    using StopRequested = std::function<bool()>;

    // Variables added to the tool's environment (mtools' configuration, for one).
    void SetEnvironment(std::vector<std::pair<std::string, std::string>> variables) {
        m_environment = std::move(variables);
    }

    // Runs program with args and waits for it. With onLine, output and errors come line by line (without
    // the line end). When stopRequested (asked every 100 ms) answers true, or timeoutMs (0: none) has
    // passed, its process group is terminated, and killed kTerminateWaitMs later if any of it runs. A
    // tool that outlives the kill by kKillWaitMs (stuck in the kernel on a failing card) is left to a
    // reaper thread, and the run returns all the same.
    Result Run(const std::string& program, const std::vector<std::string>& args,
               const LineCallback& onLine = {}, const StopRequested& stopRequested = {},
               int timeoutMs = 0) const;

    // Where a passed descriptor is in the tool, and the name that reaches it there.
    static constexpr int kPassedFd = 3;
    static constexpr const char* kPassedPath = "/dev/fd/3";
    // Hands every tool run from now on a copy of fd as kPassedFd (fd stays the caller's and must stay
    // open meanwhile), so that the tool reaches the very file or device the caller holds, by
    // kPassedPath, rather than whatever a name leads to by then. -1: none. No other descriptor but
    // the standard three reaches the tool.
    void PassDescriptor(int fd) { m_passedFd = fd; }

    // Where tools are looked for. Empty (the default): PATH, then /usr/sbin and /sbin, where
    // dosfstools lives but a desktop user's PATH does not reach.
    void SetToolFolders(std::vector<std::string> folders) { m_toolFolders = std::move(folders); }

    // Full path of the tool, or empty when it is not there.
    std::string FindTool(const std::string& program) const;

private:
    std::vector<std::pair<std::string, std::string>> m_environment;
    std::vector<std::string> m_toolFolders;
    int m_passedFd = -1;
};
