#include "platform/audio/CWaveOut.h"
#include "platform/media/tests/TestCardStreams.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

// Each case plays through SDL's disk driver into its own file and reads back what the device played.
class CWaveOutDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_file = m_dir.File(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".raw");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", m_file.c_str(), 1);
    }

    // Waits until every queued block has been played, closes the player, answers the played bytes.
    std::vector<uint8_t> Drain(CWaveOut& out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out.BlocksInFlight() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(out.BlocksInFlight(), 0);
        out.Close();
        std::ifstream in(m_file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testsupport::ScratchDir m_dir{"audio"};
    std::string m_file;
};

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return s;
}

// The played samples that are not silence (the device plays silence before and after ours).
std::vector<int16_t> Sound(const std::vector<int16_t>& played) {
    size_t first = 0;
    while (first < played.size() && played[first] == 0) {
        ++first;
    }
    size_t last = played.size();
    while (last > first && played[last - 1] == 0) {
        --last;
    }
    return {played.begin() + static_cast<ptrdiff_t>(first), played.begin() + static_cast<ptrdiff_t>(last)};
}

// Sixteen samples and what they play as at volume 5 (a third of full scale) and volume 8 (8/15),
// worked out by hand: each scaled toward zero, as the level is applied in integers.
struct HandSample {
    int16_t in;
    int16_t at5;
    int16_t at8;
};
constexpr HandSample kHandSamples[] = {
    {30000, 10000, 16000},
    {-30000, -10000, -16000},
    {32767, 10922, 17475},
    {-32768, -10922, -17476},
    {300, 100, 160},
    {-301, -100, -160},
    {1000, 333, 533},
    {-1000, -333, -533},
    {12345, 4115, 6584},
    {-12345, -4115, -6584},
    {7, 2, 3},
    {-7, -2, -3},
    {29999, 9999, 15999},
    {-29999, -9999, -15999},
    {3, 1, 1},
    {-5, -1, -2},
};
constexpr size_t kHandCount = std::size(kHandSamples);

