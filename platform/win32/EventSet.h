#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace win32 {

enum class EventReset { Manual, Auto };

// A fixed group of events that one thread waits on together. Any thread may signal or reset an event.
// A wait answers the lowest index that is signalled; an auto-reset event is cleared only when the wait
// answers it, so a signalled event further down the set stays signalled for the next wait.
class EventSet {
public:
    static constexpr int kTimeout = -1;
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    // All events start unsignalled.
    explicit EventSet(std::initializer_list<EventReset> kinds);
    EventSet(const EventSet&) = delete;
    EventSet& operator=(const EventSet&) = delete;

    int Count() const { return static_cast<int>(m_kinds.size()); }
    void Set(int index);
    void Reset(int index);
    bool IsSet(int index) const;

    // Waits up to timeoutMs (kInfinite: for ever) for any event; answers its index or kTimeout.
    int WaitAny(uint32_t timeoutMs);
    // Waits for one event alone; true when it was signalled (and, if auto-reset, is now cleared).
    bool WaitOne(int index, uint32_t timeoutMs);

private:
    int TakeLowestLocked(int first, int last);
    template <class Pred> bool WaitLocked(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Pred pred);

    const std::vector<EventReset> m_kinds;
    // --- guarded by m_lock
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<bool> m_signalled;
};

} // namespace win32
