#include "ToolProcess.h"

#include "platform/posix/ProcessGroup.h"
#include "platform/posix/UniqueFd.h"

#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 100;
// How often an ending group is looked at once its leader is gone (no descriptor wakes the wait then).
constexpr int kGroupPollMs = 20;
constexpr size_t kMaxCollectedBytes = 4 << 20; // what a tool may print before the rest is dropped

std::string LineText(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// "60 s", or "300 ms" for a time-out of less than a whole second.
std::string DurationText(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// "killed by signal 11 (Segmentation fault)" for a tool that did not exit by itself.
std::string SignalText(int status) {
    if (!WIFSIGNALED(status))
        return "it gave no exit status";
    const char* name = ::sigdescr_np(WTERMSIG(status));
    return "killed by signal " + std::to_string(WTERMSIG(status)) +
           (name != nullptr ? std::string(" (") + name + ")" : "");
}

int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kPollMs));
}

// posix_spawn's attribute and file-action objects, released however the start goes.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

std::string ToolProcess::Result::Describe(const std::string& program) const {
    if (!error.empty())
        return error;
    std::string text = errorOutput;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (!text.empty())
        return program + ": " + text;
    return program + " ended with exit code " + std::to_string(exitCode);
}

std::string ToolProcess::FindTool(const std::string& program) const {
    const QString name = QString::fromStdString(program);
    if (!m_toolFolders.empty()) {
        QStringList folders;
        for (const std::string& f : m_toolFolders)
            folders << QString::fromStdString(f);
        return QStandardPaths::findExecutable(name, folders).toStdString();
    }
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"});
    return path.toStdString();
}

