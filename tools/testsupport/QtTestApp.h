// Qt for test programs on the offscreen platform: one application object for the whole program,
// waiting for what other threads or the event loop will show, and answering modal windows.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

class QApplication;

namespace testsupport {

// Made before the first test and ended inside main after the last one, so no Qt object outlives the
// application (ending it from a static destructor crashes some runs). Register it once per program:
//   [[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtTestApp<QApplication>);
template <class App> class QtTestApp : public ::testing::Environment {
public:
    void SetUp() override { m_app = std::make_unique<App>(m_argc, m_argv); }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "ostrakel_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<App> m_app;
};

// Lets the event loop run until check() holds or the time is up; answers whether it held.
template <class F> bool WaitFor(F check, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs act(QWidget*) on the first modal window that shows up: a dialog's exec() shows it inside a
// nested event loop, so the test cannot reach it in sequence. (App is QApplication, named here only.)
template <class Act, class App = QApplication> void WhenModal(Act act) {
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* w = App::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            act(w);
        }
    });
    poll->start(5);
}

} // namespace testsupport
