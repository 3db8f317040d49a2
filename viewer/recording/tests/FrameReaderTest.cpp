#include "LogRecordText.h"
#include "TestSupport.h"
#include "tools/testsupport/ScratchDir.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/recording/DataCtrl.h"
#include "viewer/recording/RecordTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The reader's frame set is 4 MiB; each test gets its own zeroed one.
std::unique_ptr<FrameSet> NewFrameSet() {
    return std::make_unique<FrameSet>(); // value-initialised: zeroed
}

// Per channel, the bytes of every video chunk of the card in time order (manifest order is time
// order), and the channel-0 audio chunks.
struct CardChunks {
    std::array<std::vector<std::vector<uint8_t>>, 4> video;
    std::vector<uint8_t> audio;
};

// trim[c]: frames left out at the end of each of channel c's files.
CardChunks ChunksOf(const std::string& card, bool skipZeroSized = false, std::array<size_t, 4> trim = {}) {
    CardChunks out;
    const json manifest = testsupport::Manifest(card);
    for (const auto& f : manifest["files"]) {
        const auto bytes = testsupport::FileBytes(testsupport::CardRoot(card) + f["path"].get<std::string>());
        const int channel = f["channel"];
        std::vector<std::vector<uint8_t>> video;
        for (const auto& ch : f["chunks"]) {
            const uint64_t at = ch["offset"].get<uint64_t>() + 8;
            const uint64_t end = std::min<uint64_t>(at + ch["size"].get<uint64_t>(), bytes.size());
            const std::vector<uint8_t> data(bytes.begin() + static_cast<long>(at),
                                            bytes.begin() + static_cast<long>(end));
            if (ch["id"] == "00db" && !(skipZeroSized && ch["indexSize"] == 0)) {
                video.push_back(data);
            } else if (ch["id"] == "01wb" && channel == 0) {
                out.audio.insert(out.audio.end(), data.begin(), data.end());
            }
        }
        video.resize(video.size() - std::min(video.size(), trim[channel]));
        out.video[channel].insert(out.video[channel].end(), video.begin(), video.end());
    }
    return out;
}

struct Played {
    std::array<std::vector<std::vector<uint8_t>>, 4> video;
    std::vector<uint8_t> audio;
    int sets = 0;
};

// Plays from the first recording to the end, checking that time never goes back.
Played PlayThrough(DataCtrl& data, FrameSet& set, int year, int month0, int day, int hour) {
    Played out;
    if (data.SeekAndRead(0, 0, set, year, month0, day, hour) != 0) {
        ADD_FAILURE() << "seek failed";
        return out;
    }
    int64_t lastMs = -1;
    bool first = true;
    for (int guard = 0; guard < 100000; ++guard) {
        const int64_t ms = set.second * 1000 + set.millisecond;
        EXPECT_GT(ms, lastMs) << "set " << out.sets;
        lastMs = ms;
        // SeekAndRead shows a later key frame early; the next reads deliver it again at its own time.
        for (int c = 0; c < 4; ++c) {
            if (set.size[c] > 0 && !first) {
                out.video[c].emplace_back(set.data[c], set.data[c] + set.size[c]);
            }
        }
        if (first) {
            for (int c = 0; c < 4; ++c) {
                if (set.size[c] > 0 && ms == data.m_files[set.cursor.fileIndex[c]]->minuteStart * 1000 +
                                                   data.m_files[set.cursor.fileIndex[c]]->frames[c][0].timeMs) {
                    out.video[c].emplace_back(set.data[c], set.data[c] + set.size[c]);
                }
            }
            first = false;
        }
        out.audio.insert(out.audio.end(), set.audio, set.audio + set.audioSize);
        ++out.sets;
        if (data.ReadNextFrames(set) != 0) {
            break;
        }
    }
    return out;
}

class FrameReader : public ::testing::Test {
protected:
    testsupport::ScopedTimeZone m_tz{"Asia/Kolkata"};
    std::unique_ptr<FrameSet> m_set = NewFrameSet();
};

