#include "viewer/vms_library/control/SnapshotBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SnapshotBufferTest, CopiesBottomUpIntoExactCapacityAndRefusesLess) {
    // A 3 x 2 picture of 4-byte pixels in rows of 16 bytes (4 bytes of surface padding).
    std::vector<uint8_t> surface(32, 0xEE);
    for (int y = 0; y < 2; ++y) {
        for (int i = 0; i < 12; ++i) {
            surface[static_cast<size_t>(y * 16 + i)] = static_cast<uint8_t>(y * 100 + i);
        }
    }
    struct Case {
        const char* what;
        size_t capacity;
        bool copied;
    };
    for (const Case& c : {Case{"exact", 24, true}, Case{"larger", 40, true},
                          Case{"one byte short", 23, false}, Case{"none", 0, false}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> host(40, 0x55);
        EXPECT_EQ(SnapshotBuffer::CopyBottomUp(host.data(), c.capacity, surface.data(), 16, 3, 2, 4),
                  c.copied);
        if (c.copied) {
            EXPECT_EQ(host[0], 100); // the last picture row comes first
            EXPECT_EQ(host[11], 111);
            EXPECT_EQ(host[12], 0); // then the first, without padding
            EXPECT_EQ(host[23], 11);
            EXPECT_EQ(host[24], 0x55); // nothing past the picture
        } else {
            EXPECT_EQ(host, std::vector<uint8_t>(40, 0x55));
        }
    }
    EXPECT_FALSE(SnapshotBuffer::CopyBottomUp(nullptr, 100, surface.data(), 16, 3, 2, 4));
    std::vector<uint8_t> host(40);
    EXPECT_FALSE(SnapshotBuffer::CopyBottomUp(host.data(), 40, surface.data(), 8, 3, 2, 4)); // pitch < row
    EXPECT_EQ(SnapshotBuffer::RequiredBytes(1920, 1088, 4), 8355840u);
}

} // namespace
