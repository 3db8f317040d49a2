/*
 * Keeps manual and auto-reset flags under one mutex with one condition variable. Set raises a flag
 * and wakes every waiter. Each wait re-checks a predicate under the lock, and that predicate takes
 * the lowest signalled index in its range, clearing it if it is auto-reset.
 */
#include "EventSet.h"

#include <chrono>
#include <stdexcept>

namespace win32 {

EventSet::EventSet(std::initializer_list<EventReset> kinds)
    : m_kinds(kinds), m_signalled(kinds.size(), false) {}

void EventSet::Set(int index) {
    {
        std::lock_guard lock(m_lock);
        m_signalled.at(static_cast<size_t>(index)) = true;
    }
    // All waiters are woken because each may be waiting on a different index.
    m_changed.notify_all();
}

// No notify is needed here, since no wait is satisfied by an event being cleared.
void EventSet::Reset(int index) {
    std::lock_guard lock(m_lock);
    m_signalled.at(static_cast<size_t>(index)) = false;
}

bool EventSet::IsSet(int index) const {
    std::lock_guard lock(m_lock);
    return m_signalled.at(static_cast<size_t>(index));
}

// The range is inclusive: with events 1 and 3 signalled and a scan of 0 to 3, it answers 1 and
// leaves 3 for the next wait.
int EventSet::TakeLowestLocked(int first, int last) {
    for (int i = first; i <= last; ++i) {
        auto slot = static_cast<size_t>(i);
        if (m_signalled[slot]) {
            if (m_kinds[slot] == EventReset::Auto) {
                m_signalled[slot] = false;
            }
            return i;
        }
    }
    return kTimeout;
}

template <class Pred>
bool EventSet::WaitLocked(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Pred pred) {
    if (timeoutMs == kInfinite) {
        m_changed.wait(lock, pred);
        return true;
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

int EventSet::WaitAny(uint32_t timeoutMs) {
    std::unique_lock lock(m_lock);
    int found = kTimeout;
    // The predicate records its hit in found; on a timeout found stays kTimeout.
    WaitLocked(lock, timeoutMs, [&] { return (found = TakeLowestLocked(0, Count() - 1)) != kTimeout; });
    return found;
}

bool EventSet::WaitOne(int index, uint32_t timeoutMs) {
    // The range is checked here because TakeLowestLocked indexes without bounds checks.
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("event index");
    }
    std::unique_lock lock(m_lock);
    return WaitLocked(lock, timeoutMs, [&] { return TakeLowestLocked(index, index) != kTimeout; });
}

} // namespace win32