TEST_F(FrameReader, NormalSpeedDeliversEveryChunkWithItsAudio) {
    DataCtrl data;
    ASSERT_EQ(data.LoadCard(nullptr, testsupport::CardRoot("rec_multi"), {}, 0), 1);
    data.m_audioOn = 1;
    const Played played = PlayThrough(data, *m_set, 16, 1, 29, 22);
    const CardChunks expected = ChunksOf("rec_multi");
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(played.video[c].size(), expected.video[c].size());
        EXPECT_TRUE(played.video[c] == expected.video[c]);
    }
    EXPECT_EQ(played.audio.size(), expected.audio.size());
    EXPECT_TRUE(played.audio == expected.audio);
    // The four channels carry identical times: every set holds all four.
    EXPECT_EQ(played.sets, static_cast<int>(expected.video[0].size()));
    EXPECT_EQ(data.ReadNextFrames(*m_set), -1);
    EXPECT_EQ(m_set->audioSize, 0);
}

TEST_F(FrameReader, SpeedAndAudioSwitchesChooseWhatIsRead) {
    struct Case {
        int speed;
        int audioOn;
        bool keyFramesOnly;
        bool audio;
    };
    for (const Case c : {Case{1, 0, false, false}, Case{2, 1, true, false}, Case{30, 1, true, false},
                         Case{1, 1, false, true}}) {
        SCOPED_TRACE(c.speed);
        DataCtrl data;
        ASSERT_EQ(data.LoadCard(nullptr, testsupport::CardRoot("rec_multi"), {}, 0), 1);
        data.m_playSpeed = c.speed;
        data.m_audioOn = c.audioOn;
        const Played played = PlayThrough(data, *m_set, 16, 1, 29, 22);
        size_t frames = 0;
        for (const auto& frame : played.video[2]) {
            ASSERT_GT(frame.size(), 5u);
            EXPECT_EQ((frame[4] & 0x1F) == 7, c.keyFramesOnly || (frame[4] & 0x1F) == 7);
            frames += (frame[4] & 0x1F) == 7 ? 1 : 0;
        }
        EXPECT_EQ(frames, 36u); // 9 recordings x 4 key frames
        EXPECT_EQ(played.video[2].size(), c.keyFramesOnly ? 36u : 360u);
        EXPECT_EQ(!played.audio.empty(), c.audio);
    }
}

TEST_F(FrameReader, OnlyEnabledChannelsAreRead) {
    DataCtrl data;
    ASSERT_EQ(data.LoadCard(nullptr, testsupport::CardRoot("rec_multi"), {}, 0), 1);
    data.m_channelEnabled = {0, 0, 1, 0};
    const Played played = PlayThrough(data, *m_set, 16, 1, 29, 22);
    EXPECT_EQ(played.video[2].size(), 360u);
    EXPECT_TRUE(played.video[0].empty() && played.video[1].empty() && played.video[3].empty());
    // The disabled channels kept in step: they sit in the last recording as channel 2 does.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(m_set->cursor.fileIndex[c], 8);
    }
}

struct SeekCase {
    const char* what;
    int second, minute, year, month0, day, hour;
    int result;
    int wantMonth0, wantDay, wantHour, wantMinute, wantSecond; // of the frames delivered
};

