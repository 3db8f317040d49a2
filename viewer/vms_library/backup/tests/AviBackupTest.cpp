// Backups of a generated recording (real H.264 and audio from two cameras) through the backup manager,
// checked byte by byte against what was fed, by ffprobe and ffmpeg, and in their SAMI files.
#include "BackupTestSupport.h"
#include "viewer/vms_library/backup/CAvimaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace backuptest;

namespace {

constexpr int64_t kStart = 1458043200; // 2016-03-15 12:00:00 UTC
constexpr int kSeconds = 7;
const std::string kCard = std::string(OSTRAKEL_BINARY_DIR) + "/testcards/backup_source/vorlanth/16/03/15/12/";

struct Packet {
    int channel;
    int64_t time;
    int ms;
    bool audio;
    bool key;
    const Bytes* data;
};

// The two cameras' chunks in time order, audio as the host sends it: 16,000 bytes a second in packets
// of at most 960 bytes, right after each key frame.
class RecordingFeed {
public:
    RecordingFeed() {
        for (int channel = 0; channel < 2; ++channel) {
            m_chunks[channel] = ReadRecorderChunks(kCard + "20160315_120000_DN" + "FB"[channel] + ".avi");
        }
        for (int channel = 0; channel < 2; ++channel) {
            for (const RecorderChunk& c : m_chunks[channel]) {
                if (c.id == "00db") {
                    m_packets.push_back(
                        {channel, kStart + c.timeMs / 1000, c.timeMs % 1000, false, c.key, &c.data});
                    continue;
                }
                for (size_t at = 0; at < 16000; at += 960) {
                    m_audio.emplace_back(c.data.begin() + static_cast<long>(at),
                                         c.data.begin() +
                                             static_cast<long>(std::min<size_t>(at + 960, 16000)));
                }
            }
        }
        size_t audio = 0;
        std::vector<Packet> ordered;
        std::stable_sort(m_packets.begin(), m_packets.end(), [](const Packet& a, const Packet& b) {
            return a.time != b.time ? a.time < b.time : a.ms < b.ms;
        });
        for (const Packet& p : m_packets) {
            ordered.push_back(p);
            if (p.key) {
                for (int i = 0; i < 17; ++i) {
                    const Bytes& piece = m_audio[audio++ % m_audio.size()];
                    ordered.push_back({p.channel, p.time, p.ms, true, false, &piece});
                }
            }
        }
        m_packets = std::move(ordered);
    }
    const std::vector<Packet>& Packets() const { return m_packets; }
    std::vector<Bytes> VideoOf(int channel, int64_t beforeTime) const {
        std::vector<Bytes> out;
        for (const Packet& p : m_packets) {
            if (p.channel == channel && !p.audio && p.time < beforeTime) {
                out.push_back(*p.data);
            }
        }
        return out;
    }

private:
    std::vector<RecorderChunk> m_chunks[2];
    std::vector<Bytes> m_audio;
    std::vector<Packet> m_packets;
};

void Feed(CAvimaker& backup, const std::vector<Packet>& packets) {
    for (const Packet& p : packets) {
        backup.AddData(p.channel, p.time, p.ms, p.data->data(), static_cast<int>(p.data->size()),
                       p.audio ? 1 : 0, p.key ? 1 : 0);
    }
    for (int channel = 0; channel < 2; ++channel) {
        WaitDrained(backup.Writer(channel));
    }
}

class AviBackupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_feed = new RecordingFeed; }
    static void TearDownTestSuite() {
        delete s_feed;
        s_feed = nullptr;
    }
    static RecordingFeed* s_feed;
};
RecordingFeed* AviBackupTest::s_feed = nullptr;

