/*
 * Tests the SPS reader against sequence parameter sets written field by field, prefixes of such a
 * set, a PPS, the unescape step and key frames of encoded clips. BitWriter packs bits most
 * significant first and writes Exp-Golomb codes. Its Nal adds the trailing bits, the header byte
 * and emulation-prevention bytes. MakeSps writes an SPS from SpsFields. Parse unescapes the unit
 * and parses it, with both outputs preset to -7 so that any output left untouched shows in the
 * results.
 */
#include "platform/media/tests/TestClip.h"
#include "viewer/vms_library/decode/H264Sps.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Writes an SPS bit by bit, as an encoder would.
class BitWriter {
public:
    void U(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            Bit((v >> i) & 1);
        }
    }
    // Exp-Golomb: n zeros, then x = v + 1 in n + 1 bits. For v = 3, x = 4, n = 2 and the code is
    // 00 100.
    void Ue(uint64_t v) {
        const uint64_t x = v + 1;
        int n = 0;
        while ((x >> (n + 1)) != 0) {
            ++n;
        }
        U(0, n);
        U(x, n + 1);
    }
    // Positive v maps to 2v - 1 and the rest to -2v, so 1 -> 1 and -13 -> 26.
    void Se(int64_t v) { Ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
    // rbsp_trailing_bits, and the NAL with its header byte and emulation prevention.
    std::vector<uint8_t> Nal() {
        // The stop bit, then zeros up to a byte boundary.
        Bit(1);
        while (m_count % 8 != 0) {
            Bit(0);
        }
        // nal_ref_idc 3 and nal_unit_type 7 (SPS).
        std::vector<uint8_t> nal = {0x67};
        int zeros = 0;
        for (uint8_t b : m_bytes) {
            // After two zero bytes, any byte 0..3 gets a 03 in front of it. The 03 ends the zero
            // run, so the count restarts.
            if (zeros >= 2 && b <= 3) {
                nal.push_back(3);
                zeros = 0;
            }
            nal.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return nal;
    }

private:
    void Bit(uint64_t b) {
        if (m_count % 8 == 0) {
            m_bytes.push_back(0);
        }
        // The first bit written lands in the byte's top bit.
        m_bytes.back() |= static_cast<uint8_t>(b << (7 - m_count % 8));
        ++m_count;
    }
    std::vector<uint8_t> m_bytes;
    size_t m_count = 0;
};

struct SpsFields {
    int profile = 66;
    uint64_t id = 0;
    int chroma = 1;
    bool scaling = false;
    uint64_t pocType = 0;
    int pocCycle = 0;
    // 22 macroblocks by 15 map units; with frame_mbs_only set this is 352 x 240.
    uint64_t widthMbsMinus1 = 21;
    uint64_t heightMapUnitsMinus1 = 14;
};

std::vector<uint8_t> MakeSps(const SpsFields& f) {
    BitWriter w;
    w.U(static_cast<uint64_t>(f.profile), 8);
    w.U(0, 8); // constraint flags and reserved bits
    // level_idc
    w.U(30, 8);
    w.Ue(f.id);
    // Only for profile_idc 100 and up does the writer add chroma_format_idc, bit depths and
    // scaling lists.
    if (f.profile >= 100) {
        w.Ue(static_cast<uint64_t>(f.chroma));
        // separate_colour_plane_flag, present only for 4:4:4.
        if (f.chroma == 3) {
            w.U(0, 1);
        }
        // Luma and chroma bit depth minus 8, then the transform-bypass flag.
        w.Ue(0);
        w.Ue(0);
        w.U(0, 1);
        w.U(f.scaling ? 1 : 0, 1);
        if (f.scaling) {
            for (int i = 0; i < (f.chroma == 3 ? 12 : 8); ++i) {
                // List present: deltas of +1 from 8 up to 13, then one that brings the next scale to 0.
                w.U(1, 1);
                for (int j = 0; j < 5; ++j) {
                    w.Se(1);
                }
                w.Se(-13);
            }
        }
    }
    // log2_max_frame_num_minus4 = 0.
    w.Ue(0);
    w.Ue(f.pocType);
    if (f.pocType == 0) {
        // log2_max_pic_order_cnt_lsb_minus4.
        w.Ue(2);
    } else if (f.pocType == 1) {
        // Type 1 fields: the always-zero flag, two offsets, the cycle length, then one offset per
        // frame in the cycle (-2..2 for a cycle of 5).
        w.U(0, 1);
        w.Se(-3);
        w.Se(5);
        w.Ue(static_cast<uint64_t>(f.pocCycle));
        for (int i = 0; i < f.pocCycle; ++i) {
            w.Se(i - 2);
        }
    }
    // max_num_ref_frames 1, then gaps_in_frame_num_allowed 0.
    w.Ue(1);
    w.U(0, 1);
    w.Ue(f.widthMbsMinus1);
    w.Ue(f.heightMapUnitsMinus1);
    w.U(1, 1); // frame_mbs_only
    // direct_8x8_inference 1, then no frame cropping and no VUI, so the coded size is the expected
    // size.
    w.U(1, 1);
    w.U(0, 1);
    w.U(0, 1);
    return w.Nal();
}

std::pair<int, int> Parse(const std::vector<uint8_t>& nal, int* result) {
    SpsWork work;
    h264_nal_unescape(work, nal.data(), nal.size());
    int width = -7;
    int height = -7;
    *result = h264_parse_sps(work, &width, &height);
    return {width, height};
}

TEST(H264Sps, SizesOfWrittenSequenceParameterSets) {
    struct Case {
        const char* what;
        SpsFields fields;
        int result;
        int width;
        int height;
    };
    const SpsFields base;
    auto with = [&](auto change) {
        SpsFields f = base;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"baseline 352x240", base, 0, 352, 240},
        {"high profile", with([](SpsFields& f) { f.profile = 100; }), 0, 352, 240},
        {"high with scaling lists", with([](SpsFields& f) {
             f.profile = 100;
             f.scaling = true;
         }),
         0, 352, 240},
        {"4:4:4 with twelve lists", with([](SpsFields& f) {
             f.profile = 244;
             f.chroma = 3;
             f.scaling = true;
         }),
         0, 352, 240},
        {"poc type 1 with a cycle", with([](SpsFields& f) {
             f.pocType = 1;
             f.pocCycle = 5;
         }),
         0, 352, 240},
        {"poc type 2", with([](SpsFields& f) { f.pocType = 2; }), 0, 352, 240},
        {"1920x1088", with([](SpsFields& f) {
             // 120 x 16 = 1920 and 68 x 16 = 1088.
             f.widthMbsMinus1 = 119;
             f.heightMapUnitsMinus1 = 67;
         }),
         0, 1920, 1088},
        {"id 31", with([](SpsFields& f) { f.id = 31; }), 0, 352, 240},
        {"id 32", with([](SpsFields& f) { f.id = 32; }), -1, -7, -7},
        {"poc type 3", with([](SpsFields& f) { f.pocType = 3; }), -1, -7, -7},
        {"absurd width", with([](SpsFields& f) { f.widthMbsMinus1 = 100000; }), -1, -7, -7},
    };
    for (const Case& c : cases) {
        int result = 0;
        const auto [w, h] = Parse(MakeSps(c.fields), &result);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(w, c.width) << c.what;
        EXPECT_EQ(h, c.height) << c.what;
    }
}

