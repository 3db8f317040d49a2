#include "H264Clip.h"
#include "StreamInput.h"

#include <gtest/gtest.h>

#include <atomic>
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
                StreamPacketHeader h;
                int r = in.PopStreamPacket(site, &h, area.data(), area.size());
                if (r != 0) {
                    if (!feeding.load() && in.PendingBytes(site) == 0) {
                        break;
                    }
                    std::this_thread::yield();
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
    });
    host.join();
    for (auto& t : decoders) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(delivered.load(), 0);
    in.Release();
}

} // namespace
