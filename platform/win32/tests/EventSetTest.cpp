#include "platform/win32/Event.h"
#include "platform/win32/EventSet.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using win32::Event;
using win32::EventReset;
using win32::EventSet;

namespace {

// The render thread's set: quit (manual), then four auto-reset events.
EventSet MakeRenderSet() {
    return EventSet{EventReset::Manual, EventReset::Auto, EventReset::Auto, EventReset::Auto,
                    EventReset::Auto};
}

TEST(EventSet, LowestSignalledIndexWinsAndAutoResetClearsOnlyWhenReturned) {
    struct Case {
        std::vector<int> signalled;
        std::vector<int> expectedWaits; // successive WaitAny(0) answers
    };
    const Case cases[] = {
        {{}, {EventSet::kTimeout}},
        {{4}, {4, EventSet::kTimeout}},
        {{3, 1, 4}, {1, 3, 4, EventSet::kTimeout}},
        {{4, 4, 4}, {4, EventSet::kTimeout}}, // an auto-reset event counts once however often it is set
        {{0, 2}, {0, 0, 0}},                  // a manual-reset event keeps winning until reset
    };
    for (const auto& c : cases) {
        EventSet set = MakeRenderSet();
        for (int i : c.signalled) {
            set.Set(i);
        }
        for (size_t k = 0; k < c.expectedWaits.size(); ++k) {
            EXPECT_EQ(set.WaitAny(0), c.expectedWaits[k]) << "wait " << k;
        }
    }
}

TEST(EventSet, ResetAndIsSet) {
    EventSet set = MakeRenderSet();
    set.Set(0);
    set.Set(2);
    EXPECT_TRUE(set.IsSet(0));
    set.Reset(0);
    EXPECT_FALSE(set.IsSet(0));
    EXPECT_EQ(set.WaitAny(0), 2);
    EXPECT_FALSE(set.IsSet(2));
}

TEST(EventSet, WaitOneLeavesTheOthersAlone) {
    EventSet set{EventReset::Manual, EventReset::Auto};
    set.Set(0);
    EXPECT_FALSE(set.WaitOne(1, 0));
    set.Set(1);
    EXPECT_TRUE(set.WaitOne(1, 0));
    EXPECT_FALSE(set.IsSet(1));
    EXPECT_TRUE(set.IsSet(0));
}

TEST(EventSet, SignalFromAnotherThreadWakesTheWaiter) {
    EventSet set = MakeRenderSet();
    std::thread signaller([&] { set.Set(3); });
    EXPECT_EQ(set.WaitAny(EventSet::kInfinite), 3);
    signaller.join();
}

TEST(EventSet, ManySignallersNoWakeLost) {
    // Producers each set "new frame" and then wait until the consumer has seen it; every round must
    // complete, which hangs if a wake-up is lost.
    EventSet set = MakeRenderSet();
    Event seen(EventReset::Auto);
    constexpr int kRounds = 2000;
    std::thread producer([&] {
        for (int i = 0; i < kRounds; ++i) {
            set.Set(4);
            seen.Wait(Event::kInfinite);
        }
        set.Set(0);
    });
    int frames = 0;
    for (;;) {
        int got = set.WaitAny(EventSet::kInfinite);
        if (got == 0) {
            break;
        }
        ++frames;
        seen.Set();
    }
    producer.join();
    EXPECT_EQ(frames, kRounds);
}

TEST(Event, ManualAndAutoReset) {
    Event manual(EventReset::Manual, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(1));

    Event automatic(EventReset::Auto);
    EXPECT_FALSE(automatic.Wait(0));
    automatic.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
}

} // namespace
