// Picture sizes read from the sequence parameter sets of real x264 streams, and SPS bytes that are cut,
// escaped or longer than the recorder's usual ones.
#include "SpsWork.h"
#include "BackupTestSupport.h"

#include <gtest/gtest.h>

using namespace backuptest;

namespace {

TEST(SpsWorkTest, ReadsTheCodedSizeOfRealStreams) {
    struct Case {
        const char* name;
        std::string source;
        std::string args;
        int width;
        int height;
    };
    const Case cases[] = {
        {"recorder size", "testsrc2=s=352x240:r=30", "", 352, 240},
        {"baseline", "testsrc2=s=176x144:r=30", "-profile:v baseline", 176, 144},
        // 1080 lines are coded as 68 macroblock rows; cropping is not read.
        {"full HD", "testsrc2=s=1920x1080:r=30", "", 1920, 1088},
        {"high profile", "testsrc2=s=704x480:r=30", "-profile:v high", 704, 480},
        {"4:4:4", "testsrc2=s=640x480:r=30", "-profile:v high444 -pix_fmt yuv444p", 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> units = EncodeH264(c.source, 1, 30, c.args);
        ASSERT_FALSE(units.empty());
        const Bytes& key = units[0];
        SpsWork work;
        int width = -1;
        int height = -1;
        ASSERT_EQ(h264_get_resolution(work, key.data(), key.size(), width, height), 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(work.nalType, 7);
        EXPECT_EQ(work.nalRefIdc, 3);
        // Every cut of the packet is answered without reading past it.
        for (size_t length = 0; length < std::min<size_t>(key.size(), 160); ++length) {
            Bytes cut(key.begin(), key.begin() + static_cast<long>(length));
            int w = 0;
            int h = 0;
            const int result = h264_get_resolution(work, cut.data(), cut.size(), w, h);
            EXPECT_TRUE(result == -1 || result == 0);
        }
        // A P frame is not a key packet.
        int w = 0;
        int h = 0;
        if (units.size() > 1) {
            EXPECT_EQ(h264_get_resolution(work, units[1].data(), units[1].size(), w, h), -1);
        }
    }
}

// Writes sequence parameter sets that encoders seldom produce: scaling lists in the SPS, picture order
// count type 1, 4:4:4 with twelve lists.
class SpsBuilder {
public:
    void Bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            m_bits.push_back((value >> i) & 1);
        }
    }
    void Ue(uint32_t value) {
        const uint64_t v = uint64_t{value} + 1;
        int n = 0;
        while ((v >> (n + 1)) != 0) {
            ++n;
        }
        Bits(0, n);
        Bits(static_cast<uint32_t>(v), n + 1);
    }
    void Se(int32_t value) {
        Ue(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * value));
    }
    // Start code, NAL header 0x67, payload with emulation prevention bytes.
    Bytes Packet() const {
        Bytes rbsp;
        std::vector<int> bits = m_bits;
        bits.push_back(1); // rbsp stop bit
        while (bits.size() % 8 != 0) {
            bits.push_back(0);
        }
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t b = 0; b < 8; ++b) {
                byte = static_cast<uint8_t>(byte << 1 | bits[i + b]);
            }
            rbsp.push_back(byte);
        }
        Bytes packet = {0, 0, 0, 1, 0x67};
        int zeros = 0;
        for (uint8_t byte : rbsp) {
            if (zeros >= 2 && byte <= 3) {
                packet.push_back(3);
                zeros = 0;
            }
            packet.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        const uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
        packet.insert(packet.end(), pps, pps + sizeof pps);
        return packet;
    }

private:
    std::vector<int> m_bits;
};