TEST_F(FrameReader, SeeksLandOnTheNextRecording) {
    const SeekCase cases[] = {
        {"inside a recording", 7, 1, 16, 1, 29, 22, 0, 1, 29, 22, 1, 7},
        {"before the first key frame of a minute", 0, 1, 16, 1, 29, 22, 0, 1, 29, 22, 1, 5},
        {"into the gap after a recording", 30, 0, 16, 1, 29, 22, 0, 1, 29, 22, 1, 5},
        {"a minute without recordings", 10, 40, 16, 1, 29, 22, 0, 1, 29, 23, 0, 5},
        {"across the month's end", 50, 59, 16, 1, 29, 23, 0, 2, 1, 0, 0, 5},
        {"ten seconds back from 00:00:05 of 1 March", -5, 0, 16, 2, 1, 0, 0, 2, 1, 0, 0, 5},
        {"an hour before the card", 0, 0, 16, 0, 1, 0, 0, 1, 29, 22, 0, 5},
        {"after the last recording", 30, 2, 16, 2, 1, 0, -1, 0, 0, 0, 0, 0},
        {"after the last hour", 0, 0, 16, 2, 1, 1, -1, 0, 0, 0, 0, 0},
        {"a year the calendar does not hold", 0, 0, 50, 0, 1, 0, -1, 0, 0, 0, 0, 0},
        {"back before 2000", -5, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0},
    };
    DataCtrl data;
    ASSERT_EQ(data.LoadCard(nullptr, testsupport::CardRoot("rec_multi"), {}, 0), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(data.SeekAndRead(c.second, c.minute, *m_set, c.year, c.month0, c.day, c.hour), c.result);
        if (c.result != 0) {
            continue;
        }
        EXPECT_EQ(m_set->second, MakeTime(16, c.wantMonth0, c.wantDay, c.wantHour, c.wantMinute, c.wantSecond));
        EXPECT_EQ(m_set->millisecond, 0);
        EXPECT_EQ((std::array{m_set->month, m_set->day, m_set->hour, m_set->minute, m_set->sec}),
                  (std::array<uint8_t, 5>{static_cast<uint8_t>(c.wantMonth0), static_cast<uint8_t>(c.wantDay),
                                          static_cast<uint8_t>(c.wantHour), static_cast<uint8_t>(c.wantMinute),
                                          static_cast<uint8_t>(c.wantSecond)}));
        for (int ch = 0; ch < 4; ++ch) {
            ASSERT_GT(m_set->size[ch], 4);
            EXPECT_EQ(m_set->data[ch][4] & 0x1F, 7); // a key frame, led by its sequence parameter set
        }
    }
}

TEST_F(FrameReader, SeekPastChosenMinutesSkipsHoursWithoutRecordings) {
    // Only the first two minutes of the first hour are chosen: the two later hour folders are indexed
    // hours without recordings.
    DataCtrl data;
    const int keys[] = {MinuteKeyOf(16, 1, 29, 22, 0), MinuteKeyOf(16, 1, 29, 22, 1)};
    ASSERT_EQ(data.LoadCard(keys, testsupport::CardRoot("rec_multi"), {}, 2), 1);
    ASSERT_EQ(data.m_hourCount, 3);
    EXPECT_EQ(data.m_hours[1].data->firstMinute, 60);
    EXPECT_EQ(data.SeekAndRead(30, 1, *m_set, 16, 1, 29, 22), -1);
    EXPECT_EQ(data.SeekAndRead(0, 0, *m_set, 16, 1, 29, 23), -1);
    ASSERT_EQ(data.SeekAndRead(30, 0, *m_set, 16, 1, 29, 22), 0);
    EXPECT_EQ(m_set->minute, 1);
}

TEST_F(FrameReader, FramesPastTheMinuteShowTheNextMinute) {
    // A recording from 2016-12-31 23:59:58, four seconds long: its last two seconds lie in 2017, in an
    // hour the card does not hold (so no GPS fix can be looked up there).
    DataCtrl data;
    ASSERT_EQ(data.LoadCard(nullptr, testsupport::CardRoot("rec_carry"), {}, 0), 1);
    ASSERT_EQ(data.SeekAndRead(58, 59, *m_set, 16, 11, 31, 23), 0);
    std::vector<std::array<int, 6>> seconds;
    std::vector<int64_t> times;
    do {
        if (m_set->newSecond) {
            seconds.push_back({m_set->year, m_set->month, m_set->day, m_set->hour, m_set->minute, m_set->sec});
            times.push_back(m_set->second);
            EXPECT_EQ(m_set->hasGps, 0);
        }
    } while (data.ReadNextFrames(*m_set) == 0);
    EXPECT_EQ(seconds, (std::vector<std::array<int, 6>>{
                           {16, 11, 31, 23, 59, 58}, {16, 11, 31, 23, 59, 59}, {17, 0, 1, 0, 0, 0}, {17, 0, 1, 0, 0, 1}}));
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(times[2], MakeTime(17, 0, 1, 0, 0, 0));
    EXPECT_EQ(data.m_timelineEnd, 59 * 60 + 62);
}

