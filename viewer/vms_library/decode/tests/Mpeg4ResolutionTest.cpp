// The MPEG-4 header size reader against real streams of two encoders (sizes checked with ffprobe) and
// against hand-built headers that declare sizes the engine cannot show or break the header syntax.
#include "platform/media/tests/TestClip.h"
#include "tools/testsupport/RunTool.h"
#include "viewer/vms_library/decode/Mpeg4Resolution.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Encoding {
    const char* codec; // ffmpeg encoder
    int width;
    int height;
    const char* extra; // further encoder arguments
};

std::string Name(const Encoding& e) {
    return std::string(e.codec) + "_" + std::to_string(e.width) + "x" + std::to_string(e.height) + "_" +
           std::to_string(std::hash<std::string>{}(e.extra));
}

// Two pictures of ffmpeg's test source as a raw MPEG-4 stream (headers, then VOPs).
std::vector<uint8_t> EncodeMpeg4(const Encoding& e) {
    const std::string path = testclip::ScratchDir("decode") + "/mpeg4_" + Name(e) + ".m4v";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + std::to_string(e.width) + "x" +
                                         std::to_string(e.height) + ":rate=30",
                                     "-frames:v", "2", "-c:v", e.codec};
    for (const char* p = e.extra; *p != '\0';) {
        const char* space = p;
        while (*space != '\0' && *space != ' ') {
            ++space;
        }
        argv.emplace_back(p, space);
        p = *space == ' ' ? space + 1 : space;
    }
    argv.insert(argv.end(), {"-f", "m4v", path});
    const auto result = testsupport::RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return ReadAll(path);
}

// What ffprobe, an independent reader, takes as the stream's size.
std::pair<int, int> ProbeSize(const std::string& path) {
    const auto result = testsupport::RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                              "-show_entries", "stream=width,height", "-of", "csv=p=0", path});
    int w = 0;
    int h = 0;
    if (std::sscanf(result.output.c_str(), "%d,%d", &w, &h) != 2) {
        ADD_FAILURE() << result.output;
    }
    return {w, h};
}

TEST(Mpeg4Resolution, ReadsTheSizeOfRealStreamsAsFfprobeDoes) {
    const bool haveXvid =
        testsupport::RunTool({"ffmpeg", "-hide_banner", "-encoders"}).output.find("libxvid") != std::string::npos;
    const Encoding encodings[] = {
        {"mpeg4", 352, 240, "-bf 0"},
        {"mpeg4", 704, 480, "-r 25"},                      // another time resolution
        {"mpeg4", 1280, 720, "-r 30000/1001 -aspect 16:9"}, // long time increments, pixel aspect
        {"mpeg4", 1920, 1088, "-bf 2"},                     // the largest size shown
        {"mpeg4", 176, 144, "-flags +ildct"},                // interlaced
        {"libxvid", 352, 288, ""},
        {"libxvid", 720, 576, "-aspect 16:9 -bf 1"},
        {"libxvid", 1920, 1080, "-r 25"},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(Name(e) + " " + e.extra);
        if (std::string(e.codec) == "libxvid" && !haveXvid) {
            continue;
        }
        const std::vector<uint8_t> stream = EncodeMpeg4(e);
        ASSERT_GT(stream.size(), 100u);
        const std::string path = testclip::ScratchDir("decode") + "/mpeg4_" + Name(e) + ".m4v";
        EXPECT_EQ(ProbeSize(path), (std::pair{e.width, e.height}));
        int width = 0;
        int height = 0;
        EXPECT_EQ(mpeg4_get_resolution(stream.data(), stream.size(), &width, &height), 0);
        EXPECT_EQ(width, e.width);
        EXPECT_EQ(height, e.height);
        // Any cut inside the headers gives no size, and nothing past the cut is read (a copy of
        // exactly that length lets the address sanitizer see any read beyond it).
        size_t vop = 0;
        for (size_t i = 0; i + 4 <= stream.size() && vop == 0; ++i) {
            if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB6) {
                vop = i;
            }
        }
        ASSERT_GT(vop, 0u);
        for (size_t cut = 0; cut < vop; ++cut) {
            const std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<long>(cut));
            int w = -1;
            int h = -1;
            const int got = mpeg4_get_resolution(part.data(), part.size(), &w, &h);
            // The size fields end a few bytes into the VOL: a cut after them still has the size.
            if (got == 0) {
                EXPECT_EQ(w, e.width) << cut;
                EXPECT_EQ(h, e.height) << cut;
            } else {
                EXPECT_EQ(w, -1) << cut;
            }
        }
    }

    // Larger than the engine shows: no size.
    const Encoding big{"mpeg4", 2048, 1152, ""};
    const std::vector<uint8_t> stream = EncodeMpeg4(big);
    int width = -1;
    int height = -1;
    EXPECT_EQ(mpeg4_get_resolution(stream.data(), stream.size(), &width, &height), 1);
    EXPECT_EQ(width, -1);
}

