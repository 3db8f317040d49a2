// A program that listens for terminate signals as the viewer does. Arguments: the answer deadline in
// seconds, and what it does then:
//   busy         keeps its event loop busy, as a long load or a hang would: its first loop pass
//                writes "ready" on standard output and waits until standard input is closed,
//                answering each line that comes there meanwhile with "requested" when a signal has
//                asked it to end and "none" otherwise;
//   before-loop  signals itself before its application object exists, then ends on its own before
//                any event loop runs, the way the viewer's start-up does when asked to end that early.
// Once the request is answered, the answer deadline must no longer run: the program exits with
// status 4 when it still does, else with the loop's result (0 for an orderly end).

#include "viewer/player/TerminationSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kDeadlineStillRuns = 4;

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        return 2;
    }
    ListenForTerminationSignals(std::chrono::seconds(std::atoi(argv[1])));
    if (std::strcmp(argv[2], "before-loop") == 0) {
        ::kill(::getpid(), SIGTERM);
        while (!TerminationRequested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        QCoreApplication app(argc, argv);
        AnswerTerminationSignalsInEventLoop();
        if (!AnswerTerminationRequestBeforeEventLoop()) {
            return 3;
        }
        return TerminationAnswerDeadlineRuns() ? kDeadlineStillRuns : 0;
    }
    if (std::strcmp(argv[2], "busy") != 0) {
        return 2;
    }
    QCoreApplication app(argc, argv);
    AnswerTerminationSignalsInEventLoop();
    QTimer::singleShot(0, &app, [] {
        const char ready[] = "ready\n";
        if (::write(1, ready, sizeof ready - 1) != static_cast<ssize_t>(sizeof ready - 1)) {
            std::_Exit(3);
        }
        // Waits in poll() rather than read(): ThreadSanitizer runs a signal's handler at once only in
        // a call it knows blocks, and a read() restarted after the signal never ends for it. A read
        // follows only once poll() has found input.
        for (;;) {
            pollfd input{0, POLLIN, 0};
            if (::poll(&input, 1, -1) < 0 || (input.revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            char line[64];
            const ssize_t n = ::read(0, line, sizeof line);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break; // closed: the busy work ends
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (line[i] != '\n') {
                    continue;
                }
                const char* answer = TerminationRequested() ? "requested\n" : "none\n";
                if (::write(1, answer, std::strlen(answer)) != static_cast<ssize_t>(std::strlen(answer))) {
                    std::_Exit(3);
                }
            }
        }
    });
    const int result = app.exec();
    return TerminationAnswerDeadlineRuns() ? kDeadlineStillRuns : result;
}
