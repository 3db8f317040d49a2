#include "CWaveOut.h"
#include "TestCardStreams.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

TEST_F(CWaveOutDiskTest, SixteenBitPcmPlaysAtTheVolumeSet) {
    // 16,000 bytes = four 4,000-byte blocks; no sample is small enough to vanish when scaled.
    std::vector<int16_t> tone(8000);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>((i % 2 ? 1 : -1) * static_cast<int>(300 + (i * 37) % 30000));
    }
    std::vector<uint8_t> bytes(tone.size() * 2);
    for (size_t i = 0; i < tone.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(tone[i]) & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(tone[i]) >> 8);
    }
    struct Case {
        int volume;
        int numerator; // level / 65535 as a fraction over 15
    };
    // 15 and above play unchanged (20 is clamped, not wrapped); 5 plays at a third.
    for (const Case c : {Case{15, 15}, Case{5, 5}, Case{20, 15}}) {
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
        ASSERT_EQ(sound.size(), tone.size());
        const int32_t level = CWaveOut::LevelOfVolume(c.volume);
        EXPECT_EQ(level, c.numerator * 65535 / 15);
        for (size_t i = 0; i < tone.size(); ++i) {
            ASSERT_EQ(sound[i], static_cast<int16_t>(tone[i] * level / 65535)) << "sample " << i;
        }
    }
}

// The 16 kHz PCM a recorder writes (a generated card's first audio block, one second) plays back
// sample for sample at volume 15 and scaled at volume 7.
TEST_F(CWaveOutDiskTest, CardAudioPlaysBackAsRecorded) {
    const auto recordings = testclip::ReadCardRecordings(OSTRAKEL_BINARY_DIR "/testcards/engine_media");
    ASSERT_FALSE(recordings.empty());
    ASSERT_FALSE(recordings[0].audio.empty());
    const std::vector<uint8_t>& block = recordings[0].audio[0];
    ASSERT_EQ(block.size(), 32000u);
    const std::vector<int16_t> recorded = Samples(block);
    for (const int volume : {15, 7}) {
        SCOPED_TRACE("volume " + std::to_string(volume));
        SetUp();
        CWaveOut out;
        out.Open(1, 16);
        ASSERT_TRUE(out.IsOpen());
        out.SetVolume(volume);
        out.Write(block.data(), block.size());
        const std::vector<int16_t> played = Samples(Drain(out));
        const int32_t level = CWaveOut::LevelOfVolume(volume);
        std::vector<int16_t> expected(recorded.size());
        for (size_t i = 0; i < recorded.size(); ++i) {
            expected[i] = static_cast<int16_t>(recorded[i] * level / 65535);
        }
        // Line the played sound up with the expected one at their first non-zero samples.
        const auto firstSound = [](const std::vector<int16_t>& v) {
            return static_cast<size_t>(std::find_if(v.begin(), v.end(), [](int16_t x) { return x != 0; }) -
                                       v.begin());
        };
        const size_t e = firstSound(expected);
        const size_t p = firstSound(played);
        ASSERT_LT(e, expected.size());
        ASSERT_GE(p, e);
        ASSERT_GE(played.size(), p - e + expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(played[p - e + i], expected[i]) << "sample " << i;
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
    out.Open(3, 16); // a format no device plays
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