// A recording that runs past its minute: a frame at 61,000 ms shows 12:01:01, its true time, and
// with it the GPS fix of 12:01:01 (not "next minute, second 0", which would repeat second 0 and its
// fix); the time of the set is the frame's own.
TEST_F(FrameReader, FramesPastTheMinuteKeepTheirSecondAndItsFix) {
    testsupport::ScratchDir scratch("frames_past_the_minute");
    std::vector<testsupport::AviChunk> chunks;
    std::string log;
    for (int s = 58; s < 62; ++s) {
        chunks.push_back({"00db", testsupport::KeyFramePayload(40, static_cast<uint8_t>(s)), true, s * 1000});
        chunks.push_back({"00db", testsupport::FramePayload(20, 2), false, s * 1000 + 500});
        char time[16];
        std::snprintf(time, sizeof time, "1603151%d%02d%02d", 2, s / 60, s % 60);
        log += testsupport::LogRecord(std::string("G,") + time + ",0,A,37" + std::to_string(s) + ".0000,N,12658.1234,E," +
                                      std::to_string(s));
    }
    const std::string path = scratch.File("20160315_120058_DNF.avi");
    testsupport::WriteFile(path, testsupport::BuildAvi(chunks).bytes);
    std::ofstream(scratch.File("log.txt"), std::ios::binary) << log;

    DataCtrl data;
    ASSERT_EQ(data.LoadAroundFile(path, {}), 1);
    HourData& hour = *data.m_hours[0].data;
    DataCtrl::LoadHourLog(data, data.m_folder + "/log.txt", hour, 0, data.m_events);
    ASSERT_EQ(data.SeekAndRead(58, 0, *m_set, 16, 2, 15, 12), 0);
    std::vector<std::array<int, 2>> shown;
    do {
        if (m_set->newSecond) {
            shown.push_back({m_set->minute, m_set->sec});
            const int slot = m_set->minute * 60 + m_set->sec;
            EXPECT_EQ(m_set->hasGps, 1);
            EXPECT_EQ(m_set->gps, hour.gps[static_cast<size_t>(slot)].get());
            EXPECT_EQ(m_set->second, MakeTime(16, 2, 15, 12, m_set->minute, m_set->sec));
        }
    } while (data.ReadNextFrames(*m_set) == 0);
    EXPECT_EQ(shown, (std::vector<std::array<int, 2>>{{0, 58}, {0, 59}, {1, 0}, {1, 1}}));

    // A seek is a new second even to the second the set holds already (a paused seek on the graph
    // re-reads where it went), with its calendar fields and its fix.
    for (int repeat = 0; repeat < 2; ++repeat) {
        SCOPED_TRACE(repeat);
        ASSERT_EQ(data.SeekAndRead(59, 0, *m_set, 16, 2, 15, 12), 0);
        EXPECT_EQ(m_set->newSecond, 1);
        EXPECT_EQ(m_set->sec, 59);
        EXPECT_EQ(m_set->hasGps, 1);
        EXPECT_EQ(m_set->gps, hour.gps[59].get());
    }
}

