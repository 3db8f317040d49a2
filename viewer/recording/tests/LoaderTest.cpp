#include "TestSupport.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/recording/CardWalk.h"
#include "viewer/recording/ChannelFile.h"
#include "viewer/recording/DataCtrl.h"
#include "viewer/recording/HourLog.h"
#include "viewer/recording/RecordTime.h"
#include "viewer/recording/ScanContext.h"

#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

namespace fs = std::filesystem;

struct EntryCase {
    int level;
    const char* name;
    int year, month0, day; // the walk's fields before the entry
    const char* rejection; // nullptr: accepted
};

// Every rule of the folder and file names, one row each.
TEST(CardLoader, ValidatesFolderAndFileNames) {
    testsupport::ScopedTimeZone tz("UTC");
    const fs::path hourFolder = fs::path(OSTRAKEL_BINARY_DIR) / "testdata" / "names";
    const EntryCase cases[] = {
        {1, "16", 0, 0, 0, nullptr},
        {1, "0016", 0, 0, 0, nullptr}, // any run of digits
        {1, "1a", 0, 0, 0, "the name of this folder is not a number [1a]."},
        {1, "1 6", 0, 0, 0, "the name of this folder is not a number [1 6]."},
        {1, "50", 0, 0, 0, "year should be in range of 0 ~ 49 but 50."},
        {1, "2016", 0, 0, 0, "year should be in range of 0 ~ 49 but 2016."},
        {1, "99999999999999999999999", 0, 0, 0, "year should be in range of 0 ~ 49 but 99999999999999999999999."},
        {2, "03", 16, 0, 0, nullptr},
        {2, "13", 16, 0, 0, "month should be in range of 1 ~ 12 but 13."},
        {2, "00", 16, 0, 0, "month should be in range of 1 ~ 12 but 00."},
        {2, "-1", 16, 0, 0, "the name of this folder is not a number [-1]."},
        {3, "29", 16, 1, 0, nullptr}, // 2016 is a leap year
        {3, "30", 16, 1, 0, "day is out of range [30]."},
        {3, "29", 15, 1, 0, "day is out of range [29]."},
        {3, "31", 16, 3, 0, "day is out of range [31]."},
        {3, "00", 16, 3, 0, "day is out of range [00]."},
        {4, "23", 16, 2, 15, nullptr},
        {4, "24", 16, 2, 15, "hour should be in range of 0 ~ 23 but 24."},
        // Files, in folder 16/03/15/12.
        {5, "20160315_120005_DNF.avi", 16, 2, 15, nullptr},
        {5, "19160315_120005_PSR.avi", 16, 2, 15, nullptr}, // the century is not checked
        {5, "20160315_120060_DNF.avi", 16, 2, 15, nullptr}, // second 60 is accepted
        {5, "20160315_120005_DNF.AVI", 16, 2, 15, "this file has incorrect name format [20160315_120005_DNF.AVI]."},
        {5, "20160315_120005_DXF.avi", 16, 2, 15, "this file has incorrect name format [20160315_120005_DXF.avi]."},
        {5, "20160315_120005_DNX.avi", 16, 2, 15, "this file has incorrect name format [20160315_120005_DNX.avi]."},
        {5, "2016031_1200050_DNF.avi", 16, 2, 15, "this file has incorrect name format [2016031_1200050_DNF.avi]."},
        {5, "clip.avi", 16, 2, 15, "this file has incorrect name format [clip.avi]."},
        {5, "20170315_120005_DNF.avi", 16, 2, 15, "year mismatch."},
        {5, "20160415_120005_DNF.avi", 16, 2, 15, "month mismatch."},
        {5, "20160316_120005_DNF.avi", 16, 2, 15, "day mismatch."},
        {5, "20160315_130005_DNF.avi", 16, 2, 15, "hour mismatch."},
        {5, "20160315_126005_DNF.avi", 16, 2, 15, "wrong minute value."},
        {5, "20160315_120061_DNF.avi", 16, 2, 15, "wrong second value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + c.name);
        DataCtrl data;
        ScanContext context;
        context.year = c.year;
        context.month = c.month0;
        context.day = c.day;
        context.hour = 12;
        context.hourKey = MinuteKeyOf(16, 2, 15, 12, 0);
        context.hourStart = MakeTime(16, 2, 15, 12, 0, 0);
        const std::string path = (hourFolder / c.name).string();
        const bool accepted = OnRecordEntry(data, c.level, path, context);
        EXPECT_EQ(accepted, c.rejection == nullptr);
        EXPECT_EQ(context.lastRejection, c.rejection ? c.rejection : "");
        if (c.level == 5 && accepted) {
            ASSERT_EQ(context.records.size(), 1u);
            EXPECT_EQ(context.records.front()->minuteStart, MakeTime(16, 2, 15, 12, 0, 0));
        }
        if (c.level == 4) {
            EXPECT_EQ(data.FindHourData(16, 2, 15, 23) != nullptr, accepted);
        }
    }
}

struct FilterCase {
    std::vector<int> minutes; // chosen minutes of 16/03/15 12:xx
    int minute; // of the file
    bool accepted;
};

TEST(CardLoader, MinuteKeysChooseTheFiles) {
    const FilterCase cases[] = {
        {{0, 2}, 0, true}, {{0, 2}, 2, true}, {{0, 2}, 1, false}, {{0, 2}, 3, false}, {{5}, 4, false}, {{}, 4, true},
    };
    for (const auto& c : cases) {
        std::vector<int> keys;
        for (int m : c.minutes) {
            keys.push_back(MinuteKeyOf(16, 2, 15, 12, m));
        }
        DataCtrl data;
        ScanContext context;
        context.minuteKeys = keys.data();
        context.keyCount = static_cast<int>(keys.size());
        for (auto [level, name] : {std::pair{1, "16"}, std::pair{2, "03"}, std::pair{3, "15"}, std::pair{4, "12"}}) {
            ASSERT_TRUE(OnRecordEntry(data, level, name, context));
        }
        char file[64];
        std::snprintf(file, sizeof file, "/nowhere/20160315_12%02d05_DNF.avi", c.minute);
        EXPECT_EQ(OnRecordEntry(data, 5, file, context), c.accepted) << c.minute;
        EXPECT_EQ(context.lastRejection, c.accepted ? "" : "this file has invalid timestamp.");
    }
}

// A card tree with valid and invalid folders and names (files hold a tiny real recording layout).
class CardTree : public ::testing::Test {
protected:
    void SetUp() override {
        // One tree per test and run: ctest runs the tests of this file in parallel processes.
        m_root = m_scratch.Path();
        std::vector<testsupport::AviChunk> chunks;
        for (int i = 0; i < 6; ++i) {
            chunks.push_back({"00db", i % 3 == 0 ? testsupport::KeyFramePayload(30, 1) : testsupport::FramePayload(20, 2),
                              i % 3 == 0, 5000 + i * 333});
        }
        m_avi = testsupport::BuildAvi(chunks).bytes;
        for (const char* rel : {"16/03/15/12/20160315_120005_DNF.avi", "16/03/15/12/20160315_120005_DNB.avi",
                                "16/03/15/12/20160315_120035_DNF.avi", "16/03/15/12/20160315_120105_PSF.avi",
                                "16/03/15/12/20160315_120105_PSF.AVI", "16/03/15/12/20160315_130105_PSF.avi",
                                "16/1a/15/12/20161a15_120005_DNF.avi", "50/01/01/00/20500101_000005_DNF.avi",
                                "16/13/01/00/20161301_000005_DNF.avi", "16/02/30/00/20160230_000005_DNF.avi",
                                "16/03/15/24/20160315_240005_DNF.avi"}) {
            Put(rel);
        }
        fs::create_directories(m_root / "vorlanth/16/03/15/13");
        std::ofstream(m_root / "vorlanth/16/03/15/13/log.txt") << "$S,160315130000,X*00\r\n";
    }
    void Put(const std::string& rel) {
        const fs::path path = m_root / "vorlanth" / rel;
        fs::create_directories(path.parent_path());
        testsupport::WriteFile(path.string(), m_avi);
    }
    std::string Root() const { return m_root.string() + "/"; }

    testsupport::ScopedTimeZone m_tz{"Asia/Kolkata"};
    testsupport::ScratchDir m_scratch{"cardtree"};
    fs::path m_root;
    std::vector<uint8_t> m_avi;
};

TEST_F(CardTree, LoadsValidNamesAndSkipsTheRest) {
    std::vector<std::pair<int, int>> progress;
    DataCtrl data;
    ASSERT_EQ(data.LoadCard(nullptr, Root(), [&](int total, int done) { progress.emplace_back(total, done); }, 0), 1);
    // Hour folders counted four levels down, valid or not: 16/03/15/12, 13, 24, 16/1a/15/12,
    // 16/13/01/00, 16/02/30/00, 50/01/01/00. Accepted: 12 and 13 (log.txt only).
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{7, 0}, {7, 1}, {7, 2}}));
    ASSERT_EQ(data.m_hourCount, 2);
    EXPECT_EQ(data.m_hours[1].hour, 13);
    EXPECT_EQ(data.m_hours[1].data->firstMinute, 60);
    ASSERT_EQ(data.m_fileCount, 3); // 12:00:05 (F and B), 12:00:35, 12:01:05
    EXPECT_EQ(data.m_files[0]->nameSecond, (std::array<uint8_t, 4>{5, 5, 255, 255}));
    EXPECT_EQ(data.m_files[1]->firstSecond, 35);
    EXPECT_EQ(data.m_files[2]->typeCode[0], 5);
    EXPECT_EQ(data.m_events.count, 3);
    EXPECT_EQ(data.m_timelineStart, 5);
    EXPECT_EQ(data.m_timelineEnd, 60 + 5 + 1); // key frames at seconds 5 and 6 of 12:01:05

    // A filter that leaves out every file still indexes every hour folder, and returns 0.
    const int none[] = {MinuteKeyOf(16, 2, 15, 12, 30)};
    EXPECT_EQ(data.LoadCard(none, Root(), {}, 1), 0);
    EXPECT_EQ(data.m_fileCount, 0);

    const int second[] = {MinuteKeyOf(16, 2, 15, 12, 1)};
    ASSERT_EQ(data.LoadCard(second, Root(), {}, 1), 1);
    EXPECT_EQ(data.m_fileCount, 1);
    EXPECT_EQ(data.m_hourCount, 2);

    // No recording folder at all.
    EXPECT_EQ(data.LoadCard(nullptr, (m_root / "vorlanth" / "16").string() + "/", {}, 0), 0);
    EXPECT_EQ(data.m_hourCount, 0);
}

