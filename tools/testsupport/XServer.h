#pragma once
// Test support: an X server without a GPU (Xvfb) on a display of its own, for what the offscreen
// platform cannot show: a window manager's part in moving and placing windows, real input, the cost
// of drawing into a real window. Stopped when its owner goes.

#include "ChildProcess.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace testsupport {

class XServer {
public:
    // Starts Xvfb with one screen of screen ("WxHxDepth") on a free display Xvfb picks itself, so
    // that no other program's server is ever taken for ours. Answers what went wrong, empty when the
    // server is up.
    std::string Start(const std::string& screen) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return "no pipe for Xvfb";
        }
        const bool started = m_server.Start(
            {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, {}, fds[1]);
        ::close(fds[1]);
        if (!started) {
            ::close(fds[0]);
            return "cannot start Xvfb (package xvfb)";
        }
        // Xvfb writes the display's number once it accepts clients; the pipe ends empty when it gives
        // up.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            m_server.Stop();
            return "Xvfb ended without a display";
        }
        m_display = ":" + number;
        return {};
    }

    const std::string& Display() const { return m_display; }
    pid_t Pid() const { return m_server.Pid(); }
    bool Running() { return m_server.Running(); }

private:
    ChildProcess m_server;
    std::string m_display;
};

} // namespace testsupport
