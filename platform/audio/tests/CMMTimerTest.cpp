#include "CMMTimer.h"

#include <gtest/gtest.h>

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
        return arrived.wait_for(guard, std::chrono::seconds(5), [&] { return values.size() >= count; });
    }
};

// Pictures counted by several decode threads come back in the next once-a-second report, and the
// second after reports only what was counted since.
TEST(CMMTimer, ReportsPicturesOfEachSecond) {
    Reports reports;
    CMMTimer timer(0);
    EXPECT_EQ(timer.Resolution(), 1u);
    timer.SetTarget([&](uint32_t v) { reports.Add(v); });
    ASSERT_TRUE(timer.Start(1, false));
    EXPECT_FALSE(timer.Start(1, false)); // already running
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
    {
        CMMTimer timer(1);
        timer.SetTarget([&](uint32_t) {
            inReport = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        ASSERT_TRUE(timer.Start(1, false));
        while (!inReport) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(timer.Stop());
        ASSERT_TRUE(timer.Start(1, false)); // may run again
    }
    SUCCEED();
}

} // namespace