// Frames whose key frame is not in the file (before the first key frame, or after one whose data
// lies past the end) and entries whose data lies past the end are never delivered: every set read
// carries a frame, and playback starts on a key frame after a crossing into the next recording.
TEST_F(FrameReader, OnlyFramesWithTheirDataAndKeyFrameAreDelivered) {
    testsupport::ScratchDir scratch("frames_with_key");
    using testsupport::AviChunk;
    const std::vector<AviChunk> first = {
        {"00db", testsupport::KeyFramePayload(40, 1), true, 5000},
        {"00db", testsupport::FramePayload(20, 2), false, 5500},
    };
    const std::vector<AviChunk> second = {
        {"00db", testsupport::FramePayload(20, 3), false, 6000}, // its key frame was never written
        {"00db", testsupport::KeyFramePayload(40, 4), true, 7000},
        {"00db", testsupport::FramePayload(20, 5), false, 7500}, // data moved past the end below
    };
    testsupport::WriteFile(scratch.File("20160315_120005_DNF.avi"), testsupport::BuildAvi(first).bytes);
    auto bytes = testsupport::BuildAvi(second).bytes;
    const size_t lastEntry = bytes.size() - 16;
    const auto pastEnd = static_cast<uint32_t>(bytes.size());
    for (int k = 0; k < 4; ++k) {
        bytes[lastEntry + 8 + k] = static_cast<uint8_t>(pastEnd >> (8 * k));
    }
    testsupport::WriteFile(scratch.File("20160315_120006_DNF.avi"), bytes);

    // A card of one hour holding both recordings.
    const fs::path hourFolder = scratch.Path() / "vorlanth/16/03/15/12";
    fs::create_directories(hourFolder);
    fs::rename(scratch.File("20160315_120005_DNF.avi"), hourFolder / "20160315_120005_DNF.avi");
    fs::rename(scratch.File("20160315_120006_DNF.avi"), hourFolder / "20160315_120006_DNF.avi");
    DataCtrl data;
    ASSERT_EQ(data.LoadCard(nullptr, scratch.Path().string() + "/", {}, 0), 1);
    data.m_channelEnabled = {1, 0, 0, 0};
    ASSERT_EQ(data.SeekAndRead(5, 0, *m_set, 16, 2, 15, 12), 0);
    std::vector<std::pair<int, int>> delivered; // (fill byte, size)
    do {
        ASSERT_GT(m_set->size[0], 5);
        delivered.emplace_back(m_set->data[0][6], m_set->size[0]);
    } while (data.ReadNextFrames(*m_set) == 0);
    EXPECT_EQ(delivered, (std::vector<std::pair<int, int>>{{1, 40}, {2, 20}, {4, 40}}));
}

TEST_F(FrameReader, DamagedFilesPlayWhatTheyHold) {
    DataCtrl data;
    ASSERT_EQ(data.LoadCard(nullptr, testsupport::CardRoot("rec_damaged"), {}, 0), 1);
    const Played played = PlayThrough(data, *m_set, 16, 2, 15, 12);
    // F: entries of size 0 are left out; B (cut short inside its last chunk) and L (cut off before
    // idx1) were scanned: everything but the last whole chunk of each file.
    const CardChunks written = ChunksOf("rec_damaged", true, {0, 2, 1, 0});
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(played.video[c].size(), written.video[c].size());
        EXPECT_TRUE(played.video[c] == written.video[c]);
    }
    EXPECT_LT(written.video[0].size(), 80u); // some F entries were written with size 0
}

