/*
 * Runs a tick thread that wakes at absolute deadlines every delayMs and, on every 1000th tick,
 * hands the pictures counted since the last report to the target and resets the count. Start and
 * Stop are paired on the owner thread. Stop sets m_stopping under m_lock and signals m_wake to
 * wake the thread early, then returns only after the thread has ended, including any report in
 * progress.
 */
#include "CMMTimer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include <pthread.h>

// The resolution is only clamped here: 0 becomes 1 and 5000 becomes 1000.
CMMTimer::CMMTimer(uint32_t resolutionMs) : m_resolutionMs(std::clamp<uint32_t>(resolutionMs, 1, 1000)) {}

CMMTimer::~CMMTimer() {
    Stop();
}

bool CMMTimer::Start(uint32_t delayMs, bool oneShot) {
    if (m_thread.joinable() || delayMs == 0) {
        return false;
    }
    // Reset before the thread exists, so the first report still comes at tick 1000 after a
    // restart.
    m_tickCount = 0;
    {
        std::lock_guard lock(m_lock);
        m_stopping = false;
    }
    m_thread = std::thread([this, delayMs, oneShot] { Run(delayMs, oneShot); });
    return true;
}

bool CMMTimer::Stop() {
    if (!m_thread.joinable()) {
        return false;
    }
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    return true;
}

void CMMTimer::Run(uint32_t delayMs, bool oneShot) {
    pthread_setname_np(pthread_self(), "mmtimer");
    const auto period = std::chrono::milliseconds(delayMs);
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(m_lock);
    for (;;) {
        // The predicate returns true once Stop has set m_stopping, whether the wait timed out or
        // was woken, so a stop requested during a tick ends the loop here.
        if (m_wake.wait_until(lock, next, [this] { return m_stopping; })) {
            return;
        }
        // The lock is released during the tick so that Stop can set m_stopping meanwhile.
        lock.unlock();
        OnTick();
        lock.lock();
        if (oneShot) {
            return;
        }
        // Absolute deadlines: a late wake-up does not stretch the second.
        next += period;
    }
}

void CMMTimer::OnTick() {
    try {
        const uint64_t ticks = m_tickCount.fetch_add(1) + 1;
        // With a 1 ms delay, reports come at ticks 1000, 2000 and so on, about once a second.
        if (ticks % 1000 == 0) {
            const uint32_t pictures = m_decodedPictures.exchange(0);
            if (m_target) {
                m_target(pictures);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CMMTimer: report failed: %s\n", e.what());
    }
}
