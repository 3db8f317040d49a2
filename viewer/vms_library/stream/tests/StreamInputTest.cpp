/*
 * Checks StreamInput's per-site packet queues through its public calls: order and byte-exact
 * delivery, the discard and refuse buffer modes with their thresholds, dropping packets too large
 * for the buffer or the decode area, buffer-mode changes, and Release/Reopen. Helpers build
 * headers from a serial time and cut real H.264 access units to exact sizes, so byte totals can
 * land on a threshold exactly. Three clips are loaded once per suite and shared read-only by every
 * test.
 */
#include "H264Clip.h"
#include "viewer/vms_library/stream/StreamInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using testclip::LoadAccessUnits;
using testclip::Packet;

// Default capacity that Pop offers; the grainy key frame is larger than this, which is how the
// pop-time drop is triggered.
constexpr size_t kDecoderArea = 524288; // the decode threads' payload area
// PendingBytes counts every stored record as header plus payload, so after pushing g[0] alone it
// reads g[0].size() + kHeader.
constexpr int kHeader = kStreamPacketHeaderSize;

// Fills only time, milliseconds, payloadSize and site; milliseconds is time modulo 1000, so time
// 1234 gives 234.
StreamPacketHeader HeaderFor(int site, int time, int size) {
    StreamPacketHeader h;
    h.time = time;
    h.milliseconds = time % 1000;
    h.payloadSize = size;
    h.site = site;
    return h;
}

// payloadSize is always taken from the packet's own length, so the header and the bytes agree;
// StreamInput's result is returned unchanged.
int Push(StreamInput& in, int site, int time, const Packet& p) {
    return in.PushStreamPacket(site, HeaderFor(site, time, static_cast<int>(p.size())), p.data());
}

// A packet of exactly n bytes cut from real stream bytes (a prefix of a non-key access unit).
Packet NonKeyOfSize(const std::vector<std::vector<Packet>*>& clips, size_t n) {
    // Searches the clips in the order given and takes the first non-key unit at least n bytes
    // long; throwing here fails the calling test.
    for (const auto* units : clips)
        for (const Packet& u : *units) {
            if (!testclip::IsKeyUnit(u) && u.size() >= n) {
                return Packet(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(n));
            }
        }
    throw std::runtime_error("no unit large enough");
}

struct Popped {
    int result;
    StreamPacketHeader header;
    Packet payload;
};

// A fresh area is allocated on each call, and the payload is copied only on success using the
// header's payloadSize, so after -1 the payload stays empty.
Popped Pop(StreamInput& in, int site, size_t capacity = kDecoderArea) {
    Popped out{};
    std::vector<uint8_t> area(capacity);
    out.result = in.PopStreamPacket(site, &out.header, area.data(), capacity);
    if (out.result == 0) {
        out.payload.assign(area.begin(), area.begin() + out.header.payloadSize);
    }
    return out;
}

class StreamInputTest : public ::testing::Test {
protected:
    // The clips are parsed once for the whole suite instead of once per test, and freed in
    // TearDownTestSuite.
    static void SetUpTestSuite() {
        small = new std::vector<Packet>(LoadAccessUnits("small.h264"));
        grainy = new std::vector<Packet>(LoadAccessUnits("grainy.h264"));
        huge = new std::vector<Packet>(LoadAccessUnits("huge.h264"));
    }
    static void TearDownTestSuite() {
        delete small;
        delete grainy;
        delete huge;
    }
    static inline std::vector<Packet>* small = nullptr;
    static inline std::vector<Packet>* grainy = nullptr;
    static inline std::vector<Packet>* huge = nullptr;
};