TEST_F(FrameReader, AudioPlaysFromARecordingThatStartsOnTheMinute) {
    // The first key frame lies at 0 ms of the minute, so the audio after it carries time 0; audio
    // written before the first key frame has no time and is not played.
    const testsupport::ScratchDir scratch("on_the_minute");
    const fs::path folder = scratch.Path();
    using testsupport::AviChunk;
    const std::vector<AviChunk> onTheMinute = {
        {"00db", testsupport::KeyFramePayload(100, 1), true, 0},
        {"01wb", std::vector<uint8_t>(640, 5), false, 0},
        {"00db", testsupport::FramePayload(200, 2), false, 500},
        {"00db", testsupport::KeyFramePayload(100, 3), true, 1000},
        {"01wb", std::vector<uint8_t>(320, 6), false, 1000},
    };
    std::vector<AviChunk> audioFirst = {AviChunk{"01wb", std::vector<uint8_t>(64, 7), false, 0}};
    audioFirst.insert(audioFirst.end(), onTheMinute.begin(), onTheMinute.end());
    for (const auto& [chunks, expected] : {std::pair{onTheMinute, std::vector<int>{640, 0, 320}},
                                          std::pair{audioFirst, std::vector<int>{0, 0, 0}}}) {
        const std::string path = (folder / "20160315_120000_DNF.avi").string();
        testsupport::WriteFile(path, testsupport::BuildAvi(chunks).bytes);
        DataCtrl data;
        ASSERT_EQ(data.LoadAroundFile(path, {}), 1);
        data.m_audioOn = 1;
        ASSERT_EQ(data.SeekAndRead(0, 0, *m_set, 16, 2, 15, 12), 0);
        std::vector<int> audio{m_set->audioSize};
        while (data.ReadNextFrames(*m_set) == 0) {
            audio.push_back(m_set->audioSize);
        }
        EXPECT_EQ(audio, expected);
    }
}

TEST_F(FrameReader, OversizedBlocksAreNeverCopiedPastTheirSlots) {
    const testsupport::ScratchDir scratch("oversized");
    const fs::path folder = scratch.Path();
    using testsupport::AviChunk;
    std::vector<AviChunk> chunks = {
        {"00db", testsupport::KeyFramePayload(100, 1), true, 5000},
        {"01wb", std::vector<uint8_t>(70 * 1024, 5), false, 5000}, // larger than the audio slot
        {"00db", testsupport::FramePayload(FrameSet::kFrameSlotBytes + 2, 2), false, 5100},
        {"00db", testsupport::FramePayload(300, 3), false, 5200},
        {"00db", testsupport::KeyFramePayload(100, 4), true, 6000},
        {"01wb", std::vector<uint8_t>(800, 6), false, 6000},
        {"00db", testsupport::FramePayload(300, 7), false, 6100},
    };
    const std::string path = (folder / "20160315_120005_DNF.avi").string();
    testsupport::WriteFile(path, testsupport::BuildAvi(chunks).bytes);
    DataCtrl data;
    ASSERT_EQ(data.LoadAroundFile(path, {}), 1);
    data.m_audioOn = 1;
    ASSERT_EQ(data.SeekAndRead(5, 0, *m_set, 16, 2, 15, 12), 0);
    EXPECT_EQ(m_set->size[0], 100);
    EXPECT_EQ(m_set->audioSize, 0);
    std::vector<int> sizes;
    std::vector<int> audio;
    while (data.ReadNextFrames(*m_set) == 0) {
        sizes.push_back(m_set->size[0]);
        audio.push_back(m_set->audioSize);
    }
    // The frame larger than its slot is not even indexed: no set waits for it.
    EXPECT_EQ(sizes, (std::vector<int>{300, 100, 300}));
    EXPECT_EQ(audio, (std::vector<int>{0, 800, 0}));
    EXPECT_EQ(m_set->data[0][5], 7);
}

// One audio block as a set delivers it.
struct HeardAudio {
    int timeMs; // of the set, from the minute start
    int bytes;
    int fill;       // which second's audio it is: every byte of a block holds its second
    int frameBytes; // of the picture delivered with it, 0 for none
    int sec;        // the second the set shows
    bool operator==(const HeardAudio&) const = default;
    friend void PrintTo(const HeardAudio& h, std::ostream* os) {
        *os << '{' << h.timeMs << " ms, " << h.bytes << " bytes of second " << h.fill << ", frame "
            << h.frameBytes << ", shows " << h.sec << '}';
    }
};

