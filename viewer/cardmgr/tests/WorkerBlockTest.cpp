// The worker block shared by the format job and the error check: running flag, refusal of a second
// start, stop requests seen by the job, and a stop that waits for it.

#include "viewer/cardmgr/WorkerBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Lets a test hold the job at a point and release it.
class Gate {
public:
    void Open() {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool WaitOpen() {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace

TEST(WorkerBlock, RunsOneJobAtATime) {
    WorkerBlock worker;
    Gate release;
    std::atomic<int> runs{0};
    ASSERT_TRUE(worker.Start("test-job", [&] {
        release.WaitOpen();
        ++runs;
    }));
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_FALSE(worker.Start("test-job", [&] { ++runs; })) << "a second start while the job runs";
    release.Open();
    ASSERT_TRUE(worker.Wait(30000));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(runs, 1);

    // After the end, a new job may start.
    ASSERT_TRUE(worker.Start("test-job", [&] { ++runs; }));
    ASSERT_TRUE(worker.Wait(30000));
    EXPECT_EQ(runs, 2);
}

TEST(WorkerBlock, StopIsSeenByTheJobAndWaitsForIt) {
    WorkerBlock worker;
    Gate started;
    std::atomic<bool> sawStop{false};
    ASSERT_TRUE(worker.Start("test-job", [&] {
        started.Open();
        while (!worker.StopRequested())
            std::this_thread::yield();
        sawStop = true;
    }));
    ASSERT_TRUE(started.WaitOpen());
    worker.Stop();
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(worker.IsRunning());
}