Bytes BuildSps(int profile, int chromaFormat, bool scalingLists, int pocType, int widthMbs, int heightMaps) {
    SpsBuilder b;
    b.Bits(static_cast<uint32_t>(profile), 8);
    b.Bits(0, 8); // constraint flags and reserved bits
    b.Bits(40, 8);
    b.Ue(0);
    if (profile >= 100) {
        b.Ue(static_cast<uint32_t>(chromaFormat));
        if (chromaFormat == 3) {
            b.Bits(0, 1);
        }
        b.Ue(0);
        b.Ue(0);
        b.Bits(0, 1);
        b.Bits(scalingLists ? 1 : 0, 1);
        if (scalingLists) {
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                b.Bits(1, 1);
                // Half the entries rise by one; then a delta brings the next scale to 0: the rest repeats.
                const int size = i < 6 ? 16 : 64;
                for (int j = 0; j < size; ++j) {
                    if (j == size / 2) {
                        b.Se(-(8 + size / 2));
                        break;
                    }
                    b.Se(1);
                }
            }
        }
    }
    b.Ue(0); // log2_max_frame_num_minus4
    b.Ue(static_cast<uint32_t>(pocType));
    if (pocType == 0) {
        b.Ue(2);
    } else if (pocType == 1) {
        b.Bits(0, 1);
        b.Se(-3);
        b.Se(5);
        b.Ue(3);
        b.Se(1);
        b.Se(-2);
        b.Se(7);
    }
    b.Ue(4);
    b.Bits(0, 1);
    b.Ue(static_cast<uint32_t>(widthMbs - 1));
    b.Ue(static_cast<uint32_t>(heightMaps - 1));
    b.Bits(1, 1); // frame_mbs_only
    return b.Packet();
}

TEST(SpsWorkTest, ReadsHandBuiltSetsWithScalingListsAndEveryOrderType) {
    struct Case {
        const char* name;
        Bytes packet;
        int width;
        int height;
    };
    const Case cases[] = {
        // Scaling lists make the SPS far longer than the 40 bytes an SPS buffer was once sized for.
        {"scaling lists 4:2:0", BuildSps(100, 1, true, 0, 44, 30), 704, 480},
        {"scaling lists 4:4:4", BuildSps(244, 3, true, 2, 120, 68), 1920, 1088},
        {"order type 1", BuildSps(77, 1, false, 1, 22, 15), 352, 240},
        {"order type 2 baseline", BuildSps(66, 1, false, 2, 11, 9), 176, 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpsWork work;
        int width = 0;
        int height = 0;
        ASSERT_EQ(h264_get_resolution(work, c.packet.data(), c.packet.size(), width, height), 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
    SpsWork work;
    const Bytes longSps = BuildSps(100, 1, true, 0, 44, 30);
    h264_nal_unescape(work, longSps.data() + 4, longSps.size() - 12);
    EXPECT_GT(work.rbspLength, 40u);
    // Order type 3 does not exist.
    int width = 0;
    int height = 0;
    const Bytes badOrder = BuildSps(66, 1, false, 3, 11, 9);
    h264_nal_unescape(work, badOrder.data() + 4, badOrder.size() - 12);
    EXPECT_EQ(h264_parse_sps(work, width, height), -1);
}

TEST(SpsWorkTest, UnescapesAndRefusesWhatIsNotAnSps) {
    struct Case {
        const char* name;
        Bytes nal;
        Bytes rbsp;
    };
    const Case cases[] = {
        {"escape removed", {0x67, 0x11, 0x00, 0x00, 0x03, 0x01, 0x22}, {0x11, 0x00, 0x00, 0x01, 0x22}},
        {"escape at the very end kept", {0x67, 0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00, 0x03}},
        {"two escapes",
         {0x67, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02, 0x05},
         {0x00, 0x00, 0x00, 0x00, 0x02, 0x05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpsWork work;
        h264_nal_unescape(work, c.nal.data(), c.nal.size());
        EXPECT_EQ(Bytes(work.rbsp.begin(), work.rbsp.begin() + static_cast<long>(work.rbspLength)), c.rbsp);
    }
    // Longer than the buffer: cut at its capacity.
    Bytes longNal(1000, 0x5A);
    longNal[0] = 0x67;
    SpsWork work;
    h264_nal_unescape(work, longNal.data(), longNal.size());
    EXPECT_EQ(work.rbspLength, SpsWork::kRbspCapacity);

    int width = 7;
    int height = 7;
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    h264_nal_unescape(work, pps.data(), pps.size());
    EXPECT_EQ(h264_parse_sps(work, width, height), 0);
    EXPECT_EQ(width, 7); // untouched
    // seq_parameter_set_id 32 (ue 000001 00001) is refused.
    const Bytes badId = {0x67, 0x42, 0x00, 0x1E, 0x04, 0x20};
    h264_nal_unescape(work, badId.data(), badId.size());
    EXPECT_EQ(h264_parse_sps(work, width, height), -1);
}

} // namespace
