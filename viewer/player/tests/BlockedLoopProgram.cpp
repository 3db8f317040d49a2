// A program that listens for terminate signals as the viewer does and then keeps its event loop busy,
// as a long load or a hang would: its first loop pass writes "ready" on standard output and waits
// until standard input is closed. Once its loop has ended it stays a while before it exits, as a slow
// orderly end would. Arguments: the answer deadline in seconds, and how many seconds it stays.

#include "viewer/player/TerminationSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <thread>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        return 2;
    }
    ListenForTerminationSignals(std::chrono::seconds(std::atoi(argv[1])));
    const auto stay = std::chrono::seconds(std::atoi(argv[2]));
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        AnswerTerminationSignalsInEventLoop();
        QTimer::singleShot(0, &app, [] {
            const char ready[] = "ready\n";
            if (::write(1, ready, sizeof ready - 1) != static_cast<ssize_t>(sizeof ready - 1)) {
                std::_Exit(3);
            }
            // Waits in poll() rather than read(): ThreadSanitizer runs a signal's handler at once
            // only in a call it knows blocks, and a read() restarted after the signal never ends for
            // it.
            pollfd input{0, POLLIN, 0};
            while ((::poll(&input, 1, -1) < 0 && errno == EINTR) ||
                   (input.revents & (POLLIN | POLLHUP)) == 0) {
            }
        });
        result = app.exec();
    }
    // Slept in slices: a signal cuts a sleep short.
    const auto until = std::chrono::steady_clock::now() + stay;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return result;
}
