// One channel writer on its own: frame placement, gaps and jumps in the stream's time, the queue's
// purge, bounded inputs and write failures, with real H.264 from ffmpeg.
#include "BackupTestSupport.h"
#include "viewer/vms_library/backup/CAVIFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <sys/resource.h>

using namespace backuptest;

namespace {

// The base second of every test; each pushed time is this plus an offset, and the SAMI captions
// checked below show it as calendar text.
constexpr int64_t kStart = 1458043200; // 2016-03-15 12:00:00 UTC

// PlaceFrames maps a frame's milliseconds to one of 30 positions, ms × 30 / 1000 rounded down, and
// moves the frame on to the next free position when its target is taken; a frame with no free
// position left up to 29 is dropped. Twelve frames 83 ms apart: 249 ms gives 7.47, so position 7.
TEST(CAVIFilePlacementTest, SpreadsFramesOverThirtyChunksByTheirMilliseconds) {
    struct Case {
        const char* name;
        std::vector<int> milliseconds;
        std::vector<std::pair<int, int>> placed; // position, frame
        int dropped;
    };
    std::vector<int> twelve;
    for (int i = 0; i < 12; ++i) {
        twelve.push_back(i * 83);
    }
    std::vector<int> forty;
    std::vector<std::pair<int, int>> firstThirty;
    for (int i = 0; i < 40; ++i) {
        // At 25 ms apart the targets, 0.75 × i, grow slower than one position per frame, so each
        // frame is pushed on to position i until the 30 positions run out.
        forty.push_back(i * 25);
        if (i < 30) {
            firstThirty.emplace_back(i, i);
        }
    }
    // Crowded: 990, 995 and 999 all target 29, so only the first fits. Out of range: -5 lands on
    // position 0, while 1000 and 1500 lie past the second and are dropped.
    const Case cases[] = {
        {"empty second", {}, {}, 0},
        {"twelve frames spread",
         twelve,
         {{0, 0},
          {2, 1},
          {4, 2},
          {7, 3},
          {9, 4},
          {12, 5},
          {14, 6},
          {17, 7},
          {19, 8},
          {22, 9},
          {24, 10},
          {27, 11}},
         0},
        // Frames 30-39 find no position: a second holds 30 chunks.
        {"forty frames", forty, firstThirty, 10},
        {"crowded at the end", {990, 995, 999}, {{29, 0}}, 2},
        {"same target moves on", {0, 0, 0}, {{0, 0}, {1, 1}, {2, 2}}, 0},
        {"out of range milliseconds", {-5, 1000, 1500}, {{0, 0}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1 so the check fails if PlaceFrames never sets the count.
        int dropped = -1;
        const auto place = CAVIFile::PlaceFrames(c.milliseconds, dropped);
        std::array<int, 30> expected;
        // -1 marks a position with no frame; the placement answers the frame index held by each of
        // the 30 positions.
        expected.fill(-1);
        for (const auto& [position, frame] : c.placed) {
            expected[static_cast<size_t>(position)] = frame;
        }
        EXPECT_EQ(place, expected);
        EXPECT_EQ(dropped, c.dropped);
    }
}

class CAVIFileTest : public ::testing::Test {
protected:
    // Encoding through ffmpeg runs once, and the units are shared by every test of the suite until
    // TearDownTestSuite frees them.
    static void SetUpTestSuite() {
        // Eight one-second pictures groups: a key frame with SPS and PPS, then 29 P frames.
        s_units = new std::vector<Bytes>(EncodeH264("testsrc2=s=352x240:r=30", 8 * 30, 30));
    }
    static void TearDownTestSuite() {
        delete s_units;
        s_units = nullptr;
    }
    // Units are stored group after group, so frame 5 of group 2 is unit 65; group runs 0 to 7 and
    // index 0 to 29, index 0 being the key frame.
    static const Bytes& Frame(int group, int index) {
        return (*s_units)[static_cast<size_t>(group * 30 + index)];
    }

    // The prefix ending in a dot gives backup.avi and backup.smi in the folder, and the times
    // bound the backup to range seconds from kStart, 600 by default. If opening fails, ASSERT
    // returns from Open before the writer is configured or started.
    void Open(const std::string& name, int64_t range = 600) {
        m_dir = FreshDir(name);
        ASSERT_EQ(m_writer.OpenOutputFile(m_dir + "/backup.", 1), 1);
        m_writer.SetMessageSink(m_posts.Sink());
        m_writer.SetVideo(352, 240, 30, "H264");
        m_writer.SetAudio(1, 8000, 16, 1, 0);
        m_writer.SetTimes(kStart, kStart + range);
        m_writer.Start();
    }
    // Answers PushVideo's result, which the tests read as 1 for queued and 0 for refused.
    int Push(int64_t time, int ms, const Bytes& data) {
        AviFrameSlot slot;
        slot.record.time = time;
        slot.record.calendar = AviCalendarFromTime(time, ms);
        slot.record.size = static_cast<int>(data.size());
        slot.data = data;
        return m_writer.PushVideo(slot);
    }
    // Milliseconds of i × 1000 / 30 spread one group over the second, frame 29 landing at 966 ms.
    void PushSecond(int64_t time, int group, int frames = 30) {
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(Push(time, i * 1000 / 30, Frame(group, i)), 1);
        }
    }
    std::vector<Bytes> Group(int group) const {
        std::vector<Bytes> frames;
        for (int i = 0; i < 30; ++i) {
            frames.push_back(Frame(group, i));
        }
        return frames;
    }
    // Waits for the queue to drain first, so everything pushed reaches the file before it is
    // closed and read back.
    Bytes Close() {
        WaitDrained(m_writer);
        m_writer.CloseOutputFile();
        return ReadFile(m_dir + "/backup.avi");
    }
    std::string Sami() const {
        const Bytes b = ReadFile(m_dir + "/backup.smi");
        return {b.begin(), b.end()};
    }
    // Only the video entries, including the size-0 chunks of filler seconds that VideoPayloads
    // leaves out.
    static std::vector<IndexEntry> VideoEntries(const Bytes& file) {
        std::vector<IndexEntry> video;
        for (const IndexEntry& e : ReadBackupIndex(file)) {
            if (e.id == "00db") {
                video.push_back(e);
            }
        }
        return video;
    }

    static std::vector<Bytes>* s_units;
    std::string m_dir;
    PostLog m_posts;
    CAVIFile m_writer;
};
std::vector<Bytes>* CAVIFileTest::s_units = nullptr;

// A second is written only once a frame of a later second arrives. When second 6 begins, second 3
// is still being collected, and the skipped seconds 4 and 5 are written as empty chunks before it;
// the lone frame at second 7 closes second 6 and is itself never written.
TEST_F(CAVIFileTest, SkippedSecondsAreFilledWithEmptyChunksBeforeTheCollectedSecond) {
    Open("filler");
    for (int s = 0; s < 4; ++s) {
        PushSecond(kStart + s, s);
    }
    PushSecond(kStart + 6, 4);
    Push(kStart + 7, 0, Frame(5, 0));
    const Bytes file = Close();

    const std::vector<IndexEntry> video = VideoEntries(file);
    ASSERT_EQ(video.size(), 7u * 30); // seconds 0-2, two filler seconds, second 3, second 6
    // Entries 90 to 149 are the two filler seconds, 30 empty chunks each; entries 150 and 180
    // start groups 3 and 4 and carry the key flag.
    for (size_t i = 90; i < 150; ++i) {
        EXPECT_EQ(video[i].size, 0u) << i;
    }
    EXPECT_EQ(video[150].flags, 0x10u);
    EXPECT_EQ(video[180].flags, 0x10u);
    std::vector<Bytes> expected;
    for (int g : {0, 1, 2, 3, 4}) {
        for (Bytes& f : Group(g)) {
            expected.push_back(std::move(f));
        }
    }
    EXPECT_EQ(VideoPayloads(file), expected);
    const std::string sami = Sami();
    EXPECT_NE(sami.find("<SYNC Start=4000><P>2016/03/15 12:00:03<font color=#6699FF>  00FPS  Audio[N]"),
              std::string::npos)
        << sami;
    EXPECT_NE(sami.find("<SYNC Start=5000><P>2016/03/15 12:00:03<font color=#6699FF>  00FPS  Audio[N]"),
              std::string::npos);
    EXPECT_NE(sami.find("<SYNC Start=6000><P>2016/03/15 12:00:06<font color=#6699FF>  30FPS  Audio[N]"),
              std::string::npos);
    std::string errors;
    // Five groups of 30 decode, and the empty chunks give no frames.
    EXPECT_EQ(DecodeFrames(m_dir + "/backup.avi", &errors), 150);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(m_posts.Count(WM_AVIBACKUP_WRITEFAIL), 0);
}

// A jump far forward, backward, or past the 600-second range adds no filler seconds; the data
// simply carries on in the next file second. written counts the seconds that were closed, and the
// second of the lone last frame is not among them.
TEST_F(CAVIFileTest, WildOrBackwardTimesContinueWithTheNextSecondWithoutFilling) {
    struct Case {
        const char* name;
        std::vector<int64_t> seconds; // one picture group each; the last only starts its second
    };
    const Case cases[] = {
        {"jump far ahead", {kStart, kStart + 1, 0x7FFF0000, 0x7FFF0001}},
        {"jump back", {kStart + 5, kStart + 6, kStart + 2, kStart + 3}},
        {"jump past the backup range", {kStart, kStart + 700, kStart + 701}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, and the fixture's writer is opened again after the
        // previous case's Close.
        Open("jumps");
        for (size_t i = 0; i + 1 < c.seconds.size(); ++i) {
            PushSecond(c.seconds[i], static_cast<int>(i));
        }
        Push(c.seconds.back(), 0, Frame(7, 0));
        const Bytes file = Close();
        const size_t written = c.seconds.size() - 1;
        EXPECT_EQ(VideoEntries(file).size(), 30 * written);
        // Below 2 MiB: filling a jump of millions of seconds with empty chunks would make the file
        // far larger.
        EXPECT_LT(file.size(), 2u << 20);
        const std::string sami = Sami();
        // Captions reach file second written - 1 and none reaches written + 1: with three written
        // seconds, Start=2000 is present and Start=4000 is not.
        EXPECT_NE(sami.find("<SYNC Start=" + std::to_string(written - 1) + "000>"), std::string::npos)
            << sami;
        EXPECT_EQ(sami.find("<SYNC Start=" + std::to_string(written + 1) + "000>"), std::string::npos)
            << sami;
        std::string errors;
        EXPECT_EQ(DecodeFrames(m_dir + "/backup.avi", &errors), static_cast<int>(30 * written));
        EXPECT_EQ(errors, "");
    }
}

TEST_F(CAVIFileTest, TimesGoingBackAndForthNeverMakeTheFileLongerThanTheRange) {
    // Key frames alternating between the range's first and last second: every jump forward lies within
    // the range, every jump back starts over. The file still takes only the range's 61 seconds.
    constexpr int64_t kRange = 60;
    Open("alternating", kRange);
    for (int i = 0; i < 42; ++i) {
        // Key frames of groups 0 to 7 in turn, each alone in its second, alternately at second 0
        // and second 60 of the range.
        ASSERT_EQ(Push(kStart + (i % 2 == 0 ? 0 : kRange), 0, Frame(i % 8, 0)), 1);
    }
    const Bytes file = Close();
    const std::vector<IndexEntry> video = VideoEntries(file);
    // 61 seconds of 30 chunks each, seconds 0 to 60 of the range, and nothing past them.
    EXPECT_EQ(video.size(), 30u * (kRange + 1));
    // Offset 48 is the total frame count of the AVI main header: 12-byte RIFF header, 12-byte hdrl
    // LIST header, 8-byte avih header, then four 4-byte fields ahead of it.
    EXPECT_EQ(U32At(file, 48), 30u * (kRange + 1));
    // 59 empty seconds, the first key frame, the second key frame: the rest did not fit.
    EXPECT_EQ(VideoPayloads(file), (std::vector<Bytes>{Frame(0, 0), Frame(1, 0)}));
    // 01wb is the audio chunk id.
    size_t audio = 0;
    for (const IndexEntry& e : ReadBackupIndex(file)) {
        audio += e.id == "01wb" ? 1 : 0;
    }
    // 20 groups of three seconds: 19 of silence (three chunks each), then the group that ends with
    // the first key frame's second (one chunk).
    EXPECT_EQ(audio, 19u * 3 + 1);
    // Header, index and audio of 61 seconds, the two pictures and nothing more.
    EXPECT_LT(file.size(), 2048 + 61u * (30 * 24 + 16000 + 3 * 24) + 2 * Frame(0, 0).size() + 64);
    EXPECT_EQ(m_posts.Count(WM_AVIBACKUP_WRITEFAIL), 1); // the channel stopped writing, said once
    std::string errors;
    // Only the two key frames decode.
    EXPECT_EQ(DecodeFrames(m_dir + "/backup.avi", &errors), 2);
    EXPECT_EQ(errors, "");
}

TEST_F(CAVIFileTest, PurgedQueueNeverLeavesFramesWithoutTheirKeyFrame) {
    Open("purge");
    PushSecond(kStart, 0);
    // Second 0 reaches the file before the writer is held, so only what follows is exposed to the
    // purge.
    WaitDrained(m_writer);
    int accepted = 0;
    {
        // The writer is held up, so the queue grows past 3 MiB and is emptied.
        std::lock_guard hold(m_writer.WriterLoopLock());
        int pushed = 0;
        for (;; ++pushed) {
            // Cycles through group 1's 30 frames at second 1; the first refusal ends the loop.
            if (Push(kStart + 1, pushed % 30 * 33, Frame(1, pushed % 30)) == 0) {
                break;
            }
            ++accepted;
        }
        // More than one full group was queued before the refusal, and the refusal left the queue
        // empty.
        ASSERT_GT(accepted, 30);
        EXPECT_EQ(m_writer.GetPendingBytes(), 0u);
        // P frames queued after the purge refer to pictures that were thrown away.
        for (int i = 1; i <= 10; ++i) {
            // They are still accepted into the queue; the payload check below shows that none of
            // them reaches the file.
            EXPECT_EQ(Push(kStart + 1, 400 + i * 33, Frame(6, i)), 1);
        }
    }
    PushSecond(kStart + 2, 2);
    // A frame of second 3 closes second 2, so second 2 is written.
    Push(kStart + 3, 0, Frame(3, 0));
    const Bytes file = Close();

    std::vector<Bytes> expected = Group(0);
    for (Bytes& f : Group(2)) {
        expected.push_back(std::move(f));
    }
    EXPECT_EQ(VideoPayloads(file), expected);
    // Three seconds of entries: second 0, second 1 with no payloads after the purge, and second 2.
    EXPECT_EQ(VideoEntries(file).size(), 90u);
    std::string errors;
    // Groups 0 and 2 decode, 60 frames, with no error from the discarded P frames.
    EXPECT_EQ(DecodeFrames(m_dir + "/backup.avi", &errors), 60);
    EXPECT_EQ(errors, "");
}

TEST_F(CAVIFileTest, OversizedOrCrowdedInputIsBoundedAndKeepsTheFileValid) {
    Open("bounds");
    AviFrameSlot huge;
    huge.record.time = kStart;
    // One byte more than a slot holds is refused before anything is queued.
    huge.record.size = static_cast<int>(CAVIFile::kSlotBytes + 1);
    huge.data.assign(CAVIFile::kSlotBytes + 1, 0);
    EXPECT_EQ(m_writer.PushVideo(huge), 0);
    // A record size larger than the data held is refused as well.
    huge.record.size = 100; // more than the slot's data holds
    huge.data.resize(10);
    EXPECT_EQ(m_writer.PushVideo(huge), 0);
    // Neither refusal left bytes in the queue.
    EXPECT_EQ(m_writer.GetPendingBytes(), 0u);

    // 150 pictures in one second: 30 are written, and the rest of that group never reaches the file.
    for (int i = 0; i < 150; ++i) {
        // At 6 ms apart the targets, 0.18 × i, trail the positions, so the first 30 pushes take
        // positions 0 to 29 in order. Frame 30, at 180 ms, targets 5, finds every later position
        // taken and is dropped, as are all the others after it.
        ASSERT_EQ(Push(kStart, i * 6, Frame(0, i % 30)), 1);
    }
    {
        // Audio that does not fit is refused without touching what is queued.
        std::lock_guard hold(m_writer.WriterLoopLock());
        const Bytes audio(CAVIFile::kSlotBytes, 0x11);
        const win32::SYSTEMTIME when = AviCalendarFromTime(kStart, 0);
        int refused = 0;
        // Full-slot audio is pushed while the writer is held, at most eight times, until the first
        // refusal; the refused push must leave the pending count unchanged.
        for (int i = 0; i < 8 && refused == 0; ++i) {
            const size_t before = m_writer.GetPendingBytes();
            if (m_writer.PushAudio(audio.data(), static_cast<int>(audio.size()), when) == 0) {
                ++refused;
                EXPECT_EQ(m_writer.GetPendingBytes(), before);
            }
        }
        EXPECT_EQ(refused, 1);
        // Even at its fullest the queue stays within kFifoBytes.
        EXPECT_LE(m_writer.GetPendingBytes(), CAVIFile::kFifoBytes);
    }
    // Releasing the hold lets the queued video and audio reach the file before seconds 1 to 3
    // follow; the frame at second 4 closes second 3.
    WaitDrained(m_writer);
    PushSecond(kStart + 1, 1);
    PushSecond(kStart + 2, 2);
    PushSecond(kStart + 3, 3);
    Push(kStart + 4, 0, Frame(4, 0));
    const Bytes file = Close();

    std::vector<Bytes> expected;
    for (int i = 0; i < 30; ++i) {
        expected.push_back(Frame(0, i));
    }
    for (int g : {1, 2, 3}) {
        for (Bytes& f : Group(g)) {
            expected.push_back(std::move(f));
        }
    }
    EXPECT_EQ(VideoPayloads(file), expected);
    // The oversized audio filled one 48,000-byte group chunk, no more.
    int audioChunks = 0;
    for (const IndexEntry& e : ReadBackupIndex(file)) {
        if (e.id == "01wb") {
            ++audioChunks;
            // Every audio chunk has kAudioChunkBytes and carries the 0x11 bytes pushed above at
            // both of its ends.
            EXPECT_EQ(e.size, CAVIFile::kAudioChunkBytes);
            EXPECT_EQ(file[e.offset + 8], 0x11);
            EXPECT_EQ(file[e.offset + 8 + CAVIFile::kAudioChunkBytes - 1], 0x11);
        }
    }
    EXPECT_EQ(audioChunks, 1);
    EXPECT_NE(Sami().find("<SYNC Start=1000><P>2016/03/15 12:00:01<font color=#6699FF>  30FPS  Audio[Y]"),
              std::string::npos);
}

TEST_F(CAVIFileTest, FilesWithoutAnyVideoChunkAreRemovedAtClose) {
    const std::string dir = FreshDir("empty");
    struct Case {
        const char* name;
        bool start;
        bool pushOnlyPFrames;
    };
    for (const Case& c : {Case{"never started", false, false}, Case{"started, nothing queued", true, false},
                          Case{"only frames without a key frame", true, true}}) {
        SCOPED_TRACE(c.name);
        // A new writer for each case, so no state carries over from one case to the next.
        CAVIFile writer;
        ASSERT_EQ(writer.OpenOutputFile(dir + "/x.", 1), 1);
        // Opening creates both files at once, and a close with no video chunk removes both.
        EXPECT_TRUE(Exists(dir + "/x.avi"));
        EXPECT_TRUE(Exists(dir + "/x.smi"));
        if (c.start) {
            writer.Start();
        }
        if (c.pushOnlyPFrames) {
            for (int i = 1; i < 30; ++i) {
                AviFrameSlot slot;
                // Frames 1 to 29 of group 0, spread over seconds 0 to 2 by i / 10, none of them a
                // key frame.
                slot.record.time = kStart + i / 10;
                slot.record.size = static_cast<int>(Frame(0, i).size());
                slot.data = Frame(0, i);
                ASSERT_EQ(writer.PushVideo(slot), 1);
            }
            WaitDrained(writer);
        }
        writer.CloseOutputFile();
        EXPECT_FALSE(Exists(dir + "/x.avi"));
        EXPECT_FALSE(Exists(dir + "/x.smi"));
        EXPECT_FALSE(writer.IsOpen());
    }
    CAVIFile writer;
    // A prefix inside a folder that does not exist fails to open, and a writer that is not open
    // refuses SetVideo.
    EXPECT_EQ(writer.OpenOutputFile(dir + "/missing-folder/x.", 1), 0);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(writer.SetVideo(352, 240, 30, "H264"), 0);
}

TEST_F(CAVIFileTest, ChunksPastTheMaximumLengthAreReportedAndTheFileStaysReadable) {
    Open("maximum");
    // Room for the 2048-byte header plus 120,000 bytes, less than the four pushed seconds need, so
    // writing runs into the limit.
    m_writer.SetMaximumLength(2048 + 120000);
    for (int s = 0; s < 4; ++s) {
        PushSecond(kStart + s, s);
    }
    Push(kStart + 4, 0, Frame(4, 0));
    const Bytes file = Close();
    EXPECT_GT(m_posts.Count(WM_AVIBACKUP_WRITEFAIL), 0);
    EXPECT_LE(file.size(), 2048u + 120000u);
    // Offset 44 holds the main header's flags: 0x110 keeps the index flag 0x10 beside 0x100, so an
    // index was written in spite of the limit.
    EXPECT_EQ(U32At(file, 44), 0x110u);
    const std::vector<IndexEntry> index = ReadBackupIndex(file);
    // Each index entry must point at a chunk header whose id and size match the entry.
    for (const IndexEntry& e : index) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[e.offset]), 4), e.id);
        EXPECT_EQ(U32At(file, e.offset + 4), e.size);
    }
    // The header's total frame count matches the video entries that were actually indexed.
    EXPECT_EQ(U32At(file, 48), VideoEntries(file).size());
    std::string errors;
    DecodeFrames(m_dir + "/backup.avi", &errors);
    EXPECT_EQ(errors, "");
}

TEST_F(CAVIFileTest, FailedWritesOnTheDiskAreReportedNeverSuccess) {
    Open("disk-full");
    // A file size limit makes the disk refuse writes past 200 kB, as a full card would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // The limit applies to the whole test process, so it is put back once the writer is closed.
    limited.rlim_cur = 200000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (int s = 0; s < 5; ++s) {
        PushSecond(kStart + s, s);
    }
    Push(kStart + 5, 0, Frame(5, 0));
    // Counted after draining and before closing, so any later posts can only come from the close.
    const int duringWriting = [&] {
        WaitDrained(m_writer);
        return m_posts.Count(WM_AVIBACKUP_WRITEFAIL);
    }();
    m_writer.CloseOutputFile();
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_GT(duringWriting, 0);
    // The index no longer fits either: the close reports it as well.
    EXPECT_GT(m_posts.Count(WM_AVIBACKUP_WRITEFAIL), duringWriting);
    const Bytes file = ReadFile(m_dir + "/backup.avi");
    // The file stops within the limit and still begins as RIFF.
    EXPECT_LE(file.size(), 200000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 4), "RIFF");
    EXPECT_EQ(U32At(file, 44), 0x100u); // no index
}

} // namespace