ToolProcess::Result ToolProcess::Run(const std::string& program, const std::vector<std::string>& args,
                                     const LineCallback& onLine, const StopRequested& stopRequested,
                                     int timeoutMs) const {
    Result result;
    const std::string path = FindTool(program);
    if (path.empty()) {
        result.error = program + " was not found: install the package that provides it (dosfstools for "
                                 "fsck.fat and fatlabel, mtools for mcopy and mmd).";
        return result;
    }
    // argv[0] names the tool: mtools' programs are one binary that tells them apart by that name.
    std::vector<std::string> argumentText{path};
    argumentText.insert(argumentText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argumentText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::pair<std::string, std::string>> added{{"LC_ALL", "C"}};
    for (const auto& variable : m_environment) {
        std::erase_if(added, [&](const auto& v) { return v.first == variable.first; });
        added.push_back(variable);
    }
    std::vector<std::string> environmentText;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (std::none_of(added.begin(), added.end(), [&](const auto& v) { return v.first == name; }))
            environmentText.push_back(text);
    }
    for (const auto& [name, value] : added)
        environmentText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : environmentText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto cannotStart = [&](int error) {
        result.error = program + " could not be started: " + std::strerror(error);
        return result;
    };
    int outputPipe[2];
    if (::pipe2(outputPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return cannotStart(errno);
    UniqueFd outputRead(outputPipe[0]);
    UniqueFd outputWrite(outputPipe[1]);
    UniqueFd errorRead;
    UniqueFd errorWrite;
    if (!onLine) {
        int errorPipe[2];
        if (::pipe2(errorPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return cannotStart(errno);
        errorRead = UniqueFd(errorPipe[0]);
        errorWrite = UniqueFd(errorPipe[1]);
    }
    // The tool's ends of the pipes block as any program expects its output to.
    ::fcntl(outputWrite.Get(), F_SETFL, 0);
    if (errorWrite)
        ::fcntl(errorWrite.Get(), F_SETFL, 0);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outputWrite.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errorWrite ? errorWrite.Get() : outputWrite.Get(),
                                     STDERR_FILENO);
    // The passed descriptor goes last, from a copy numbered above it: a dup2 onto another number keeps
    // it open across exec, where one onto its own number would not reliably, and no pipe end numbered
    // kPassedFd is overwritten before it is copied.
    UniqueFd passed;
    if (m_passedFd >= 0) {
        passed = UniqueFd(::fcntl(m_passedFd, F_DUPFD_CLOEXEC, kPassedFd + 1));
        if (!passed)
            return cannotStart(errno);
        posix_spawn_file_actions_adddup2(&setup.actions, passed.Get(), kPassedFd);
    }
    // Nothing else this process has open reaches the tool, whoever opened it without O_CLOEXEC.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, passed ? kPassedFd + 1 : STDERR_FILENO + 1);
    // Its own process group, so that it and all it starts can be ended together; every signal as a
    // fresh program has it, whatever this thread blocks or this process ignores, so that the
    // terminate signal reaches it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (const int error =
            ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
        error != 0)
        return cannotStart(error);
    outputWrite.Reset();
    errorWrite.Reset();
    result.started = true;

    std::string output;
    std::string errors;
    std::string partLine; // with onLine: what came after the last line end
    const auto onOutput = [&](const char* bytes, size_t size) {
        if (!onLine) {
            output.append(bytes,
                          std::min(size, kMaxCollectedBytes - std::min(output.size(), kMaxCollectedBytes)));
            return;
        }
        partLine.append(bytes, size);
        size_t start = 0;
        for (size_t end; (end = partLine.find('\n', start)) != std::string::npos; start = end + 1)
            onLine(LineText(partLine.substr(start, end - start)));
        partLine.erase(0, start);
        if (partLine.size() > kMaxCollectedBytes) // a line without end is handed over in pieces
            onLine(LineText(std::exchange(partLine, {})));
    };
    const auto onErrors = [&](const char* bytes, size_t size) {
        errors.append(bytes,
                      std::min(size, kMaxCollectedBytes - std::min(errors.size(), kMaxCollectedBytes)));
    };

    posix::RunningTool tool(pid, std::move(outputRead), std::move(errorRead));
    // Pumps output until done() answers true or the deadline passes; answers done().
    const auto waitUntil = [&](Clock::time_point deadline, const auto& done) {
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            tool.Pump(tool.Collected() ? std::min(kGroupPollMs, MsUntil(deadline)) : MsUntil(deadline),
                      onOutput, onErrors);
        }
        return true;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool stuck = false;
    while (!tool.Collected()) {
        const bool stop = stopRequested && stopRequested();
        const bool late = !stop && timeoutMs > 0 && Clock::now() >= deadline;
        if (stop || late) {
            result.cancelled = stop;
            result.timedOut = late;
            ::kill(-tool.Pid(), SIGTERM);
            const bool ended = waitUntil(Clock::now() + std::chrono::milliseconds(kTerminateWaitMs),
                                         [&] { return tool.Collected() && !posix::GroupRuns(tool.Pid()); });
            if (!ended) {
                ::kill(-tool.Pid(), SIGKILL);
                stuck = !waitUntil(Clock::now() + std::chrono::milliseconds(kKillWaitMs),
                                   [&] { return tool.Collected(); });
            }
            break;
        }
        tool.Pump(timeoutMs > 0 ? std::min(kPollMs, std::max(MsUntil(deadline), 1)) : kPollMs, onOutput,
                  onErrors);
    }
    tool.DrainRest(onOutput, onErrors);
    if (onLine && !partLine.empty())
        onLine(LineText(partLine));
    result.output = std::move(output);
    result.errorOutput = std::move(errors);
    const int status = tool.Status();
    result.exitedNormally = !stuck && WIFEXITED(status);
    result.exitCode = stuck                 ? -1
                      : WIFEXITED(status)   ? WEXITSTATUS(status)
                      : WIFSIGNALED(status) ? WTERMSIG(status)
                                            : -1;
    if (result.timedOut)
        result.error = program + " did not finish within " + DurationText(timeoutMs) +
                       (stuck ? " and did not end when it was killed" : " and was ended");
    else if (!result.exitedNormally && !result.cancelled)
        result.error = program + " ended abnormally: " + SignalText(status);
    return result;
}