// A damaged recording whose key frames of seconds 21, 22 and 23 are each larger than the frame slot:
// those seconds have no picture (their groups are not indexed), yet each second's audio block is
// played in that second, not bunched with the next picture, and pictures go on from second 24's key
// frame. A seek into the damaged stretch plays the audio from the second it went to.
TEST_F(FrameReader, AudioOfSecondsWithoutAPictureComesInItsOwnSecond) {
    constexpr int kAudioBytes = 32'000; // one second of the recorder's audio
    const testsupport::ScratchDir scratch("audio_without_picture");
    using testsupport::AviChunk;
    std::vector<AviChunk> chunks;
    for (int s = 20; s <= 25; ++s) {
        const bool oversized = s >= 21 && s <= 23;
        const size_t keyBytes = oversized ? FrameSet::kFrameSlotBytes + 1000 : 400;
        chunks.push_back(
            {"00db", testsupport::KeyFramePayload(keyBytes, static_cast<uint8_t>(s)), true, s * 1000});
        chunks.push_back(
            {"01wb", std::vector<uint8_t>(kAudioBytes, static_cast<uint8_t>(s)), false, s * 1000});
        for (int p = 1; p < 30; ++p) {
            chunks.push_back({"00db", testsupport::FramePayload(100, 1), false, s * 1000 + p * 33});
        }
    }
    const std::string path = (scratch.Path() / "20160315_120020_DNF.avi").string();
    testsupport::WriteFile(path, testsupport::BuildAvi(chunks).bytes);

    struct Case {
        int seekSecond;
        std::vector<HeardAudio> heard;
        std::vector<int> keyFrameTimesMs;
        int pictures;
    };
    const Case cases[] = {
        {20,
         {{20000, kAudioBytes, 20, 400, 20},
          {21000, kAudioBytes, 21, 0, 21},
          {22000, kAudioBytes, 22, 0, 22},
          {23000, kAudioBytes, 23, 0, 23},
          {24000, kAudioBytes, 24, 400, 24},
          {25000, kAudioBytes, 25, 400, 25}},
         {20000, 24000, 25000},
         90},
        // The seek lands on the audio of second 22 alone: second 24's key frame is not shown early
        // beside it, and so not twice.
        {22,
         {{22000, kAudioBytes, 22, 0, 22},
          {23000, kAudioBytes, 23, 0, 23},
          {24000, kAudioBytes, 24, 400, 24},
          {25000, kAudioBytes, 25, 400, 25}},
         {24000, 25000},
         60},
    };
    const int64_t minuteStart = MakeTime(16, 2, 15, 12, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seekSecond);
        DataCtrl data;
        ASSERT_EQ(data.LoadAroundFile(path, {}), 1);
        data.m_audioOn = 1;
        ASSERT_EQ(data.SeekAndRead(c.seekSecond, 0, *m_set, 16, 2, 15, 12), 0);
        std::vector<HeardAudio> heard;
        std::vector<int> keyFrameTimesMs;
        int pictures = 0;
        int lastMs = -1;
        do {
            const int timeMs = static_cast<int>((m_set->second - minuteStart) * 1000 + m_set->millisecond);
            EXPECT_GT(timeMs, lastMs);
            lastMs = timeMs;
            if (m_set->audioSize > 0) {
                const uint8_t fill = m_set->audio[0];
                EXPECT_TRUE(std::all_of(m_set->audio, m_set->audio + m_set->audioSize,
                                        [fill](uint8_t b) { return b == fill; }))
                    << "audio of several seconds in the set at " << timeMs << " ms";
                heard.push_back({timeMs, m_set->audioSize, fill, m_set->size[0], m_set->sec});
            }
            if (m_set->size[0] > 4 && (m_set->data[0][4] & 0x1F) == 7) {
                keyFrameTimesMs.push_back(timeMs);
            }
            pictures += m_set->size[0] > 0 ? 1 : 0;
        } while (data.ReadNextFrames(*m_set) == 0);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(keyFrameTimesMs, c.keyFrameTimesMs);
        EXPECT_EQ(pictures, c.pictures); // every frame of the undamaged seconds, none of the damaged ones
    }
}

