#include "H264Clip.h"
#include "viewer/vms_library/stream/StreamInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// The host's thread feeds four sites while four decode threads pop them and the host flips the
// buffer mode now and then; every packet that comes out must be one that went in, unchanged, in
// order, and after any drop the first packet delivered on a site must be a key frame.
TEST(StreamInputThreads, FeedAndDrainFourSites) {
    const auto units = testclip::LoadAccessUnits("small.h264");
    StreamInput in;
    std::atomic<bool> feeding{true};
    std::atomic<int> failures{0};
    std::atomic<long> delivered{0};

    std::vector<std::thread> decoders;
    for (int site = 0; site < StreamInput::kSiteCount; ++site) {
        decoders.emplace_back([&, site] {
            std::vector<uint8_t> area(524288);
            int lastSerial = -1;
            for (;;) {
                // As a decode thread does: with nothing to pop, wait for the next packet.
                const uint64_t wakes = in.Wakes();
                StreamPacketHeader h;
                int r = in.PopStreamPacket(site, &h, area.data(), area.size());
                if (r != 0) {
                    if (!feeding.load() && in.PendingBytes(site) == 0) {
                        break;
                    }
                    in.WaitForPacket(site, wakes, std::chrono::milliseconds(5));
                    continue;
                }
                const auto& expected = units[static_cast<size_t>(h.time) % units.size()];
                bool same = h.site == site && h.payloadSize == static_cast<int>(expected.size()) &&
                            std::equal(expected.begin(), expected.end(), area.begin());
                if (!same || h.time <= lastSerial) {
                    ++failures;
                }
                // A gap means packets were dropped: the first one after it must be a key frame.
                if (lastSerial >= 0 && h.time != lastSerial + 1 && !testclip::IsKeyUnit(expected)) {
                    ++failures;
                }
                lastSerial = h.time;
                ++delivered;
            }
        });
    }

    std::thread host([&] {
        for (int serial = 0; serial < 4000; ++serial) {
            const auto& unit = units[static_cast<size_t>(serial) % units.size()];
            for (int site = 0; site < StreamInput::kSiteCount; ++site) {
                StreamPacketHeader h;
                h.time = serial;
                h.site = site;
                h.payloadSize = static_cast<int>(unit.size());
                // Refuse mode: the host tries the same packet again, as the player does.
                while (in.PushStreamPacket(site, h, unit.data()) == StreamInput::kRefused) {
                    std::this_thread::yield();
                }
            }
            if (serial % 500 == 499) {
                in.SetBufferMode(serial % 1000 == 499 ? 0 : 1);
            }
        }
        in.SetBufferMode(1);
        feeding = false;
        in.WakeWaiters();
    });
    host.join();
    for (auto& t : decoders) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(delivered.load(), 0);
    in.Release();
}

// A decode thread with nothing to pop waits in WaitForPacket: a push to its site ends the wait, and so
// does WakeWaiters (its pane's source changed, or it is told to stop), also one that came between
// reading Wakes() and beginning to wait. The waits' own timeout is far beyond the test's deadline.
TEST(StreamInputThreads, AWaitEndsWhenAPacketArrivesOrTheWaitersAreWoken) {
    const auto units = testclip::LoadAccessUnits("small.h264");
    ASSERT_FALSE(units.empty());
    StreamInput in;
    const std::chrono::milliseconds kLong = std::chrono::minutes(10);
    constexpr auto kDeadline = std::chrono::seconds(60);
    auto waitOn = [&](int site) {
        const uint64_t wakes = in.Wakes();
        return std::async(std::launch::async, [&in, site, wakes] {
            return in.WaitForPacket(site, wakes, std::chrono::minutes(10));
        });
    };

    auto arrival = waitOn(2);
    StreamPacketHeader h;
    h.site = 2;
    h.payloadSize = static_cast<int>(units[0].size());
    ASSERT_EQ(in.PushStreamPacket(2, h, units[0].data()), StreamInput::kStored);
    ASSERT_EQ(arrival.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(arrival.get());
    // A site that already holds a packet does not wait at all.
    EXPECT_TRUE(in.WaitForPacket(2, in.Wakes(), kLong));

    auto woken = waitOn(3);
    in.WakeWaiters();
    if (woken.wait_for(kDeadline) != std::future_status::ready) {
        in.PushStreamPacket(3, h, units[0].data()); // let the thread end before failing
        FAIL() << "WakeWaiters did not end the wait";
    }
    EXPECT_FALSE(woken.get());

    const uint64_t before = in.Wakes();
    in.WakeWaiters();
    EXPECT_FALSE(in.WaitForPacket(1, before, kLong));
    in.Release();
}

} // namespace
