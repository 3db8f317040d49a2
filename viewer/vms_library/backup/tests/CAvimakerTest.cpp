// The backup manager: starting and refusing, file names, the file-name switch, the wait for a key frame
// after a refused packet, and MPEG-4 streams.
#include "BackupTestSupport.h"
#include "viewer/vms_library/backup/CAvimaker.h"
#include "viewer/vms_library/decode/Mpeg4Resolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

using namespace backuptest;

namespace {

// Start second shared by every backup below; the expected file names such as "[CH03]12_30_05" are
// built from its time of day.
constexpr int64_t kStart = 1458045005; // 2016-03-15 12:30:05 UTC

// Visual object sequence, visual object and a well-formed VOL header that declares 8191 x 8191, then
// a picture: 51 bytes a hostile host can hand over as a key frame.
const Bytes kHugeMpeg4 = {
    0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x20, 0x00, 0x84, 0x40, 0x07, 0xAF, 0xFF, 0xFF, 0xFF, 0xA3, 0x00, 0x00, 0x00, 0x01, 0xB6, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Shares one H.264 encoding across the suite. FeedSeconds feeds units 0, 30 and 60 as key frames,
// and the tests also index s_units directly, with unit 0 as a key frame and unit 1 as a P frame.
class CAvimakerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Built once for all tests in the suite rather than per test. Every test reads it through
        // the static pointer, so it must exist before any test body runs.
        s_units = new std::vector<Bytes>(EncodeH264("testsrc2=s=320x240:r=30", 90, 30));
    }
    static void TearDownTestSuite() {
        // Reset to null after the delete so nothing after the suite is left holding a dangling
        // pointer.
        delete s_units;
        s_units = nullptr;
    }
    // Three seconds of one channel, then the key frame that ends the third.
    static void FeedSeconds(CAvimaker& backup, int channel, int seconds = 2) {
        // With seconds = 2, s = 0 and s = 1 each feed 30 packets and s = 2 feeds only its first,
        // so 61 packets go in and the last is a key frame stamped kStart + 2.
        for (int s = 0; s <= seconds; ++s) {
            for (int i = 0; i < (s == seconds ? 1 : 30); ++i) {
                // (s % 3) * 30 picks the units of the matching second, so i = 0 is always a unit
                // the encoding starts a second with. For example, s = 2 and i = 0 gives unit 60,
                // which is then flagged as a key frame.
                const Bytes& f = (*s_units)[static_cast<size_t>((s % 3) * 30 + i)];
                backup.AddData(channel, kStart + s, i * 1000 / 30, f.data(), static_cast<int>(f.size()), 0,
                               i == 0 ? 1 : 0);
            }
        }
        // Waits until the channel's writer has nothing pending, so files checked after the call
        // already hold what was fed.
        WaitDrained(backup.Writer(channel));
    }
    static std::vector<Bytes>* s_units;
};
std::vector<Bytes>* CAvimakerTest::s_units = nullptr;

// Each bad case uses a fresh CAvimaker, since a refused start must leave it closed. After that,
// one good start is used to check that a second start is refused and how AddData treats bad
// arguments.
TEST_F(CAvimakerTest, StartIsRefusedForBadRangesChannelsAndASecondStart) {
    const std::string dir = FreshDir("refusals");
    struct Case {
        const char* name;
        int64_t end;
        int channel;
    };
    for (const Case& c :
         {Case{"end equals start", kStart, 0}, Case{"end before start", kStart - 10, 0},
          Case{"channel below 0", kStart + 10, -1}, Case{"channel above 15", kStart + 10, 16}}) {
        SCOPED_TRACE(c.name);
        CAvimaker backup;
        // Refused with -1 when end is not after start, or when the channel is outside 0..15.
        EXPECT_EQ(backup.StartBackup(nullptr, kStart, c.end, dir, c.channel, 0), -1);
        EXPECT_FALSE(backup.IsOpen());
        // With no backup open, AddData returns -1 even for a valid channel and data.
        EXPECT_EQ(backup.AddData(0, kStart, 0, (*s_units)[0].data(), 100, 0, 1), -1);
    }
    CAvimaker backup;
    ASSERT_EQ(backup.StartBackup(nullptr, kStart, kStart + 10, dir, 0, 0), 0);
    // While a backup is open, any further start returns -1, whatever its folder, end or channel.
    // Nothing is created for it.
    EXPECT_EQ(backup.StartBackup(nullptr, kStart, kStart + 20, dir + "/other", 1, 0), -1);
    EXPECT_EQ(backup.AddData(16, kStart, 0, (*s_units)[0].data(), 100, 0, 1), -1);
    EXPECT_EQ(backup.AddData(-1, kStart, 0, (*s_units)[0].data(), 100, 0, 1), -1);
    // Null data is not an error: AddData returns 0 rather than -1.
    EXPECT_EQ(backup.AddData(0, kStart, 0, nullptr, 100, 0, 1), 0);
    // Feeds channel 2; its files carry the one-based tag CH03.
    FeedSeconds(backup, 2);
    backup.CloseOutputFile();
    // Named after the backup's start time, not the file folder given for a second start.
    EXPECT_TRUE(Exists(dir + "/[CH03]12_30_05.avi"));
    EXPECT_TRUE(Exists(dir + "/[CH03]12_30_05.smi"));
    EXPECT_FALSE(Exists(dir + "/other"));
    // Once CloseOutputFile has run, AddData refuses again as on a backup never started.
    EXPECT_EQ(backup.AddData(2, kStart, 0, (*s_units)[0].data(), 100, 0, 1), -1);
}