// Writes the fields of a visual object sequence, a visual object and a VOL header bit by bit.
class HeaderWriter {
public:
    HeaderWriter& Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bit == 0) {
                m_bytes.push_back(0);
            }
            m_bytes.back() = static_cast<uint8_t>(m_bytes.back() | ((value >> i & 1u) << (7 - m_bit)));
            m_bit = (m_bit + 1) % 8;
        }
        return *this;
    }
    HeaderWriter& StartCode(uint8_t code) {
        m_bit = 0; // byte aligned (stuffing bits are zero)
        m_bytes.insert(m_bytes.end(), {0, 0, 1, code});
        return *this;
    }
    std::vector<uint8_t> Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    int m_bit = 0;
};

struct Vol {
    uint32_t width = 352;
    uint32_t height = 240;
    uint32_t shape = 0;
    uint32_t resolution = 30;
    bool fixedRate = false;
    bool layerId = false;
    bool extendedPar = false;
    bool controlParameters = false;
    bool vbv = false;
    bool vopFirst = false;
    int zeroMarker = -1; // index of the marker bit written as 0 (0..2: around the size)
};

std::vector<uint8_t> BuildHeaders(const Vol& v) {
    HeaderWriter w;
    w.StartCode(0xB0).Put(0x01, 8);                  // simple profile
    w.StartCode(0xB5).Put(0, 1).Put(1, 4).Put(0, 1); // video object, no video signal type
    w.StartCode(0x00);                               // video object
    if (v.vopFirst) {
        w.StartCode(0xB6).Put(0, 2);
    }
    w.StartCode(0x20).Put(0, 1).Put(1, 8); // VOL: not random access, simple object
    w.Put(v.layerId ? 1 : 0, 1);
    if (v.layerId) {
        w.Put(2, 4).Put(1, 3);
    }
    w.Put(v.extendedPar ? 0xF : 1, 4);
    if (v.extendedPar) {
        w.Put(12, 8).Put(11, 8);
    }
    w.Put(v.controlParameters ? 1 : 0, 1);
    if (v.controlParameters) {
        w.Put(1, 2).Put(1, 1).Put(v.vbv ? 1 : 0, 1);
        if (v.vbv) {
            w.Put(0x1234, 15).Put(1, 1).Put(0x2345, 15).Put(1, 1).Put(0x3456, 15).Put(1, 1);
            w.Put(5, 3).Put(0x456, 11).Put(1, 1).Put(0x5678, 15).Put(1, 1);
        }
    }
    w.Put(v.shape, 2).Put(1, 1).Put(v.resolution, 16).Put(1, 1).Put(v.fixedRate ? 1 : 0, 1);
    if (v.fixedRate) {
        w.Put(1001, 15); // resolution 30000 takes 15 bits
    }
    w.Put(v.zeroMarker == 0 ? 0 : 1, 1).Put(v.width, 13);
    w.Put(v.zeroMarker == 1 ? 0 : 1, 1).Put(v.height, 13);
    w.Put(v.zeroMarker == 2 ? 0 : 1, 1);
    w.Put(0, 1).Put(1, 1).Put(0, 1); // interlaced, OBMC disable, sprite
    w.Put(0, 1).Put(0, 1);           // not 8 bit, quantisation type
    w.Put(1, 1).Put(1, 1);           // complexity estimation and resync markers disabled
    w.Put(0, 1).Put(0, 1);           // data partitioned, scalability
    w.StartCode(0xB6).Put(0, 2);
    return w.Bytes();
}