TEST_F(AviBackupTest, WritesEachChannelAsAviAndSamiThatFfmpegReads) {
    const std::string dir = FreshDir("recording");
    PostLog posts;
    {
        CAvimaker backup;
        ASSERT_EQ(backup.StartBackup(posts.Sink(), kStart, kStart + kSeconds, dir, 0, 0), 0);
        Feed(backup, s_feed->Packets());
        backup.CloseOutputFile();
    }
    EXPECT_EQ(posts.Count(WM_AVIBACKUP_WRITEFAIL), 0);

    // The last second is still being collected when the backup stops, so six of seven are written.
    constexpr int kWritten = kSeconds - 1;
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const std::string base = dir + "/[CH0" + std::to_string(channel + 1) + "]12_00_00.";
        const Bytes file = ReadFile(base + "avi");

        // Every fed frame of the written seconds is in the file, unchanged and in order.
        EXPECT_EQ(VideoPayloads(file), s_feed->VideoOf(channel, kStart + kWritten));

        // Header at its fixed offsets, index with absolute offsets.
        EXPECT_EQ(U32At(file, 4), file.size() - 8);
        EXPECT_EQ(U32At(file, 16), 294u);           // hdrl list up to the end of the stream lists
        EXPECT_EQ(U32At(file, 32), 33333u);         // microseconds per frame
        EXPECT_EQ(U32At(file, 44), 0x110u);         // interleaved, has index
        EXPECT_EQ(U32At(file, 48), 30u * kWritten); // video chunks, empty ones included
        EXPECT_EQ(U32At(file, 56), 2u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[112]), 4), "H264");
        EXPECT_EQ(U32At(file, 128), 1000000u);
        EXPECT_EQ(U32At(file, 132), 30000000u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[314]), 4), "JUNK");
        EXPECT_EQ(U32At(file, 318), 1714u);
        EXPECT_EQ(U32At(file, 212 + 40), 2u);     // audio scale
        EXPECT_EQ(U32At(file, 212 + 44), 16000u); // audio rate
        const std::vector<IndexEntry> index = ReadBackupIndex(file);
        ASSERT_FALSE(index.empty());
        EXPECT_EQ(index.front().offset, 2048u);
        int audioChunks = 0;
        for (const IndexEntry& e : index) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[e.offset]), 4), e.id);
            EXPECT_EQ(U32At(file, e.offset + 4), e.size);
            const bool sps = e.size > 4 && file[e.offset + 12] == 0x67;
            EXPECT_EQ(e.flags, e.id == "00db" && sps ? 0x10u : 0u);
            if (e.id == "01wb") {
                ++audioChunks;
                EXPECT_EQ(e.size, 48000u);
            }
        }
        EXPECT_EQ(audioChunks, kWritten / 3);
        EXPECT_EQ(U32At(file, 212 + 52), 48000u * audioChunks / 2); // audio length in samples

        const auto video =
            ProbeStream(base + "avi", "v:0", "stream=codec_name,width,height,r_frame_rate,nb_frames");
        EXPECT_EQ(video.at("codec_name"), "h264");
        EXPECT_EQ(video.at("width"), "352");
        EXPECT_EQ(video.at("height"), "240");
        EXPECT_EQ(video.at("r_frame_rate"), "30/1");
        EXPECT_EQ(video.at("nb_frames"), std::to_string(30 * kWritten));
        const auto audio = ProbeStream(base + "avi", "a:0", "stream=codec_name,sample_rate,channels");
        EXPECT_EQ(audio.at("codec_name"), "pcm_s16le");
        EXPECT_EQ(audio.at("sample_rate"), "8000");
        EXPECT_EQ(audio.at("channels"), "1");
        const std::string keys =
            RunCommand("ffprobe -v error -select_streams v -show_entries packet=flags,pts_time "
                       "-of csv=p=0 " +
                       Quote(base + "avi") + " | grep -c K");
        EXPECT_EQ(std::stoi(keys), kWritten);
        EXPECT_NEAR(std::stod(ProbeStream(base + "avi", "v:0", "format=duration").at("duration")), kWritten,
                    0.05);

        std::string errors;
        EXPECT_EQ(DecodeFrames(base + "avi", &errors), 30 * kWritten);
        EXPECT_EQ(errors, "");

        // The subtitles: the first picture's time, then one line a second with the frames and audio of
        // the second before.
        const std::string srt =
            RunCommand("ffmpeg -nostdin -v error -i " + Quote(base + "smi") + " -f srt -");
        EXPECT_NE(srt.find("00:00:00,000 --> "), std::string::npos) << srt;
        EXPECT_NE(srt.find("2016/03/15 12:00:00"), std::string::npos) << srt;
        EXPECT_NE(srt.find("2016/03/15 12:00:05"), std::string::npos) << srt;
        EXPECT_NE(srt.find("00:00:05,000 --> "), std::string::npos) << srt;
        EXPECT_NE(srt.find("30FPS Audio[Y]"), std::string::npos) << srt;
        const Bytes sami = ReadFile(base + "smi");
        const std::string text(sami.begin(), sami.end());
        EXPECT_EQ(text.rfind("<SAMI>\r\n<HEAD>\r\n<TITLE> " + base + " </TITLE>\r\n", 0), 0u);
        EXPECT_NE(text.find("<SYNC Start=0000><P>2016/03/15 12:00:00\r\n"), std::string::npos);
        EXPECT_NE(
            text.find("<SYNC Start=1000><P>2016/03/15 12:00:01<font color=#6699FF>  30FPS  Audio[Y]\r\n"),
            std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 18), "</BODY>\r\n</SAMI>\r\n");
    }
}