TEST_F(StreamInputTest, PacketsComeOutOldestFirstAndUnchangedPerSite) {
    StreamInput in;
    EXPECT_FALSE(in.HasBuffer(0));
    const auto& units = *small;
    ASSERT_GE(units.size(), 60u);
    // Interleave two sites; site 2 never gets video and never allocates.
    for (size_t i = 0; i < units.size(); ++i) {
        // Site is (i % 2) * 3, so even units go to site 0 and odd units to site 3; time is the
        // unit's index so the pops can check order.
        ASSERT_EQ(Push(in, static_cast<int>(i % 2) * 3, static_cast<int>(i), units[i]), 0);
    }
    EXPECT_TRUE(in.HasBuffer(0));
    EXPECT_TRUE(in.HasBuffer(3));
    EXPECT_FALSE(in.HasBuffer(2));
    for (int site : {0, 3}) {
        // site / 3 gives start index 0 for site 0 and 1 for site 3, stepping by 2 to follow the
        // interleave.
        for (size_t i = static_cast<size_t>(site / 3); i < units.size(); i += 2) {
            Popped p = Pop(in, site);
            ASSERT_EQ(p.result, 0);
            EXPECT_EQ(p.header.time, static_cast<int>(i));
            EXPECT_EQ(p.header.site, site);
            EXPECT_EQ(p.header.payloadSize, static_cast<int>(units[i].size()));
            EXPECT_EQ(p.payload, units[i]);
        }
        EXPECT_EQ(Pop(in, site).result, -1); // empty: nothing, nothing changes
        EXPECT_EQ(in.PendingBytes(site), 0);
    }
    EXPECT_EQ(Pop(in, 2).result, -1);
}

TEST_F(StreamInputTest, DiscardModeDropsTheBacklogAndWaitsForTheNextKeyFrame) {
    const auto& g = *grainy; // key ~790 KB, then two pictures ~550 KB
    ASSERT_TRUE(testclip::IsKeyUnit(g[0]));
    ASSERT_FALSE(testclip::IsKeyUnit(g[1]));
    StreamInput in;
    ASSERT_EQ(Push(in, 1, 0, g[0]), 0);
    EXPECT_EQ(in.PendingBytes(1), static_cast<int>(g[0].size()) + kHeader);
    // The second picture brings the site above 1,179,648 bytes: both go, the host still sees success.
    ASSERT_GT(g[0].size() + g[1].size() + 2 * kHeader, 1179648u);
    // The push still reports 0 even though the backlog and this packet were thrown away.
    EXPECT_EQ(Push(in, 1, 1, g[1]), 0);
    EXPECT_EQ(in.PendingBytes(1), 0);
    EXPECT_TRUE(in.WaitsForKeyFrame(1));

    // Non-key pictures are consumed and dropped one per pop until a key frame arrives.
    const auto& s = *small;
    ASSERT_EQ(Push(in, 1, 2, s[1]), 0);
    ASSERT_EQ(Push(in, 1, 3, s[2]), 0);
    ASSERT_EQ(Push(in, 1, 4, s[30]), 0); // the second key frame of the small clip
    ASSERT_EQ(Push(in, 1, 5, s[31]), 0);
    // s[1] and s[2] are non-key, so each pop consumes one and returns -1 while the site keeps
    // waiting.
    EXPECT_EQ(Pop(in, 1).result, -1);
    EXPECT_EQ(Pop(in, 1).result, -1);
    EXPECT_TRUE(in.WaitsForKeyFrame(1));
    Popped key = Pop(in, 1);
    ASSERT_EQ(key.result, 0);
    EXPECT_EQ(key.header.time, 4);
    EXPECT_FALSE(in.WaitsForKeyFrame(1));
    // Once the key frame has cleared the wait, the following non-key packet is delivered normally.
    EXPECT_EQ(Pop(in, 1).header.time, 5);
}