// The hand samples repeated, as the little-endian bytes a host hands over.
std::vector<uint8_t> HandSampleBytes(size_t samples) {
    std::vector<uint8_t> bytes(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        const auto u = static_cast<uint16_t>(kHandSamples[i % kHandCount].in);
        bytes[2 * i] = static_cast<uint8_t>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return bytes;
}

TEST_F(CWaveOutDiskTest, SixteenBitPcmPlaysAtTheVolumeSet) {
    // 16,000 bytes = four 4,000-byte blocks.
    const size_t samples = 8000;
    const std::vector<uint8_t> bytes = HandSampleBytes(samples);
    enum class Expect { kUnchanged, kAt5, kAt8 };
    struct Case {
        int volume;
        Expect expect;
    };
    // 15 and above play unchanged (20 is clamped, not wrapped).
    for (const Case c : {Case{15, Expect::kUnchanged}, Case{5, Expect::kAt5}, Case{8, Expect::kAt8},
                         Case{20, Expect::kUnchanged}}) {
        SCOPED_TRACE("volume " + std::to_string(c.volume));
        SetUp();
        CWaveOut out;
        out.Open(1, 16);
        ASSERT_TRUE(out.IsOpen());
        EXPECT_EQ(out.SamplesPerSecond(), 16000);
        EXPECT_EQ(out.BlockBytes(), 4000);
        EXPECT_EQ(out.SetVolume(c.volume), 1);
        out.Write(bytes.data(), bytes.size());
        const std::vector<int16_t> sound = Sound(Samples(Drain(out)));
        ASSERT_EQ(sound.size(), samples);
        for (size_t i = 0; i < samples; ++i) {
            const HandSample& h = kHandSamples[i % kHandCount];
            const int16_t expected = c.expect == Expect::kAt5   ? h.at5
                                     : c.expect == Expect::kAt8 ? h.at8
                                                                : h.in;
            ASSERT_EQ(sound[i], expected) << "sample " << i;
        }
    }
}

// The 16 kHz PCM a recorder writes (a generated card's first audio block, one second) plays back
// sample for sample at volume 15, and at volume 7 as ffmpeg's volume filter scales it to 7/15 (it
// rounds where the player cuts toward zero: one step apart at most).
TEST_F(CWaveOutDiskTest, CardAudioPlaysBackAsRecorded) {
    const auto recordings = testclip::ReadCardRecordings(OSTRAKEL_BINARY_DIR "/testcards/engine_media");
    ASSERT_FALSE(recordings.empty());
    ASSERT_FALSE(recordings[0].audio.empty());
    const std::vector<uint8_t>& block = recordings[0].audio[0];
    ASSERT_EQ(block.size(), 32000u);
    const std::vector<int16_t> recorded = Samples(block);

    const std::string source = m_file + ".card.raw";
    const std::string scaled = m_file + ".card7.raw";
    {
        std::ofstream f(source, std::ios::binary);
        f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    const testsupport::ToolResult ffmpeg = testsupport::RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", "16000", "-ac", "1", "-i", source,
         "-af", "volume=volume=0.466666666667:precision=double", "-f", "s16le", scaled});
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
    std::vector<int16_t> atSeven;
    {
        std::ifstream f(scaled, std::ios::binary);
        atSeven = Samples({std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()});
    }
    ASSERT_EQ(atSeven.size(), recorded.size());

    for (const int volume : {15, 7}) {
        SCOPED_TRACE("volume " + std::to_string(volume));
        SetUp();
        CWaveOut out;
        out.Open(1, 16);
        ASSERT_TRUE(out.IsOpen());
        out.SetVolume(volume);
        out.Write(block.data(), block.size());
        const std::vector<int16_t> played = Samples(Drain(out));
        const std::vector<int16_t>& expected = volume == 15 ? recorded : atSeven;
        const int tolerance = volume == 15 ? 0 : 1;
        // The device plays silence before the block: find where the block starts by its first 64
        // samples from the first loud one (silence never matches those).
        const size_t e = static_cast<size_t>(
            std::find_if(expected.begin(), expected.end(), [](int16_t x) { return std::abs(x) > 100; }) -
            expected.begin());
        ASSERT_LT(e + 64, expected.size());
        // Whether the played sound holds the expected samples first..last when the block starts at lead.
        const auto matches = [&](size_t lead, size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) {
                if (std::abs(played[lead + i] - expected[i]) > tolerance) {
                    return false;
                }
            }
            return true;
        };
        size_t lead = 0;
        while (lead + expected.size() <= played.size() && !matches(lead, e, e + 64)) {
            ++lead;
        }
        ASSERT_LE(lead + expected.size(), played.size()) << "the block was not played";
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_LE(std::abs(played[lead + i] - expected[i]), tolerance) << "sample " << i;
        }
    }
}

// Any format tag but PCM opens at 8 kHz with 320-byte blocks; tags without a decoder of their own
// play their bytes as PCM of their sample size.
TEST_F(CWaveOutDiskTest, OtherFormatTagsPlayAtEightKilohertz) {
    struct Case {
        int tag;
        int bits;
    };
    for (const Case c : {Case{3, 16}, Case{2, 16}, Case{85, 8}}) {
        SCOPED_TRACE("tag " + std::to_string(c.tag) + ", " + std::to_string(c.bits) + " bits");
        SetUp();
        CWaveOut out;
        out.Open(c.tag, c.bits);
        ASSERT_TRUE(out.IsOpen());
        EXPECT_EQ(out.SamplesPerSecond(), 8000);
        EXPECT_EQ(out.BlockBytes(), 320);
        if (c.bits == 16) {
            const size_t samples = 160 * 4; // four blocks
            const std::vector<uint8_t> bytes = HandSampleBytes(samples);
            out.Write(bytes.data(), bytes.size());
            const std::vector<int16_t> sound = Sound(Samples(Drain(out)));
            ASSERT_EQ(sound.size(), samples);
            for (size_t i = 0; i < samples; ++i) {
                ASSERT_EQ(sound[i], kHandSamples[i % kHandCount].in) << "sample " << i;
            }
        } else {
            // 8-bit samples are unsigned around 0x80, the device's silence.
            std::vector<uint8_t> bytes(320);
            for (size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<uint8_t>(i % 2 ? 0x10 : 0xF0);
            }
            out.Write(bytes.data(), bytes.size());
            const std::vector<uint8_t> played = Drain(out);
            const auto first =
                std::find_if(played.begin(), played.end(), [](uint8_t b) { return b != 0x80; });
            ASSERT_GE(played.end() - first, 320);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), first));
        }
    }
}