// The working directory is moved into the output folder. Any file written relative to it would
// then also show up in the folder listing checked below.
TEST_F(CAvimakerTest, FileNameSwitchGivesOnlyTheStartChannelFilesAndSmiSwitchDropsSubtitles) {
    const std::string dir = FreshDir("filename");
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    {
        CAvimaker backup;
        ASSERT_EQ(backup.StartBackup(nullptr, kStart, kStart + 60, dir + "/mine", 1, 0), 0);
        // The file-name switch names the output after the path given to StartBackup. The SMI
        // switch turned off means no subtitle file is written.
        backup.UseFileName(1);
        backup.UseSmi(0);
        FeedSeconds(backup, 1);
        // Channel 0 is fed too. The listing then shows that only the start channel gets a file
        // under this switch.
        FeedSeconds(backup, 0);
        backup.CloseOutputFile();
    }
    // Restored before listing, so later tests run from the original directory.
    std::filesystem::current_path(cwd);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"mine.avi"});
    std::string errors;
    // 61 packets of channel 1 were fed, but 60 frames are expected from the file.
    EXPECT_EQ(DecodeFrames(dir + "/mine.avi", &errors), 60);
    EXPECT_EQ(errors, "");
}

// Holds the writer loop's lock so the queue cannot drain while packets are added. The pending
// count then only grows until a refused packet empties it.
TEST_F(CAvimakerTest, RefusedPacketMakesTheChannelWaitForItsNextKeyFrame) {
    const std::string dir = FreshDir("refused");
    PostLog posts;
    CAvimaker backup;
    ASSERT_EQ(backup.StartBackup(posts.Sink(), kStart, kStart + 60, dir, 0, 0), 0);
    const Bytes& key = (*s_units)[0];
    const Bytes& p = (*s_units)[1];
    backup.AddData(0, kStart, 0, key.data(), static_cast<int>(key.size()), 0, 1);
    ASSERT_TRUE(backup.Writer(0).IsOpen());
    {
        std::lock_guard hold(backup.Writer(0).WriterLoopLock());
        int ms = 0;
        // ms == 0 forces at least one pass. ms % 1000 keeps the millisecond stamp within 0..999.
        while (backup.Writer(0).GetPendingBytes() > 0 || ms == 0) {
            backup.AddData(0, kStart, ++ms % 1000, p.data(), static_cast<int>(p.size()), 0, 0);
            // Bounds the loop in case the queue is never emptied.
            ASSERT_LT(ms, 100000);
        }
        // The queue was emptied: P frames are now ignored, a key frame is taken again.
        backup.AddData(0, kStart, 999, p.data(), static_cast<int>(p.size()), 0, 0);
        // A P frame after the refusal adds nothing to the queue.
        EXPECT_EQ(backup.Writer(0).GetPendingBytes(), 0u);
        backup.AddData(0, kStart + 1, 0, key.data(), static_cast<int>(key.size()), 0, 1);
        // The next key frame is queued again.
        EXPECT_GT(backup.Writer(0).GetPendingBytes(), 0u);
    }
    backup.CloseOutputFile();
}

