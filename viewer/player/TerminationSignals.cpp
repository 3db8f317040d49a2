#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Set once in ListenForTerminationSignals, before the signal thread starts; read-only afterwards.
int g_signalPipe[2] = {-1, -1}; // the signal thread writes, the UI thread reads
long long g_answerDeadlineNs = 0;
sigset_t g_listened;        // the termination signals not ignored at the start
pthread_t g_signalThread{}; // set before any handler is installed

// Shared between the signal thread and the UI thread.
std::atomic<long long> g_requestNs{0}; // 0 until the first signal; then its monotonic time (never 0)
std::atomic<bool> g_answered{false};   // the loop, or start-up, has taken the request up
static_assert(std::atomic<long long>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

long long MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::max(1LL, static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
}

// The signal's own action, as if the viewer had never handled it. Raised on this thread, the only one
// it is then unblocked on, so it needs nothing from any other thread (the UI thread may be stuck in
// the kernel): the default action ends the whole process.
[[noreturn]] void EndBy(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + signal); // not reached: the default action of every listened signal ends the process
}

// The signal thread: the termination signals are blocked on every thread and taken here alone, so a
// UI thread stuck in a system call (a card on a file system that does not answer) cannot hold them up.
void* WaitForTerminationSignals(void*) {
    ::pthread_setname_np(::pthread_self(), "termsignals");
    int firstSignal = 0;
    for (;;) {
        siginfo_t info{};
        int signal = 0;
        const long long first = g_requestNs.load();
        if (first == 0 || g_answered.load()) {
            signal = ::sigwaitinfo(&g_listened, &info);
        } else {
            const long long leftNs = first + g_answerDeadlineNs - MonotonicNs();
            if (leftNs <= 0) {
                EndBy(firstSignal); // the loop did not take the request up in time
            }
            const timespec wait{static_cast<time_t>(leftNs / 1'000'000'000LL),
                                static_cast<long>(leftNs % 1'000'000'000LL)};
            signal = ::sigtimedwait(&g_listened, &info, &wait);
        }
        if (signal <= 0) {
            continue; // interrupted, or the deadline's turn: looked at above
        }
        const long long now = MonotonicNs();
        if (first == 0) {
            firstSignal = signal;
            g_requestNs = now;
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
        } else if (now - first >= std::chrono::nanoseconds(kTerminationRepeatGap).count()) {
            EndBy(signal); // asked again: the loop has had its chance
        }
        // Otherwise it came with the first: the same request.
    }
}

// A thread that unblocks a termination signal for itself (a library's own thread may) can be handed
// one: it goes on to the signal thread, which decides as for any other.
void HandOnToSignalThread(int signal) {
    const int saved = errno;
    ::pthread_kill(g_signalThread, signal);
    errno = saved;
}

} // namespace

void ListenForTerminationSignals(std::chrono::seconds answerDeadline) {
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    g_answerDeadlineNs = std::chrono::nanoseconds(answerDeadline).count();
    sigemptyset(&g_listened);
    for (int signal : kTerminationSignals) {
        // A signal ignored when the program was started stays ignored: nohup, and a shell that starts a
        // job in the background, ask for exactly that.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            sigaddset(&g_listened, signal);
        }
    }
    if (sigisemptyset(&g_listened) == 1) {
        return; // all ignored: nothing to wait for
    }
    // Blocked here, before any other thread exists, so that every thread started later inherits the
    // mask, and started with the same mask the signal thread takes them from the kernel's queue.
    ::pthread_sigmask(SIG_BLOCK, &g_listened, nullptr);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int started = ::pthread_create(&g_signalThread, &attributes, WaitForTerminationSignals, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (started != 0) {
        // Without the thread the signals keep their default action rather than wait for nobody.
        ::pthread_sigmask(SIG_UNBLOCK, &g_listened, nullptr);
        return;
    }
    for (int signal : kTerminationSignals) {
        if (sigismember(&g_listened, signal) == 1) {
            struct sigaction action {};
            action.sa_handler = HandOnToSignalThread;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(signal, &action, nullptr);
        }
    }
}

void AnswerTerminationSignalsInEventLoop() {
    if (g_signalPipe[0] < 0 || QCoreApplication::instance() == nullptr) {
        return;
    }
    // A request made before this point waits in the pipe, which the notifier finds readable at once.
    auto* notifier =
        new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        g_answered = true; // from here only a signal asked again cuts the orderly end short
        // Ends every running event loop, and any started later returns at once.
        QCoreApplication::exit(0);
    });
}

bool TerminationRequested() {
    return g_requestNs.load() != 0;
}

bool TerminationAnswerDeadlineRuns() {
    return TerminationRequested() && !g_answered.load();
}

bool AnswerTerminationRequestBeforeEventLoop() {
    if (!TerminationRequested()) {
        return false;
    }
    g_answered = true;
    return true;
}

void SpawnWithTerminationSignalsUnblocked(const std::function<void()>& spawn) {
    // The child inherits the mask of the thread that starts it; a signal that lands here meanwhile is
    // handed on to the signal thread.
    sigset_t termination;
    sigemptyset(&termination);
    for (int signal : kTerminationSignals) {
        sigaddset(&termination, signal);
    }
    sigset_t before;
    ::pthread_sigmask(SIG_UNBLOCK, &termination, &before);
    spawn();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