TEST_F(AviBackupTest, DataCallSkipsPacketsBeforeTheFirstKeyFrameAndReportsProgress) {
    const std::string dir = FreshDir("datacall");
    PostLog posts;
    CAvimaker backup;
    EXPECT_EQ(SetLocalAviBackupData(nullptr, 0, kStart, 0, nullptr, 0, 0, 0), -1);
    ASSERT_EQ(backup.StartBackup(posts.Sink(), kStart, kStart + 100, dir, 0, 0), 0);
    std::vector<Packet> packets;
    for (const Packet& p : s_feed->Packets()) {
        if (p.channel == 0 && p.time < kStart + 3) {
            packets.push_back(p);
        }
    }
    // Audio and P frames before the first key frame are dropped; so is a key frame with time 0.
    const Packet& firstP = packets[1].audio ? packets[20] : packets[1];
    ASSERT_FALSE(firstP.key);
    EXPECT_EQ(SetLocalAviBackupData(&backup, 0, kStart, 0, firstP.data->data(),
                                    static_cast<int>(firstP.data->size()), 0, 0),
              0);
    EXPECT_EQ(SetLocalAviBackupData(&backup, 0, kStart, 0, packets[2].data->data(), 960, 1, 0), 0);
    EXPECT_EQ(SetLocalAviBackupData(&backup, 0, 0, 0, packets[0].data->data(),
                                    static_cast<int>(packets[0].data->size()), 0, 1),
              0);
    EXPECT_FALSE(backup.Writer(0).IsOpen());

    for (const Packet& p : packets) {
        SetLocalAviBackupData(&backup, p.channel, p.time, p.ms, p.data->data(),
                              static_cast<int>(p.data->size()), p.audio ? 1 : 0, p.key ? 1 : 0);
    }
    WaitDrained(backup.Writer(0));
    const std::string avi = backup.Writer(0).AviPath();
    backup.CloseOutputFile();
    EXPECT_EQ(VideoPayloads(ReadFile(avi)), s_feed->VideoOf(0, kStart + 2));
    // Progress: whole percents of the 100-second range, posted once each.
    const auto all = posts.Posts();
    std::vector<intptr_t> percents;
    for (const auto& [message, wParam, lParam] : all) {
        if (message == WM_AVIBACKUP_PROGRESS) {
            EXPECT_EQ(wParam, 1u);
            percents.push_back(lParam);
        }
    }
    EXPECT_EQ(percents, (std::vector<intptr_t>{1, 2}));
}