// Hours the index holds a record for, over its whole calendar (hour records are made on demand, so a
// refused file must not leave one behind).
int HoursInCalendar(const DataCtrl& data) {
    int n = 0;
    for (int year = 0; year < DataCtrl::kYears; ++year) {
        for (int month0 = 0; month0 < 12; ++month0) {
            for (int day = 0; day <= 31; ++day) {
                for (int hour = 0; hour < 24; ++hour) {
                    n += data.FindHourData(year, month0, day, hour) != nullptr ? 1 : 0;
                }
            }
        }
    }
    return n;
}

struct AroundCase {
    const char* what;
    const char* chosen;
    int result;
    std::array<uint8_t, 4> nameSeconds;
};

TEST_F(CardTree, SingleRecordingTakesItsSiblings) {
    const fs::path folder = m_root / "vorlanth/16/03/15/12";
    for (const char* name : {"20160315_120005_PSF.avi", "20160315_120005_PSB.avi", "20160315_120005_PSR.avi",
                             "20161315_120005_PSB.avi", "20990315_120005_PSB.avi"}) {
        testsupport::WriteFile((folder / name).string(), m_avi);
    }
    const AroundCase cases[] = {
        // The DN files of the same second are another recording: not taken.
        {"a parking shock recording", "20160315_120005_PSB.avi", 1, {5, 5, 255, 5}},
        {"a name that is not a recording's", "clip.avi", 0, {255, 255, 255, 255}},
        {"month 13", "20161315_120005_PSB.avi", 0, {255, 255, 255, 255}},
        {"a year the calendar does not hold", "20990315_120005_PSB.avi", 0, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, int>> progress;
        DataCtrl data;
        const std::string path = (folder / c.chosen).string();
        ASSERT_EQ(data.LoadAroundFile(path, [&](int total, int done) { progress.emplace_back(total, done); }), c.result);
        EXPECT_EQ(data.m_folder, folder.string());
        if (c.result == 0) {
            EXPECT_EQ(data.m_hourCount, 0);
            EXPECT_EQ(HoursInCalendar(data), 0); // not even for a month the name cannot have
            continue;
        }
        EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
        ASSERT_EQ(data.m_fileCount, 1);
        ASSERT_EQ(data.m_hourCount, 1);
        EXPECT_EQ(data.m_hours[0].data->ordinal, 1);
        EXPECT_EQ(HoursInCalendar(data), 1);
        EXPECT_NE(data.FindHourData(16, 2, 15, 12), nullptr);
        EXPECT_EQ(data.m_files[0]->nameSecond, c.nameSeconds);
        EXPECT_EQ(data.m_files[0]->typeCode, (std::array<uint8_t, 4>{5, 5, 0, 5}));
        EXPECT_EQ(data.m_timelineStart, 5);
    }
}

// Runs body in a child process and waits for it with a generous deadline: a load that hangs (an
// open() waiting for a FIFO's writer) is ended and reported instead of hanging the test. Returns the
// child's exit status, or -1 when it had to be ended.
int RunWithDeadline(const std::function<int()>& body, std::chrono::seconds deadline) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    if (child < 0) {
        return -2;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool ended = false;
    if (pidfd >= 0) {
        pollfd fd{pidfd, POLLIN, 0};
        ended = ::poll(&fd, 1, static_cast<int>(deadline.count() * 1000)) == 1;
        ::close(pidfd);
    } else {
        const auto until = std::chrono::steady_clock::now() + deadline;
        int status = 0;
        while (!ended && std::chrono::steady_clock::now() < until) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (ended) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!ended) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A FIFO, a folder or a device node named like a recording or a log is not a card file: the loaders
// and the log parser pass it over without waiting on it, and index the regular files around it.
TEST(CardFiles, OnlyRegularFilesAreRead) {
    testsupport::ScopedTimeZone tz("UTC");
    testsupport::ScratchDir scratch("card_files_only_regular");
    const fs::path hour = scratch.Path() / "vorlanth/16/03/15/12";
    const fs::path otherHour = scratch.Path() / "vorlanth/16/03/15/13";
    fs::create_directories(hour);
    fs::create_directories(otherHour / "log.txt"); // a folder named log.txt
    std::vector<testsupport::AviChunk> chunks;
    for (int i = 0; i < 6; ++i) {
        chunks.push_back({"00db", i % 3 == 0 ? testsupport::KeyFramePayload(30, 1) : testsupport::FramePayload(20, 2),
                          i % 3 == 0, 5000 + i * 333});
    }
    const auto avi = testsupport::BuildAvi(chunks).bytes;
    testsupport::WriteFile((hour / "20160315_120005_DNF.avi").string(), avi);
    testsupport::WriteFile((hour / "20160315_120005_DNB.avi").string(), avi);
    ASSERT_EQ(::mkfifo((hour / "20160315_120005_DNL.avi").c_str(), 0600), 0);
    fs::create_directories(hour / "20160315_120005_DNR.avi");
    ASSERT_EQ(::mkfifo((hour / "log.txt").c_str(), 0600), 0);
    const std::string chosen = (hour / "20160315_120005_DNF.avi").string();
    const std::string root = scratch.Path().string() + "/";

    // First in a child process, so that a loader that waits on a FIFO cannot hang the test.
    const int status = RunWithDeadline(
        [&] {
            DataCtrl data;
            if (data.LoadCard(nullptr, root, {}, 0) != 1 || data.LoadAroundFile(chosen, {}) != 1) {
                return 1;
            }
            HourData h;
            DataCtrl::LoadHourLog(data, (hour / "log.txt").string(), h, 0, data.m_events);
            DataCtrl::LoadHourLog(data, (otherHour / "log.txt").string(), h, 1, data.m_events);
            return 0;
        },
        std::chrono::seconds(120));
    ASSERT_EQ(status, 0) << "a load waited on a FIFO";

    DataCtrl data;
    ASSERT_EQ(data.LoadCard(nullptr, root, {}, 0), 1);
    ASSERT_EQ(data.m_fileCount, 1);
    EXPECT_EQ(data.m_files[0]->frames[0].size(), 6u);
    EXPECT_EQ(data.m_files[0]->frames[1].size(), 6u);
    EXPECT_TRUE(data.m_files[0]->frames[2].empty() && data.m_files[0]->frames[3].empty());
    // The single-recording load takes only the siblings that are files.
    ASSERT_EQ(data.LoadAroundFile(chosen, {}), 1);
    EXPECT_EQ(data.m_files[0]->nameSecond, (std::array<uint8_t, 4>{5, 5, 255, 255}));

    ChannelFile file;
    EXPECT_TRUE(file.Open(chosen));
    EXPECT_EQ(file.Size(), avi.size());
    for (const fs::path& notAFile : {hour / "20160315_120005_DNL.avi", hour / "20160315_120005_DNR.avi",
                                     hour / "log.txt", otherHour / "log.txt", fs::path("/dev/null")}) {
        SCOPED_TRACE(notAFile.string());
        EXPECT_FALSE(file.Open(notAFile.string()));
        EXPECT_FALSE(file.IsOpen());
    }
}

} // namespace
