#include "platform/audio/CMMTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Reports collected from the timer's thread.
struct Reports {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<uint32_t> values;

    void Add(uint32_t v) {
        std::lock_guard guard(lock);
        values.push_back(v);
        arrived.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(60), [&] { return values.size() >= count; });
    }
};

// A timer whose ticks wait at a gate, so that what is counted before the first second ends does not
// depend on how fast the threads get going.
class GatedTimer : public CMMTimer {
public:
    using CMMTimer::CMMTimer;
    ~GatedTimer() override {
        Open();
        Stop();
    }
    void Open() {
        {
            std::lock_guard guard(m_lock);
            m_open = true;
        }
        m_opened.notify_all();
    }
    // True once the timer's thread waits at the gate in its first tick.
    bool WaitUntilTicking() {
        std::unique_lock guard(m_lock);
        return m_ticking.wait_for(guard, std::chrono::seconds(60), [&] { return m_waiting; });
    }

protected:
    void OnTick() override {
        {
            std::unique_lock guard(m_lock);
            m_waiting = true;
            m_ticking.notify_all();
            m_opened.wait(guard, [&] { return m_open; });
        }
        CMMTimer::OnTick();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    std::condition_variable m_ticking;
    bool m_open = false;    // guarded by m_lock
    bool m_waiting = false; // guarded by m_lock
};

// Pictures counted by several decode threads while the timer runs come back in the next
// once-a-second report, and the second after reports only what was counted since.
TEST(CMMTimer, ReportsPicturesOfEachSecond) {
    Reports reports;
    GatedTimer timer(0);
    EXPECT_EQ(timer.Resolution(), 1u);
    timer.SetTarget([&](uint32_t v) { reports.Add(v); });
    ASSERT_TRUE(timer.Start(1, false));
    EXPECT_FALSE(timer.Start(1, false)); // already running
    ASSERT_TRUE(timer.WaitUntilTicking());
    std::vector<std::thread> decoders;
    for (int t = 0; t < 4; ++t) {
        decoders.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                timer.CountDecodedPicture();
            }
        });
    }
    for (auto& d : decoders) {
        d.join();
    }
    timer.Open();
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_TRUE(timer.Stop());
    EXPECT_FALSE(timer.Stop());
    std::lock_guard guard(reports.lock);
    EXPECT_EQ(reports.values[0], 100u);
    EXPECT_EQ(reports.values[1], 0u);
    EXPECT_GE(timer.TickCount(), 2000u);
}

// Stopping while a report is being delivered waits for it and returns; destroying a running timer stops it.
TEST(CMMTimer, StopsWhileAReportIsDelivered) {
    std::atomic<bool> inReport{false};
    std::atomic<bool> reportDone{false};
    {
        CMMTimer timer(1);
        timer.SetTarget([&](uint32_t) {
            inReport = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reportDone = true;
        });
        ASSERT_TRUE(timer.Start(1, false));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!inReport && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(inReport);
        EXPECT_TRUE(timer.Stop());
        EXPECT_TRUE(reportDone); // Stop returned only after the report
        ASSERT_TRUE(timer.Start(1, false)); // may run again
    }
}

} // namespace