TEST_F(CWaveOutDiskTest, VolumeZeroAndBelowAreSilent) {
    CWaveOut out;
    out.Open(1, 16);
    ASSERT_TRUE(out.IsOpen());
    EXPECT_EQ(out.SetVolume(-3), 1);
    std::vector<uint8_t> loud(4000, 0x70);
    out.Write(loud.data(), loud.size());
    EXPECT_TRUE(Sound(Samples(Drain(out))).empty());
}

// A partly filled block waits for more bytes; a full queue drops the rest of a packet instead of waiting.
TEST_F(CWaveOutDiskTest, BlocksQueueUpToTheRingAndDropTheRest) {
    // The device takes its next 512 samples only every half second, so that however long the write
    // below is held up on a busy machine (each full-ring wait may take far longer than its 1 ms), the
    // device cannot free the ring's blocks as fast as the write fills them.
    setenv("SDL_DISKAUDIODELAY", "500", 1);
    CWaveOut out;
    out.Open(7, 8); // mu-law, 8 kHz, 320-byte blocks
    ASSERT_TRUE(out.IsOpen());
    EXPECT_EQ(out.SamplesPerSecond(), 8000);
    EXPECT_EQ(out.BlockBytes(), 320);
    std::vector<uint8_t> partial(319, 0x00);
    out.Write(partial.data(), partial.size());
    EXPECT_EQ(out.BlocksInFlight(), 0);
    // 200 blocks' worth at once (eight seconds): the ring takes 26 (with the 319 bytes already waiting)
    // and the device hands back what it has played meanwhile; the rest of the packet is dropped.
    std::vector<uint8_t> many(200 * 320, 0x80);
    out.Write(many.data(), many.size());
    EXPECT_GE(out.BlocksInFlight(), 20);
    const std::vector<int16_t> sound = Sound(Samples(Drain(out)));
    ASSERT_EQ(sound.size() % 320u, 0u);
    ASSERT_GE(sound.size(), 26u * 320u);
    ASSERT_LT(sound.size(), 200u * 320u);
    // mu-law 0x00 is the most negative sample, 0x80 the most positive.
    EXPECT_EQ(sound.front(), -32124);
    EXPECT_EQ(sound[318], -32124);
    EXPECT_EQ(sound[319], 32124);
    EXPECT_EQ(sound.back(), 32124);
}

TEST(CWaveOut, ClosedOrRefusedPlayerDropsEverything) {
    CWaveOut out;
    EXPECT_EQ(out.SetVolume(10), 0); // no device
    const uint8_t bytes[4] = {1, 2, 3, 4};
    out.Write(bytes, sizeof bytes);
    out.Open(1, 24); // a sample size no device plays
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.SetVolume(10), 0);
    out.Write(bytes, sizeof bytes);
    EXPECT_EQ(out.BlocksInFlight(), 0);
}

// A device that cannot be set up leaves the player closed and holding nothing; the next set-up on a
// working device plays again.
TEST_F(CWaveOutDiskTest, FailedSetUpReleasesTheDevice) {
    CWaveOut out;
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    out.Open(1, 16);
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.SetVolume(15), 0);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    out.Open(1, 16);
    ASSERT_TRUE(out.IsOpen());
    std::vector<uint8_t> loud(4000, 0x70);
    out.Write(loud.data(), loud.size());
    EXPECT_EQ(Sound(Samples(Drain(out))).size(), 2000u);
}

TEST(CWaveOut, LevelsOfVolumes) {
    const std::pair<int, int> cases[] = {{15, 0xFFFF}, {8, 34952},     {0, 0},
                                         {16, 0xFFFF}, {1000, 0xFFFF}, {-1, 0}};
    for (const auto& [volume, level] : cases) {
        EXPECT_EQ(CWaveOut::LevelOfVolume(volume), level) << volume;
    }
}

} // namespace