TEST(Mpeg4Resolution, HostileOrMalformedHeadersGiveNoSize) {
    struct Case {
        const char* name;
        Vol vol;
        int expectWidth; // 0: no size
        int expectHeight;
    };
    const auto with = [](auto change) {
        Vol v;
        change(v);
        return v;
    };
    const Case cases[] = {
        {"plain", Vol{}, 352, 240},
        {"every optional field", with([](Vol& v) {
             v.layerId = v.extendedPar = v.controlParameters = v.vbv = v.fixedRate = true;
             v.resolution = 30000;
             v.width = 704;
             v.height = 576;
         }),
         704, 576},
        {"largest shown", with([](Vol& v) { v.width = 1920, v.height = 1088; }), 1920, 1088},
        {"largest declarable", with([](Vol& v) { v.width = v.height = 8191; }), 0, 0},
        {"one column too wide", with([](Vol& v) { v.width = 1921, v.height = 1088; }), 0, 0},
        {"one line too high", with([](Vol& v) { v.width = 1920, v.height = 1089; }), 0, 0},
        {"zero width", with([](Vol& v) { v.width = 0; }), 0, 0},
        {"zero height", with([](Vol& v) { v.height = 0; }), 0, 0},
        {"binary shape", with([](Vol& v) { v.shape = 1; }), 0, 0},
        {"grayscale shape", with([](Vol& v) { v.shape = 3; }), 0, 0},
        {"zero time resolution", with([](Vol& v) { v.resolution = 0; }), 0, 0},
        {"marker before width", with([](Vol& v) { v.zeroMarker = 0; }), 0, 0},
        {"marker before height", with([](Vol& v) { v.zeroMarker = 1; }), 0, 0},
        {"marker after height", with([](Vol& v) { v.zeroMarker = 2; }), 0, 0},
        {"picture before the layer header", with([](Vol& v) { v.vopFirst = true; }), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> headers = BuildHeaders(c.vol);
        int width = -1;
        int height = -1;
        const int got = mpeg4_get_resolution(headers.data(), headers.size(), &width, &height);
        if (c.expectWidth == 0) {
            EXPECT_EQ(got, 1);
            EXPECT_EQ(width, -1);
            EXPECT_EQ(height, -1);
        } else {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(width, c.expectWidth);
            EXPECT_EQ(height, c.expectHeight);
        }
    }

    // Not MPEG-4 at all, or nothing.
    const auto h264 = testclip::Encode(testclip::ScratchDir("decode"), "not_mpeg4", 352, 240, 1);
    int width = -1;
    int height = -1;
    EXPECT_EQ(mpeg4_get_resolution(h264.units[0].data(), h264.units[0].size(), &width, &height), 1);
    std::vector<uint8_t> noise(3000);
    std::mt19937 random(3);
    for (auto& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    EXPECT_EQ(mpeg4_get_resolution(noise.data(), noise.size(), &width, &height), 1);
    EXPECT_EQ(mpeg4_get_resolution(nullptr, 10, &width, &height), 1);
    const uint8_t startOnly[] = {0, 0, 1, 0x20};
    EXPECT_EQ(mpeg4_get_resolution(startOnly, sizeof startOnly, &width, &height), 1);
    EXPECT_EQ(width, -1);
}

} // namespace