// Builds a 90-frame MPEG-4 elementary stream with a key frame every 30 frames and no B frames. It
// is then cut into packets at each VOP start code.
TEST_F(CAvimakerTest, Mpeg4StreamIsWrittenAsXvidWithItsHeaderSize) {
    const std::string dir = FreshDir("mpeg4");
    const std::string m4v = dir + "/in.m4v";
    int code = 0;
    RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=30 -frames:v 90 -c:v mpeg4 -g 30 -bf 0 "
        "-f m4v " +
            Quote(m4v),
        &code);
    ASSERT_EQ(code, 0);
    const Bytes stream = ReadFile(m4v);
    // Frames start at each VOP start code; the first carries the stream headers in front of it.
    std::vector<size_t> starts;
    // The scan stops four bytes before the end so stream[i + 3] stays in range.
    for (size_t i = 0; i + 4 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB6) {
            // The first start is recorded as 0 rather than i. Packet 0 therefore also carries the
            // stream headers that come before the first VOP.
            starts.push_back(starts.empty() ? 0 : i);
        }
    }
    ASSERT_EQ(starts.size(), 90u);
    // An end sentinel, so packet i always spans starts[i] to starts[i + 1].
    starts.push_back(stream.size());
    int w = 0;
    int h = 0;
    // starts[1] is the length of packet 0, the only one with the headers. A return of 0 means a
    // size was read.
    EXPECT_EQ(mpeg4_get_resolution(stream.data(), starts[1], &w, &h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    const Bytes garbage(64, 0x5A);
    // Bytes without headers give 1, and the call is not expected to fail in any other way.
    EXPECT_EQ(mpeg4_get_resolution(garbage.data(), garbage.size(), &w, &h), 1);

    CAvimaker backup;
    ASSERT_EQ(backup.StartBackup(nullptr, kStart, kStart + 10, dir, 0, 0), 0);
    // A key frame whose header declares a picture larger than any shown gives its channel no size,
    // and so no files.
    EXPECT_EQ(mpeg4_get_resolution(kHugeMpeg4.data(), kHugeMpeg4.size(), &w, &h), 1);
    // AddData still returns 0, but the size cannot be read, so channel 1 never opens a writer.
    EXPECT_EQ(backup.AddData(1, kStart, 0, kHugeMpeg4.data(), static_cast<int>(kHugeMpeg4.size()), 0, 1), 0);
    EXPECT_FALSE(backup.Writer(1).IsOpen());
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        // Worked stamps: i = 31 goes to kStart + 1 at 31 % 30 * 33 = 33 ms, and i = 30 is flagged
        // as a key frame.
        backup.AddData(0, kStart + static_cast<int64_t>(i / 30), static_cast<int>(i % 30 * 33),
                       &stream[starts[i]], static_cast<int>(starts[i + 1] - starts[i]), 0,
                       i % 30 == 0 ? 1 : 0);
    }
    WaitDrained(backup.Writer(0));
    // The path is read before CloseOutputFile.
    const std::string avi = backup.Writer(0).AviPath();
    backup.CloseOutputFile();
    const Bytes file = ReadFile(avi);
    // The four bytes at file offset 112 must read XVID.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[112]), 4), "XVID");
    const auto video = ProbeStream(avi, "v:0", "stream=codec_name,width,height");
    EXPECT_EQ(video.at("codec_name"), "mpeg4");
    EXPECT_EQ(video.at("width"), "320");
    EXPECT_EQ(video.at("height"), "240");
    std::string errors;
    // 90 packets were fed and 60 decoded frames are expected.
    EXPECT_EQ(DecodeFrames(avi, &errors), 60);
    EXPECT_EQ(errors, "");
}

// What the traced steps print: run in a child process of its own, as the trace switch is read once.
void RunTracedBackup(const std::string& dir) {
    // One unit from one second of the source, fed as a key frame.
    const std::vector<Bytes> units = EncodeH264("testsrc2=s=320x240:r=30", 1, 1);
    {
        CAvimaker backup;
        backup.StartBackup(nullptr, kStart, kStart + 60, dir, 0, 0);
        // The unreadable MPEG-4 key frame on channel 1 produces the "Resolution error ch 1" trace.
        backup.AddData(1, kStart, 0, kHugeMpeg4.data(), static_cast<int>(kHugeMpeg4.size()), 0, 1);
        backup.AddData(0, kStart, 0, units[0].data(), static_cast<int>(units[0].size()), 0, 1);
        // Calls SetAudio at most eight times, stopping early at the first result other than 1. The
        // loop body is empty on purpose.
        for (int track = 0; track < 8 && backup.Writer(0).SetAudio(1, 8000, 16, 1, 0) == 1; ++track) {
        }
        backup.CloseOutputFile();
    }
    CAvimaker backup;
    // A folder that does not exist makes opening the channel's file fail. That produces the
    // OpenOutputFile error trace.
    backup.StartBackup(nullptr, kStart, kStart + 60, dir + "/missing", 0, 0);
    backup.AddData(0, kStart, 0, units[0].data(), static_cast<int>(units[0].size()), 0, 1);
}

// DebugTrace reads KELVAD_TRACE once per process, so each case runs in its own child process. The
// threadsafe style re-runs the binary there, and the child reads the variable as set just before.
TEST(CAvimakerTraceTest, NamedStepsAreTracedOnlyWhenTracingIsOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using ::testing::AllOf;
    using ::testing::HasSubstr;
    using ::testing::Not;
    ::setenv("KELVAD_TRACE", "1", 1);
    // The child must exit with 0, and its standard error must contain every listed line.
    EXPECT_EXIT(
        {
            RunTracedBackup(FreshDir("traced"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        AllOf(HasSubstr("Resolution error ch 1\n"), HasSubstr("FILE OPEN "), HasSubstr("/[CH01]12_30_05.\n"),
              HasSubstr("error - only 8 audio tracks supported\n"), HasSubstr("libaviFClose ret 0 \n"),
              HasSubstr("CloseOutputFile__________ 0\n"), HasSubstr("CloseOutputFile__________ 15\n"),
              HasSubstr("+++++++++++++++++++++++++++++++++++++++++++++++OpenOutputFile error 2: "),
              HasSubstr("/missing/[CH01]12_30_05.\n")));
    ::unsetenv("KELVAD_TRACE");
    // With the variable unset, neither open nor close traces appear.
    EXPECT_EXIT(
        {
            RunTracedBackup(FreshDir("untraced"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), AllOf(Not(HasSubstr("FILE OPEN")), Not(HasSubstr("CloseOutputFile"))));
}

} // namespace
