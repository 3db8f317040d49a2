/*
 * Wraps std::thread as a suspended, named thread. The constructor starts the thread at once but
 * blocks until the thread has stored its kernel id. The thread then waits in Run for Resume or for
 * the destructor's cancellation. The flags and exit code are guarded by m_lock, and each change is
 * announced on m_changed with notify_all.
 */
#include "Thread.h"

#include <chrono>
#include <pthread.h>
#include <unistd.h>

namespace win32 {

Thread::Thread(std::string name, std::function<unsigned()> body)
    : m_name(std::move(name)), m_body(std::move(body)) {
    // A local captured by reference; the constructor does not return before the thread has set it.
    bool started = false;
    m_thread = std::thread([this, &started] {
        {
            std::lock_guard lock(m_lock);
            m_tid = static_cast<int>(gettid());
            started = true;
        }
        m_changed.notify_all();
        Run();
    });
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return started; });
}

Thread::~Thread() {
    {
        std::lock_guard lock(m_lock);
        // Only a thread not yet resumed is cancelled; a resumed body keeps running and join waits
        // for it to return.
        if (!m_resumed) {
            m_cancelled = true;
        }
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void Thread::Run() {
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_resumed || m_cancelled; });
        if (m_cancelled) {
            m_ended = true;
            return;
        }
    }
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    unsigned code = m_body();
    {
        std::lock_guard lock(m_lock);
        m_exitCode = code;
        m_ended = true;
    }
    m_changed.notify_all();
}

void Thread::Resume() {
    {
        std::lock_guard lock(m_lock);
        m_resumed = true;
    }
    m_changed.notify_all();
}

bool Thread::Wait(uint32_t timeoutMs) {
    std::unique_lock lock(m_lock);
    if (timeoutMs == kInfinite) {
        m_changed.wait(lock, [this] { return m_ended; });
        return true;
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_ended; });
}

bool Thread::HasEnded() const {
    std::lock_guard lock(m_lock);
    return m_ended;
}

unsigned Thread::ExitCode() const {
    std::lock_guard lock(m_lock);
    return m_exitCode;
}

} // namespace win32