TEST_F(AviBackupTest, DataCallLetsChannelZerosWriterRunWhileItPauses) {
    // The call holds channel 0's writer-loop lock while it queues; were the lock also held through the
    // pause, back-to-back calls would keep that writer out until its queue overflowed. Asked from
    // another thread while the call is in its pause, the lock is free. Channel 0 has no writer
    // thread here, so nothing else can hold the lock at that moment.
    const std::string dir = FreshDir("pause");
    CAvimaker backup;
    ASSERT_EQ(backup.StartBackup(nullptr, kStart, kStart + 100, dir, 0, 0), 0);
    int pauses = 0;
    bool freeDuringPause = false;
    backup.SetDataPause([&] {
        ++pauses;
        std::thread probe([&] {
            if (backup.Writer(0).WriterLoopLock().try_lock()) {
                freeDuringPause = true;
                backup.Writer(0).WriterLoopLock().unlock();
            }
        });
        probe.join();
    });
    const Bytes packet(1000, 0x00);
    EXPECT_EQ(SetLocalAviBackupData(&backup, 3, kStart, 0, packet.data(), static_cast<int>(packet.size()), 0, 0),
              0);
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(freeDuringPause);
}

TEST_F(AviBackupTest, DataCallNeverWaitsForAWholeGapToBeFilled) {
    // A key frame 300 seconds after the first makes channel 0's writer fill 299 empty seconds. The
    // writer is held in the middle of that fill (between two of its steps); the host's data call for
    // channel 0 needs the writer-loop lock and must get it then, not after the whole fill.
    const std::string dir = FreshDir("fillstep");
    CAvimaker backup;
    ASSERT_EQ(backup.StartBackup(nullptr, kStart, kStart + 600, dir, 0, 0), 0);
    backup.SetDataPause([] {});
    CAVIFile& writer = backup.Writer(0);
    std::mutex lock;
    std::condition_variable changed;
    bool heldMidFill = false;
    bool answered = false;
    int64_t leftWhenAnswered = -1;
    writer.SetStepObserver([&] {
        std::unique_lock hold(lock);
        // Held once, after the fill has written at least one of its seconds and before its last.
        const int64_t left = writer.SecondsToFill();
        if (heldMidFill || left == 0 || left == 299) {
            return;
        }
        heldMidFill = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(60), [&] { return answered; });
    });
    std::vector<Packet> keys;
    for (const Packet& p : s_feed->Packets()) {
        if (p.channel == 0 && p.key) {
            keys.push_back(p);
        }
    }
    ASSERT_GE(keys.size(), 2u);
    const Bytes& first = *keys[0].data;
    const Bytes& later = *keys[1].data;
    SetLocalAviBackupData(&backup, 0, kStart, 0, first.data(), static_cast<int>(first.size()), 0, 1);
    SetLocalAviBackupData(&backup, 0, kStart + 300, 0, later.data(), static_cast<int>(later.size()), 0, 1);
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return heldMidFill; }));
    }
    std::thread host([&] {
        const Bytes audio(960, 0x11);
        SetLocalAviBackupData(&backup, 0, kStart + 300, 10, audio.data(), static_cast<int>(audio.size()), 1, 0);
        std::lock_guard hold(lock);
        leftWhenAnswered = writer.SecondsToFill();
        answered = true;
        changed.notify_all();
    });
    {
        std::unique_lock hold(lock);
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return answered; }));
    }
    host.join();
    EXPECT_GT(leftWhenAnswered, 0);
    EXPECT_LT(leftWhenAnswered, 299);
    WaitDrained(writer);
    EXPECT_EQ(writer.SecondsToFill(), 0);
    EXPECT_EQ(writer.VideoChunksWritten(), 30u * 300); // 299 empty seconds, then the first one
    backup.CloseOutputFile();
}

TEST_F(AviBackupTest, BackupStillRunningAtDestructionIsClosedIntoAReadableFile) {
    const std::string dir = FreshDir("destroyed");
    std::string avi;
    {
        CAvimaker backup;
        ASSERT_EQ(backup.StartBackup(nullptr, kStart, kStart + kSeconds, dir, 0, 0), 0);
        std::vector<Packet> packets;
        for (const Packet& p : s_feed->Packets()) {
            if (p.channel == 1 && p.time < kStart + 3) {
                packets.push_back(p);
            }
        }
        Feed(backup, packets);
        avi = backup.Writer(1).AviPath();
    }
    std::string errors;
    EXPECT_EQ(DecodeFrames(avi, &errors), 60);
    EXPECT_EQ(errors, "");
}

} // namespace
