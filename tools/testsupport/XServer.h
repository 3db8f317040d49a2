#pragma once
// Test support: an X server without a GPU (Xvfb) on a display of its own, for what the offscreen
// platform cannot show: a window manager's part in moving and placing windows, real input, the cost
// of drawing into a real window. Stopped when its owner goes.

#include "ChildProcess.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace testsupport {

class XServer {
public:
    // Starts Xvfb with one screen of screen ("WxHxDepth") on display (":NN"), or on a free display
    // Xvfb picks when display is empty. Answers what went wrong, empty when the server is up.
    std::string Start(const std::string& screen, const std::string& display = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return "no pipe for Xvfb";
        }
        std::vector<std::string> argv = {"Xvfb"};
        if (display.empty()) {
            argv.insert(argv.end(), {"-displayfd", "3"});
        } else {
            argv.push_back(display);
        }
        argv.insert(argv.end(), {"-screen", "0", screen, "-nolisten", "tcp"});
        const bool started = m_server.Start(argv, {}, fds[1]);
        ::close(fds[1]);
        if (!started) {
            ::close(fds[0]);
            return "cannot start Xvfb (package xvfb)";
        }
        if (display.empty()) {
            // Xvfb writes the display's number once it accepts clients; the pipe ends empty when it
            // gives up.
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
        ::close(fds[0]);
        // The server is there once its socket is.
        const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(socket) && m_server.Running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A server that ends at once found the display taken: another program's server is no
        // server of ours.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!m_server.Running()) {
            return "Xvfb " + display + " ended at once (display taken?)";
        }
        if (!std::filesystem::exists(socket)) {
            return "Xvfb " + display + " did not open its socket";
        }
        m_display = display;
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