// One audio block of a card as a set delivers it.
struct HeardBlock {
    int setMs;  // time of the set from the minute start
    int second; // whose audio it is
    bool withPicture;
    bool operator==(const HeardBlock&) const = default;
    friend void PrintTo(const HeardBlock& h, std::ostream* os) {
        *os << '{' << h.setMs << " ms: audio of " << h.second << (h.withPicture ? ", picture" : "") << '}';
    }
};

// Card rec_late: channel 0's recording holds seconds 20-23 with their audio, channel 1's starts two
// seconds later (22-25) as a recording of its own, and only channel 1 is shown. Seconds 20 and 21,
// which only channel 0's recording has, are skipped with their sound, wherever the seek went: no set
// of their audio alone and none of it bunched with the first picture. Every picture of channel 1
// comes once, in order, at its own time, with channel 0's audio of its own second.
TEST_F(FrameReader, SecondsBeforeTheShownChannelStartsAreSkippedWithTheirSound) {
    const std::string card = "rec_late";
    const json manifest = testsupport::Manifest(card);
    std::map<int, std::vector<uint8_t>> audioBySecond; // channel 0's blocks, by their second
    for (const auto& f : manifest["files"]) {
        const auto bytes = testsupport::FileBytes(testsupport::CardRoot(card) + f["path"].get<std::string>());
        for (const auto& ch : f["chunks"]) {
            if (ch["id"] == "01wb" && f["channel"] == 0) {
                const auto at = bytes.begin() + static_cast<long>(ch["offset"].get<uint64_t>() + 8);
                audioBySecond[ch["timeMs"].get<int>() / 1000].assign(at, at + ch["size"].get<long>());
            }
        }
    }
    ASSERT_EQ(audioBySecond.size(), 4u);
    const CardChunks recorded = ChunksOf(card);
    ASSERT_EQ(recorded.video[1].size(), 40u); // seconds 22-25 at 10 pictures a second

    struct Case {
        int seekSecond;
        std::vector<HeardBlock> heard;
    };
    const Case cases[] = {
        {20, {{22000, 22, true}, {23000, 23, true}}},
        {21, {{22000, 22, true}, {23000, 23, true}}},
        {22, {{22000, 22, true}, {23000, 23, true}}},
    };
    const int64_t minuteStart = MakeTime(16, 2, 15, 12, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seekSecond);
        DataCtrl data;
        ASSERT_EQ(data.LoadCard(nullptr, testsupport::CardRoot(card), {}, 0), 1);
        data.m_audioOn = 1;
        data.m_channelEnabled = {0, 1, 0, 0};
        ASSERT_EQ(data.SeekAndRead(c.seekSecond, 0, *m_set, 16, 2, 15, 12), 0);
        std::vector<HeardBlock> heard;
        std::vector<std::vector<uint8_t>> pictures;
        int lastMs = -1;
        do {
            const int setMs = static_cast<int>((m_set->second - minuteStart) * 1000 + m_set->millisecond);
            EXPECT_GT(setMs, lastMs);
            lastMs = setMs;
            EXPECT_EQ(m_set->size[0], 0);
            if (m_set->newSecond) {
                EXPECT_EQ(m_set->sec, setMs / 1000) << "the second shown is the set's own";
            }
            if (m_set->size[1] > 0) {
                pictures.emplace_back(m_set->data[1], m_set->data[1] + m_set->size[1]);
            }
            if (m_set->audioSize > 0) {
                const std::vector<uint8_t> audio(m_set->audio, m_set->audio + m_set->audioSize);
                int second = -1;
                for (const auto& [s, block] : audioBySecond) {
                    second = block == audio ? s : second;
                }
                heard.push_back({setMs, second, m_set->size[1] > 0});
            }
        } while (data.ReadNextFrames(*m_set) == 0);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(pictures.size(), recorded.video[1].size());
        EXPECT_TRUE(pictures == recorded.video[1]) << "every picture once, in recorded order";
    }
}

} // namespace