TEST_F(StreamInputTest, ThresholdsCountHeaderAndPayloadBytes) {
    const auto& g = *grainy;
    const int first = static_cast<int>(g[0].size()) + kHeader;
    struct Case {
        const char* what;
        int mode;
        int pendingBefore; // made from g[0] plus one filler packet
        int nextRecordBytes;
        int expectedResult;
        int expectedPending;
        bool expectedWait;
    };
    // Filler payload is pendingBefore - first - kHeader, so pending lands exactly on
    // pendingBefore; nextRecordBytes is the whole next record, header included, so the first case
    // ends at 1,179,648 exactly.
    const Case cases[] = {
        {"discard: exactly at the threshold after the append is kept", 1, first, 1179648 - first, 0, 1179648,
         false},
        {"discard: one byte above discards everything", 1, first, 1179648 - first + 1, 0, 0, true},
        {"refuse: exactly 1,048,576 pending still takes the packet", 0, 1048576, 4096, 0, 1048576 + 4096,
         false},
        {"refuse: 1,048,577 pending refuses and keeps the content", 0, 1048577, 4096, -1, 1048577, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamInput in;
        in.SetBufferMode(c.mode);
        in.SetBufferMode(c.mode); // the same mode again changes nothing
        ASSERT_EQ(Push(in, 2, 0, g[0]), 0);
        // The discard cases start from g[0] alone, so they push no filler.
        if (c.pendingBefore > first) {
            ASSERT_EQ(
                Push(in, 2, 1,
                     NonKeyOfSize({grainy, huge}, static_cast<size_t>(c.pendingBefore - first - kHeader))),
                0);
        }
        ASSERT_EQ(in.PendingBytes(2), c.pendingBefore);
        EXPECT_EQ(
            Push(in, 2, 2, NonKeyOfSize({grainy, huge}, static_cast<size_t>(c.nextRecordBytes - kHeader))),
            c.expectedResult);
        EXPECT_EQ(in.PendingBytes(2), c.expectedPending);
        EXPECT_EQ(in.WaitsForKeyFrame(2), c.expectedWait);
    }
}

TEST_F(StreamInputTest, OversizePacketsNeverOverrunBufferOrDecoderArea) {
    const Packet& giant = (*huge)[0]; // a key frame larger than the whole site buffer
    ASSERT_GT(giant.size(), static_cast<size_t>(StreamBuffer::kCapacityBytes));
    const Packet& bigKey = (*grainy)[0];
    ASSERT_GT(bigKey.size(), kDecoderArea);
    const Packet& smallKey = (*small)[30];

    {
        SCOPED_TRACE("refuse mode");
        StreamInput in;
        in.SetBufferMode(0);
        ASSERT_EQ(Pop(in, 0).result, -1); // the mode change left site 0 waiting; clear it with a key frame
        ASSERT_EQ(Push(in, 0, 0, smallKey), 0);
        ASSERT_EQ(Pop(in, 0).result, 0);
        // A packet larger than the whole site buffer is refused and stores nothing.
        EXPECT_EQ(Push(in, 0, 1, giant), -1);
        EXPECT_EQ(in.PendingBytes(0), 0);
        // A packet that fits the buffer but not what the decoder holds is dropped at the pop, and
        // the site restarts at its next key frame.
        ASSERT_EQ(Push(in, 0, 2, bigKey), 0);
        ASSERT_EQ(Push(in, 0, 3, (*small)[31]), 0);
        ASSERT_EQ(Push(in, 0, 4, smallKey), 0);
        // This pop takes bigKey, which does not fit the decode area, so it is dropped; the next
        // pop drops the non-key s[31]; the third delivers smallKey.
        EXPECT_EQ(Pop(in, 0).result, -1);
        EXPECT_TRUE(in.WaitsForKeyFrame(0));
        EXPECT_EQ(Pop(in, 0).result, -1);
        Popped p = Pop(in, 0);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(p.header.time, 4);
        EXPECT_EQ(p.payload, smallKey);
        // Refuse mode with 1,048,576 pending: a packet that would run past the buffer is refused.
        ASSERT_EQ(Push(in, 0, 5, NonKeyOfSize({grainy, huge}, 1048576 - kHeader)), 0);
        // The payload alone is kCapacityBytes - 1048576, so with its header the total runs kHeader
        // bytes past the buffer; it is refused although 1,048,576 pending would pass the
        // threshold.
        EXPECT_EQ(Push(in, 0, 6, NonKeyOfSize({grainy, huge}, StreamBuffer::kCapacityBytes - 1048576)), -1);
        EXPECT_EQ(in.PendingBytes(0), 1048576);
    }
    {
        SCOPED_TRACE("discard mode");
        StreamInput in;
        ASSERT_EQ(Push(in, 1, 0, smallKey), 0);
        EXPECT_EQ(Push(in, 1, 1, giant), 0); // dropped with the backlog, as any packet above the threshold
        EXPECT_EQ(in.PendingBytes(1), 0);
        EXPECT_TRUE(in.WaitsForKeyFrame(1));
    }
    {
        SCOPED_TRACE("bad arguments");
        StreamInput in;
        // A negative payloadSize and a null payload pointer are both rejected.
        EXPECT_EQ(in.PushStreamPacket(0, HeaderFor(0, 0, -5), smallKey.data()), -1);
        EXPECT_EQ(in.PushStreamPacket(0, HeaderFor(0, 0, 100), nullptr), -1);
        // Sites 0 to 3 are accepted elsewhere in these tests; -1, 4 and 64 are refused by both
        // push and pop.
        for (int site : {-1, 4, 64}) {
            EXPECT_EQ(Push(in, site, 0, smallKey), -1);
            EXPECT_EQ(Pop(in, site).result, -1);
        }
        // Rejected pushes allocate no buffer.
        EXPECT_FALSE(in.HasBuffer(0));
    }
}

TEST_F(StreamInputTest, ModeChangeMakesOnlySiteZeroWaitAndAnyNonZeroIsDiscard) {
    struct Case {
        int from;
        int to;
        bool site0Waits;
        int modeAfter;
    };
    // A change to a different mode makes site 0 wait; repeating the same mode does not; 7 and -3
    // both end as mode 1, so 1 to 7 is no change while 0 to -3 is one.
    const Case cases[] = {{1, 0, true, 0},  {0, 1, true, 1},  {1, 1, false, 1},
                          {1, 7, false, 1}, {0, -3, true, 1}, {0, 0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        StreamInput in;
        in.SetBufferMode(c.from);
        for (int site = 0; site < 4; ++site) {
            ASSERT_EQ(Push(in, site, 0, (*small)[0]), 0);
            // Popping a key frame leaves every site not waiting before the mode change under test.
            ASSERT_EQ(Pop(in, site).result, 0); // a key frame clears any wait
        }
        in.SetBufferMode(c.to);
        EXPECT_EQ(in.BufferMode(), c.modeAfter);
        EXPECT_EQ(in.WaitsForKeyFrame(0), c.site0Waits);
        for (int site = 1; site < 4; ++site) {
            EXPECT_FALSE(in.WaitsForKeyFrame(site));
        }
    }
}

TEST_F(StreamInputTest, AfterReleaseLatePacketsAreRefusedWithoutMemory) {
    StreamInput in;
    ASSERT_EQ(Push(in, 0, 0, (*small)[0]), 0);
    in.Release();
    EXPECT_FALSE(in.HasBuffer(0));
    // After Release a push is refused and, as the next checks show, allocates no buffer again.
    EXPECT_EQ(Push(in, 0, 1, (*small)[0]), -1);
    EXPECT_EQ(Pop(in, 0).result, -1);
    EXPECT_FALSE(in.HasBuffer(0));
    in.Reopen(); // a new window
    // Time 2 coming out first shows that the packet refused after Release was not kept.
    EXPECT_EQ(Push(in, 0, 2, (*small)[0]), 0);
    EXPECT_EQ(Pop(in, 0).header.time, 2);
}

} // namespace
