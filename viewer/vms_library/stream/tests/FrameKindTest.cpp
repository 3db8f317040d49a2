#include "H264Clip.h"
#include "viewer/vms_library/stream/FrameKind.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FrameKind, StartCodesOfBothTests) {
    struct Case {
        std::vector<uint8_t> bytes;
        int kind;
        int keyControl; // GetFrameKind's key flag (preset 0)
        int keyBackup;  // get_frame_kind's key flag (preset 0)
    };
    const Case cases[] = {
        {{0, 0, 0, 1, 0x67, 0x64}, 2, 1, 1}, // SPS with nal_ref_idc 3
        {{0, 0, 0, 1, 0x27, 0x64}, 2, 1, 0}, // SPS with nal_ref_idc 1: only the control calls it key
        {{0, 0, 0, 1, 0x06, 0x05}, 2, 1, 0}, // SEI first
        {{0, 0, 0, 1, 0x65, 0x88}, 2, 0, 0}, // an IDR slice without SPS in front
        {{0, 0, 0, 1, 0x41, 0x9A}, 2, 0, 0}, // P slice
        {{0, 0, 1, 0x65, 0x88}, -1, 0, 0},   // three-byte start code: no kind, never a key frame
        {{0, 0, 1, 0xB0, 0x01}, 0, 1, 1},    // MPEG-4 visual object sequence
        {{0, 0, 1, 0xB2, 0x01}, 0, 0, 0},
        {{0, 0, 1, 0xB3, 0x01}, 0, 0, 0},
        {{0, 0, 1, 0xB6, 0x01}, 0, 0, 0},
        {{0, 0, 1, 0xB5, 0x01}, -1, 0, 0},
        {{0, 0, 0, 1}, -1, 0, 0}, // shorter than 5 bytes: no kind
        {{0, 0, 1, 0xB0}, -1, 0, 0},
        {{}, -1, 0, 0},
        {{1, 0, 0, 1, 0x67}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        int key = 0;
        EXPECT_EQ(GetFrameKind(c.bytes.data(), c.bytes.size(), &key), c.kind);
        EXPECT_EQ(key, c.keyControl);
        key = 0;
        EXPECT_EQ(get_frame_kind(c.bytes.data(), c.bytes.size(), &key), c.kind);
        EXPECT_EQ(key, c.keyBackup);
    }
    // An unknown kind leaves the caller's preset alone.
    const uint8_t junk[] = {9, 9, 9, 9, 9};
    int preset = 5;
    EXPECT_EQ(GetFrameKind(junk, sizeof junk, &preset), -1);
    EXPECT_EQ(preset, 5);
}

TEST(FrameKind, RealAccessUnitsAreKeyExactlyAtTheGroupStart) {
    const auto units = testclip::LoadAccessUnits("small.h264");
    for (size_t i = 0; i < units.size(); ++i) {
        int key = 0;
        int kind = GetFrameKind(units[i].data(), units[i].size(), &key);
        const bool groupStart = i % 30 == 0;
        EXPECT_EQ(key, groupStart ? 1 : 0) << "picture " << i;
        if (groupStart) {
            EXPECT_EQ(kind, 2);
            int backupKey = 0;
            get_frame_kind(units[i].data(), units[i].size(), &backupKey);
            EXPECT_EQ(backupKey, 1);
        }
    }
}

} // namespace
