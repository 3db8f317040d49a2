#include "platform/win32/CriticalSection.h"
#include "platform/win32/Thread.h"
#include "platform/win32/TickCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <string>

using win32::CriticalSection;
using win32::Thread;

namespace {

TEST(Thread, BodyRunsOnlyAfterResumeUnderItsName) {
    std::atomic<bool> ran{false};
    std::string seenName;
    Thread t("render-thread-with-long-name", [&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seenName = name;
        ran = true;
        return 7u;
    });
    EXPECT_NE(t.Id(), 0);
    EXPECT_FALSE(t.Wait(20));
    EXPECT_FALSE(ran.load());
    t.Resume();
    ASSERT_TRUE(t.Wait(Thread::kInfinite));
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(t.HasEnded());
    EXPECT_EQ(t.ExitCode(), 7u);
    EXPECT_EQ(seenName, "render-thread-w"); // the kernel keeps 15 characters
}

TEST(Thread, NeverResumedBodyIsDiscarded) {
    std::atomic<bool> ran{false};
    {
        Thread t("never", [&] {
            ran = true;
            return 0u;
        });
    }
    EXPECT_FALSE(ran.load());
}

TEST(CriticalSection, ReentrantForTheOwnerExclusiveForOthers) {
    CriticalSection cs;
    cs.Enter();
    cs.Enter(); // the owner may enter again
    std::atomic<int> otherGot{-1};
    Thread other("other", [&] {
        otherGot = cs.TryEnter() ? 1 : 0;
        if (otherGot == 1) {
            cs.Leave();
        }
        return 0u;
    });
    other.Resume();
    other.Wait(Thread::kInfinite);
    EXPECT_EQ(otherGot.load(), 0);
    cs.Leave();
    cs.Leave();

    // Once fully left, counters under the lock add up from several threads.
    int counter = 0;
    auto body = [&] {
        for (int i = 0; i < 10000; ++i) {
            std::lock_guard lock(cs);
            std::lock_guard again(cs);
            ++counter;
        }
        return 0u;
    };
    Thread a("adder-a", body);
    Thread b("adder-b", body);
    a.Resume();
    b.Resume();
    a.Wait(Thread::kInfinite);
    b.Wait(Thread::kInfinite);
    EXPECT_EQ(counter, 20000);
}

// The tick count moves forward by the milliseconds that pass: at least the 15 a Sleep(15) lasts, and
// no more than the steady clock measures around it (ticks are milliseconds, not a finer unit).
TEST(TickCount, MovesForwardWithSleep) {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t before = win32::GetTickCount64();
    win32::Sleep(15);
    const uint64_t after = win32::GetTickCount64();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    EXPECT_GE(after - before, 15u);
    EXPECT_LE(after - before, static_cast<uint64_t>(elapsedMs) + 1);
}

} // namespace
