#pragma once
// Test support: a window manager (openbox) on an X server of the test's own, for what a window manager
// does to the program's windows: moving them on request, placing them, grabbing the pointer. Stopped
// when its owner goes.

#include "ChildProcess.h"

#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

class WindowManager {
public:
    // Starts openbox on display and waits until it manages windows, which it shows by answering
    // xdotool's query for the number of desktops (a query without a window manager fails). Answers
    // what went wrong, empty when it manages.
    std::string Start(const std::string& display) {
        const std::vector<std::string> env = {"DISPLAY=" + display};
        if (!m_wm.Start({"openbox", "--sm-disable"}, env)) {
            return "cannot start openbox (package openbox)";
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!m_wm.Running()) {
                return "openbox ended at once";
            }
            ChildProcess query;
            if (!query.Start({"xdotool", "get_num_desktops"}, env, -1, ChildProcess::Output::kDropped)) {
                return "cannot start xdotool (package xdotool)";
            }
            if (query.Wait() == 0) {
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "openbox did not take the display over";
    }

    bool Running() { return m_wm.Running(); }

private:
    ChildProcess m_wm;
};

} // namespace testsupport
