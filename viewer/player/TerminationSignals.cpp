#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handlers run on any thread: they touch only lock-free atomics, the monotonic clock and the pipe,
// whose ends are set before the handlers are installed. The handlers write the pipe; the UI thread
// reads it.
int g_signalPipe[2] = {-1, -1};
std::atomic<unsigned> g_answerDeadlineSeconds{0};
// 0 until the first signal; then the monotonic time it came, in nanoseconds (never 0).
std::atomic<long long> g_requestNs{0};
std::atomic<int> g_firstSignal{0}; // the number of the first signal once it has come
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free &&
              std::atomic<long long>::is_always_lock_free);

// clock_gettime is one of the calls a signal handler may make.
long long MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::max(1LL, static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
}

// The signal's own action, as if the viewer had never handled it. Sent to the process rather than
// raised on this thread, which may be one that blocks it; while this handler runs it is blocked
// here too, and falls on the process when the handler returns.
void EndBy(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    ::kill(::getpid(), signal);
}

void OnTerminationSignal(int signal) {
    const int saved = errno;
    const long long now = MonotonicNs();
    long long first = 0;
    if (g_requestNs.compare_exchange_strong(first, now)) {
        g_firstSignal.store(signal);
        // Armed before the loop can learn of the request, so its cancel always comes after.
        ::alarm(g_answerDeadlineSeconds.load());
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    } else if (now - first >= std::chrono::nanoseconds(kTerminationRepeatGap).count()) {
        EndBy(signal); // asked again: the loop has had its chance
    }
    // Otherwise it came with the first: the same request.
    errno = saved;
}

// The loop did not take up the first signal in time.
void OnAnswerDeadline(int) {
    if (const int first = g_firstSignal.load(); first != 0) {
        EndBy(first);
    }
}

void Install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // One handler at a time on a thread; handlers on two threads at once settle which signal came
    // first through g_requestNs.
    sigemptyset(&action.sa_mask);
    for (int blocked : kTerminationSignals) {
        sigaddset(&action.sa_mask, blocked);
    }
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

void ListenForTerminationSignals(std::chrono::seconds answerDeadline) {
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    // alarm(0) would arm nothing: a second is the shortest deadline.
    g_answerDeadlineSeconds =
        static_cast<unsigned>(std::max<std::chrono::seconds::rep>(answerDeadline.count(), 1));
    Install(SIGALRM, OnAnswerDeadline);
    for (int signal : kTerminationSignals) {
        // A signal ignored when the program was started stays ignored: nohup, and a shell that starts a
        // job in the background, ask for exactly that.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        Install(signal, OnTerminationSignal);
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
        ::alarm(0); // answered: from here only a signal asked again cuts the orderly end short
        // Ends every running event loop, and any started later returns at once.
        QCoreApplication::exit(0);
    });
}

bool TerminationRequested() {
    return g_requestNs.load() != 0;
}

bool AnswerTerminationRequestBeforeEventLoop() {
    if (!TerminationRequested()) {
        return false;
    }
    // The handler, perhaps still running on another thread, arms the deadline before it writes the
    // pipe: once the pipe is readable, the cancel cannot come before the arming.
    pollfd request{g_signalPipe[0], POLLIN, 0};
    while (::poll(&request, 1, -1) < 0 && errno == EINTR) {
    }
    ::alarm(0);
    return true;
}
