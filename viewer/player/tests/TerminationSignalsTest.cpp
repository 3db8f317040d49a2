// Terminate signals against an event loop that does not run: a program that listens for them as the
// viewer does keeps its loop busy, and the signals must still end it; signals that come together are
// one request, a signal the program was started with ignored (as by nohup) stays ignored, and a
// request the loop has taken up, or start-up has answered before any loop runs, is no longer cut short
// by its deadline.

#include "platform/posix/UniqueFd.h"
#include "tools/testsupport/IgnoredSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr auto kGenerous = std::chrono::seconds(60);

template <class F> bool WaitUntil(F check, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return check();
}

std::string Describe(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "status " + std::to_string(status);
}

// The program, its standard input and output on pipes of this process; mode "busy" or "before-loop".
// It starts with the signals ignoredAtStart ignored, as nohup starts a program.
class BlockedLoopRun {
public:
    BlockedLoopRun(int answerDeadlineSeconds, const char* mode = "busy", const std::vector<int>& ignoredAtStart = {}) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: errno " << errno;
            return;
        }
        UniqueFd childIn(in[0]);
        UniqueFd childOut(out[1]);
        m_input = UniqueFd(in[1]);
        m_output = UniqueFd(out[0]);
        std::string program = BLOCKED_LOOP_PROGRAM;
        std::string deadline = std::to_string(answerDeadlineSeconds);
        std::string how = mode;
        char* argv[] = {program.data(), deadline.data(), how.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childIn.Get(), 0);
        posix_spawn_file_actions_adddup2(&actions, childOut.Get(), 1);
        int rc = 0;
        {
            const testsupport::IgnoredSignals ignored(ignoredAtStart);
            rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
        }
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            ADD_FAILURE() << "cannot start " << program << ": errno " << rc;
        }
    }
    ~BlockedLoopRun() {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    BlockedLoopRun(const BlockedLoopRun&) = delete;
    BlockedLoopRun& operator=(const BlockedLoopRun&) = delete;

    // The program listens for the signals and its loop is busy.
    bool Ready() { return ReadLine() == "ready"; }
    // Whether the busy program has been asked to end: "requested" or "none" (empty: no answer).
    std::string Asked() {
        const char question = '\n';
        // A program that has ended fails the write rather than this process.
        const testsupport::IgnoredSignals noBrokenPipeSignal({SIGPIPE});
        if (::write(m_input.Get(), &question, 1) != 1) {
            return {};
        }
        return ReadLine();
    }
    // Sends the signal and waits until the program has taken it (no longer pending), so that a
    // second one is not merged into it and comes second.
    bool SignalAndWaitTaken(int signal) {
        if (::kill(m_pid, signal) != 0) {
            return false;
        }
        return WaitUntil([&] { return !Running() || !Pending(signal); }, kGenerous);
    }
    // Sends the signal again and again until the program ends.
    bool SignalUntilEnded(int signal) {
        return WaitUntil(
            [&] {
                if (!Running()) {
                    return true;
                }
                ::kill(m_pid, signal);
                return false;
            },
            kGenerous);
    }
    // Sends the signals at once, then waits until the program has taken them all.
    bool SignalTogether(const std::vector<int>& signals) {
        for (int signal : signals) {
            if (::kill(m_pid, signal) != 0) {
                return false;
            }
        }
        return WaitUntil(
            [&] {
                if (!Running()) {
                    return true;
                }
                for (int signal : signals) {
                    if (Pending(signal)) {
                        return false;
                    }
                }
                return true;
            },
            kGenerous);
    }
    // The busy work ends: the loop runs again.
    void FreeTheLoop() { m_input.Reset(); }
    bool Running() {
        if (!m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_ended = true;
        }
        return !m_ended;
    }
    bool WaitForEnd() {
        return WaitUntil([&] { return !Running(); }, kGenerous);
    }
    int Status() const { return m_status; }

private:
    // The next line the program writes, without its line feed; empty when none comes.
    std::string ReadLine() {
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (m_said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_output.Get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buffer[16];
            const ssize_t n = ::read(m_output.Get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            m_said.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = m_said.find('\n');
        if (end == std::string::npos) {
            return {};
        }
        std::string line = m_said.substr(0, end);
        m_said.erase(0, end + 1);
        return line;
    }

    // Whether the signal waits, for the process or any of its threads, by /proc/PID/task/*/status.
    bool Pending(int signal) const {
        const unsigned long long bit = 1ull << (signal - 1);
        const std::string task = "/proc/" + std::to_string(m_pid) + "/task/";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(task, ec)) {
            std::ifstream status(entry.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                    if (std::strtoull(line.c_str() + 7, nullptr, 16) & bit) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    UniqueFd m_input;
    UniqueFd m_output;
    std::string m_said; // read from the program, not yet taken as a line
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

TEST(TerminationSignals, EndTheProgramWhileItsLoopIsBusy) {
    enum class Send {
        OneByOne,    // each signal taken before the next is sent
        Together,    // all at once, as a desktop logging out sends them
        LastRepeats, // the last one sent again and again until the program ends
    };
    struct Case {
        const char* what;
        std::vector<int> signals;
        Send send;
        int answerDeadlineSeconds;
        bool freeTheLoop; // the busy work ends after the signals
        int endSignal;    // 0: an orderly end, exit status 0, with the answered request's deadline stopped
        std::vector<int> ignoredAtStart = {}; // the program starts with these ignored, as under nohup
    };
    // No deadline passes during the test: whether an answered request's deadline still runs, the
    // program itself says.
    constexpr int kNever = 3600;
    const Case cases[] = {
        {"one signal waits for the loop, which then ends the program in order; the answered request's "
         "deadline no longer counts",
         {SIGTERM}, Send::OneByOne, kNever, true, 0},
        {"a hang-up and a terminate signal together are one request", {SIGHUP, SIGTERM}, Send::Together, kNever,
         true, 0},
        {"every termination signal at once is one request", {SIGTERM, SIGINT, SIGHUP}, Send::Together, kNever,
         true, 0},
        {"a signal asked again ends the program by its own action", {SIGTERM, SIGINT}, Send::LastRepeats, kNever,
         false, SIGINT},
        {"Ctrl+C twice", {SIGINT, SIGINT}, Send::LastRepeats, kNever, false, SIGINT},
        {"one signal the loop does not answer in time", {SIGHUP}, Send::OneByOne, 1, false, SIGHUP},
        {"signals together the loop does not answer in time", {SIGHUP, SIGTERM}, Send::Together, 1, false,
         SIGHUP},
        {"started by nohup: a hang-up stays ignored and the program runs on, a terminate signal still ends "
         "it in order",
         {SIGHUP, SIGTERM}, Send::OneByOne, kNever, true, 0, {SIGHUP}},
        {"started with interrupts ignored, as a shell starts a job in the background: Ctrl+C stays ignored, "
         "a terminate signal still ends it in order",
         {SIGINT, SIGTERM}, Send::OneByOne, kNever, true, 0, {SIGINT}},
        {"an ignored hang-up never starts the answer deadline", {SIGHUP, SIGTERM}, Send::OneByOne, 1, false,
         SIGTERM, {SIGHUP}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockedLoopRun run(c.answerDeadlineSeconds, "busy", c.ignoredAtStart);
        ASSERT_TRUE(run.Ready());
        switch (c.send) {
        case Send::OneByOne: {
            // While the loop is busy the program only notes a request: it says whether one has come.
            // (The one signal that ends it at its deadline is the last one sent.)
            bool requested = false;
            for (size_t i = 0; i < c.signals.size(); ++i) {
                const int signal = c.signals[i];
                ASSERT_TRUE(run.SignalAndWaitTaken(signal));
                const bool ignored =
                    std::find(c.ignoredAtStart.begin(), c.ignoredAtStart.end(), signal) != c.ignoredAtStart.end();
                requested = requested || !ignored;
                if (!requested) {
                    EXPECT_EQ(run.Asked(), "none") << "signal " << signal;
                } else if (c.freeTheLoop || i + 1 < c.signals.size()) {
                    // The handler may run on another of its threads a moment after the signal was taken.
                    EXPECT_TRUE(WaitUntil([&] { return run.Asked() == "requested"; }, kGenerous))
                        << "signal " << signal;
                }
            }
            break;
        }
        case Send::Together:
            ASSERT_TRUE(run.SignalTogether(c.signals));
            break;
        case Send::LastRepeats:
            ASSERT_TRUE(run.SignalAndWaitTaken(c.signals.front()));
            ASSERT_TRUE(run.SignalUntilEnded(c.signals.back()));
            break;
        }
        if (c.freeTheLoop) {
            run.FreeTheLoop();
        }
        if (!run.WaitForEnd()) {
            ADD_FAILURE() << "still running";
            continue;
        }
        const int status = run.Status();
        if (c.endSignal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endSignal) << Describe(status);
        }
    }
}

// Asked to end before its application object exists, start-up ends on its own before any event loop
// runs (the viewer's early return): it answers the request, so the deadline no longer runs while the
// application object and the program's statics go. The deadline is far off; whether it still runs,
// the program says by its exit status (4).
TEST(TerminationSignals, ARequestStartUpAnswersBeforeTheLoopNoLongerHasADeadline) {
    BlockedLoopRun run(3600, "before-loop");
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_TRUE(WIFEXITED(run.Status()) && WEXITSTATUS(run.Status()) == 0) << Describe(run.Status());
}

} // namespace
