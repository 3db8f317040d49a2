#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// A periodic millisecond timer that exists to count seconds: every 1000 ticks it reports how many
// pictures the decode threads decoded since the last report, and starts the count again.
//
// Threads: Start, Stop and the destructor run on the control's (UI) thread; ticks and reports run on
// the timer's own thread ("mmtimer"); CountDecodedPicture is called by the decode threads. The report
// callback must not wait for the UI thread (post, never send): Stop waits for the timer's thread, so
// a report that waited for the UI thread could never finish while the UI thread stops the timer.
class CMMTimer {
public:
    using Report = std::function<void(uint32_t picturesLastSecond)>;

    // resolution: finest tick wanted in ms (0: the finest, 1 ms); kept within 1..1000.
    explicit CMMTimer(uint32_t resolutionMs);
    virtual ~CMMTimer();
    CMMTimer(const CMMTimer&) = delete;
    CMMTimer& operator=(const CMMTimer&) = delete;

    // Where the once-a-second report goes (the control's window). Set before Start.
    void SetTarget(Report target) { m_target = std::move(target); }
    // Starts ticking every delayMs (periodic) or once; false when it cannot (already running, delay 0).
    bool Start(uint32_t delayMs, bool oneShot);
    // Stops the ticks; false when the timer was not running.
    bool Stop();

    void CountDecodedPicture() { m_decodedPictures.fetch_add(1, std::memory_order_relaxed); }
    uint64_t TickCount() const { return m_tickCount.load(); }
    uint32_t Resolution() const { return m_resolutionMs; }

protected:
    // One tick, on the timer's thread.
    virtual void OnTick();

private:
    void Run(uint32_t delayMs, bool oneShot);

    std::atomic<uint64_t> m_tickCount{0};
    std::atomic<uint32_t> m_decodedPictures{0};
    uint32_t m_resolutionMs = 0;
    Report m_target;

    // --- guarded by m_lock
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;

    std::thread m_thread; // the owner (UI) thread alone starts and joins it
};
