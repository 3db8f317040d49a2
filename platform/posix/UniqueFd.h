// Owner of one POSIX file descriptor.
#pragma once

#include <unistd.h>
#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it (for a close whose result the caller checks).
    int Release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor; answers close()'s result (0 when there was none), so a failed close of a
    // written file can be reported.
    int Reset(int fd = -1) {
        int result = 0;
        if (m_fd >= 0) {
            result = ::close(m_fd);
        }
        m_fd = fd;
        return result;
    }

private:
    int m_fd = -1;
};
