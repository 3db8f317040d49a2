#pragma once
// Test support: signals ignored by this process for one scope, the way nohup ignores the hang-up
// before it starts a program. A program started meanwhile starts with them ignored, as an exec keeps
// an ignored signal ignored; the actions before are put back at the end of the scope.

#include <csignal>
#include <vector>

namespace testsupport {

class IgnoredSignals {
public:
    explicit IgnoredSignals(const std::vector<int>& signals) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (const int signal : signals) {
            struct sigaction before {};
            if (::sigaction(signal, &ignore, &before) == 0) {
                m_before.push_back({signal, before});
            }
        }
    }
    ~IgnoredSignals() {
        for (auto& [signal, before] : m_before) {
            ::sigaction(signal, &before, nullptr);
        }
    }
    IgnoredSignals(const IgnoredSignals&) = delete;
    IgnoredSignals& operator=(const IgnoredSignals&) = delete;

private:
    struct Saved {
        int signal;
        struct sigaction action;
    };
    std::vector<Saved> m_before;
};

} // namespace testsupport
