#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace win32 {

// A named thread that is created suspended: its body runs only after Resume(). The owner ends the
// body by its own means (a quit event or flag) and then waits with Wait(). The destructor of a thread
// that was never resumed discards the body; of a resumed one, waits for the body to return.
class Thread {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    // name: shown by top -H and gdb (at most 15 characters are kept).
    Thread(std::string name, std::function<unsigned()> body);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    void Resume();
    // True once the body has returned (within timeoutMs).
    bool Wait(uint32_t timeoutMs);
    bool HasEnded() const;
    // The body's return value; meaningful after Wait() answered true.
    unsigned ExitCode() const;
    // The kernel thread id (as gettid), known from creation on.
    int Id() const { return m_tid; }

private:
    void Run();

    const std::string m_name;
    std::function<unsigned()> m_body;
    int m_tid = 0;
    // --- guarded by m_lock
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_resumed = false;
    bool m_cancelled = false;
    bool m_ended = false;
    unsigned m_exitCode = 0;
    // last: started by the constructor once everything above exists
    std::thread m_thread;
};

} // namespace win32