TEST(H264Sps, DamagedAndForeignNalUnitsReadNothingBeyondThem) {
    // Every prefix of a good SPS: either a size or -1, never a read past the prefix (ASan checks).
    const std::vector<uint8_t> sps = MakeSps(SpsFields{});
    // Starting at n = 1 keeps the header byte in every prefix.
    for (size_t n = 1; n < sps.size(); ++n) {
        std::vector<uint8_t> prefix(sps.begin(), sps.begin() + static_cast<ptrdiff_t>(n));
        int result = 0;
        Parse(prefix, &result);
        EXPECT_TRUE(result == 0 || result == -1) << n;
    }
    // A PPS is not an SPS: answered 0 with the outputs untouched.
    int result = 1;
    // Header 0x68 has type 8 (PPS).
    const auto [w, h] = Parse({0x68, 0xEE, 0x3C, 0x80}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -7);
}

TEST(H264Sps, UnescapeDropsEmulationBytesExceptAtTheEnd) {
    SpsWork work;
    // The first 03 is followed by 01 and is dropped. The last 03 lies in the final three bytes and
    // is kept.
    const uint8_t nal[] = {0x67, 0x11, 0x00, 0x00, 0x03, 0x01, 0x22, 0x00, 0x00, 0x03};
    h264_nal_unescape(work, nal, sizeof nal);
    EXPECT_EQ(work.nalUnitType, 7);
    EXPECT_EQ(work.nalRefIdc, 3);
    const std::vector<uint8_t> got(work.rbsp, work.rbsp + work.rbspLength);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x11, 0x00, 0x00, 0x01, 0x22, 0x00, 0x00, 0x03}));
    // A long unit keeps the first 128 bytes.
    std::vector<uint8_t> big(400, 0x5A);
    big[0] = 0x67;
    h264_nal_unescape(work, big.data(), big.size());
    EXPECT_EQ(work.rbspLength, SpsWork::kRbspCapacity);
}

// Key frames of real streams: the SPS in front of the PPS gives the coded size.
TEST(H264Sps, RealStreamsReportTheirCodedSize) {
    const std::pair<int, int> sizes[] = {{352, 240}, {704, 480}, {1920, 1080}};
    for (const auto& [width, height] : sizes) {
        const auto clip =
            testclip::Encode(testclip::ScratchDir("decode"), "sps" + std::to_string(width), width, height, 1);
        ASSERT_FALSE(clip.units.empty());
        const std::vector<uint8_t>& key = clip.units[0];
        SpsWork work;
        int w = 0;
        int h = 0;
        ASSERT_EQ(h264_get_resolution(work, key.data(), key.size(), &w, &h), 0);
        EXPECT_EQ(w, width);
        // The height rounds up to a multiple of 16: 1080 -> 1088, while 240 and 480 stay as they
        // are.
        EXPECT_EQ(h, (height + 15) / 16 * 16);
        // The PPS lies within the decode threads' window of 32 bytes.
        const int pps = FindStartCode(key.data(), key.size(), 8, 32);
        EXPECT_GT(pps, 4);
        // A packet cut before its PPS has no size; nothing past the cut is read.
        std::vector<uint8_t> cut(key.begin(), key.begin() + pps);
        EXPECT_EQ(h264_get_resolution(work, cut.data(), cut.size(), &w, &h), -1);
        // A packet that does not start with an SPS has none.
        EXPECT_EQ(h264_get_resolution(work, key.data() + 1, key.size() - 1, &w, &h), -1);
    }
}

} // namespace
