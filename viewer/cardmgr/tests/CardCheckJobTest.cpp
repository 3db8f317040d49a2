// The error check on FAT32 card images: a clean and a damaged volume checked, repaired and scanned by
// the real fsck.fat; the checker's lines as they come; a missing checker, a busy card, and a stop.

#include "CardImage.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/jobs/CardCheckJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace cardtest;
using testsupport::ScratchDir;

namespace {

// Each test gets its own scratch folder named after the test and a fresh small FAT32 image made in
// the constructor, so damage or repair in one test never reaches another.
class CardCheckImage : public ::testing::Test {
protected:
    CardCheckImage()
        : scratch_("check-job-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        UseQuietMtools();
        MakeCardImage(Image(), nullptr, scratch_.Path().string(), /*small=*/true);
    }
    std::string Image() const { return scratch_.File("card.img"); }

    // Clears the collected lines and progress first, so a test that checks several times in a row
    // asserts only on the latest run; empty tool folders and an empty stop callback are the
    // defaults.
    CardCheckJob::Outcome Check(bool fix, bool scan, CardMounter& mounter,
                                const std::vector<std::string>& toolFolders = {},
                                const CardCheckJob::StopRequested& stop = {}) {
        lines_.clear();
        progress_.clear();
        CardCheckJob::Options options;
        options.device = Image();
        options.fix = fix;
        options.scan = scan;
        options.toolFolders = toolFolders;
        return CardCheckJob(mounter).Run(
            options, [this](int p) { progress_.push_back(p); },
            [this](const std::string& l) { lines_.push_back(l); }, stop);
    }
    // Matches a substring, so the part need only appear somewhere inside one of the checker's
    // lines.
    bool SawLine(const std::string& part) const {
        for (const std::string& line : lines_)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    ScratchDir scratch_;
    std::vector<std::string> lines_;
    std::vector<int> progress_;
};

} // namespace

// Fix chooses -a over -n, and -t is added only when fix and scan are both set: the fix=false,
// scan=true case gets the same command as a plain check. The NTFS case has both set, yet gets only
// ntfsfix and the device.
TEST(CardCheckCommand, MapsTheChoicesToTheCheckersOptions) {
    struct Case {
        const char* fileSystem;
        bool fix, scan;
        std::vector<std::string> command;
    };
    const Case kCases[] = {
        {"FAT32", false, false, {"fsck.fat", "-v", "-n", "--", "/dev/sdb1"}},
        {"FAT32", true, false, {"fsck.fat", "-v", "-a", "--", "/dev/sdb1"}},
        {"FAT32", true, true, {"fsck.fat", "-v", "-a", "-t", "--", "/dev/sdb1"}},
        {"FAT32", false, true, {"fsck.fat", "-v", "-n", "--", "/dev/sdb1"}}, // no scan without repair
        {"FAT", true, false, {"fsck.fat", "-v", "-a", "--", "/dev/sdb1"}},
        {"exFAT", false, false, {"fsck.exfat", "-v", "-n", "--", "/dev/sdb1"}},
        {"NTFS", true, true, {"ntfsfix", "--", "/dev/sdb1"}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(CardCheckJob::CheckCommand(c.fileSystem, c.fix, c.scan, "/dev/sdb1"), c.command)
            << c.fileSystem;
}

TEST_F(CardCheckImage, ACleanCardChecksClean) {
    ImageMounter mounter;
    // The image's head is read before and after, to show that a check without repair writes
    // nothing to the card.
    const auto before = Head(Image());
    const auto outcome = Check(false, false, mounter);
    EXPECT_TRUE(outcome.success) << outcome.detail;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(SawLine("Checking free cluster summary"));
    // Every line reaches the callback non-empty and with no whitespace at either end.
    for (const std::string& line : lines_)
        EXPECT_TRUE(!line.empty() && !std::isspace(static_cast<unsigned char>(line.front())) &&
                    !std::isspace(static_cast<unsigned char>(line.back())))
            << "[" << line << "]";
    ASSERT_FALSE(progress_.empty());
    // Progress never goes back, is reported more than three times and ends at 100.
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_GT(progress_.size(), 3u) << "the bar follows the check's phases";
    EXPECT_EQ(progress_.back(), 100);
    EXPECT_EQ(Head(Image()), before);
}

TEST_F(CardCheckImage, ADamagedCardIsReportedThenRepaired) {
    DamageFsInfoAndFat(Image());
    ImageMounter mounter;
    const auto before = Head(Image());
    // A check-only run of the damaged card exits with 1, fails and stops its progress short of
    // 100.
    auto outcome = Check(false, false, mounter);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(SawLine("Free cluster summary wrong")) << testing::PrintToString(lines_);
    EXPECT_TRUE(SawLine("Leaving filesystem unchanged"));
    EXPECT_NE(progress_.back(), 100);
    EXPECT_EQ(Head(Image()), before) << "check only changes nothing";

    outcome = Check(true, false, mounter);
    EXPECT_TRUE(outcome.success) << outcome.detail;
    EXPECT_TRUE(outcome.repaired);
    EXPECT_EQ(progress_.back(), 100);
    // An independent read-only fsck.fat exits with 0 on the image, which confirms that the repair
    // took.
    EXPECT_EQ(RunTool({"fsck.fat", "-n", Image()}).exitCode, 0);

    // With repair and scan both set, the bad-cluster phase runs and prints its line.
    outcome = Check(true, true, mounter);
    EXPECT_TRUE(outcome.success) << outcome.detail;
    EXPECT_TRUE(SawLine("Checking for bad clusters"));
}

// The card is taken out where it is mounted now, whatever the drive list said, and put back where
// the backend can; where it cannot, the outcome says that the card stays out.
TEST_F(CardCheckImage, AMountedCardIsTakenOutAndPutBack) {
    struct Case {
        const char* name;
        bool canMount;
        const char* mountedAt; // where the card is now
        const char* listed;    // where the drive list saw it
        bool unmounts;
    };
    const Case kCases[] = {
        {"disk service", true, "/media/test/CARD", "/media/test/CARD", true},
        {"moved since the list was made", true, "/media/test/CARD", "/media/old/CARD", true},
        {"plain unmount call", false, "/media/test/CARD", "/media/test/CARD", true},
        {"taken out since the list was made", false, "", "/media/test/CARD", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The fake mounter is told whether it can mount the card again and where the card is
        // mounted now, which may differ from the listed mount point.
        ImageMounter mounter(c.canMount, c.mountedAt);
        CardCheckJob::Options options;
        options.device = Image();
        options.mountPoint = c.listed;
        const auto outcome = CardCheckJob(mounter).Run(options, {}, {});
        EXPECT_TRUE(outcome.success) << outcome.detail;
        // Unmounting uses the current mount point. In the "moved" case the list says
        // /media/old/CARD, yet the record reads "<image> at /media/test/CARD"; with an empty
        // current mount point nothing is unmounted.
        EXPECT_EQ(mounter.unmounted, c.unmounts ? std::vector<std::string>{Image() + " at " + c.mountedAt}
                                                : std::vector<std::string>{});
        // A mount back happens only when the card was taken out and the backend can mount it.
        EXPECT_EQ(mounter.mounted.size(), c.unmounts && c.canMount ? 1u : 0u);
        const bool staysOut = c.unmounts && !c.canMount;
        // A card that was taken out and cannot be put back gets a detail that starts with this
        // message (position 0). Example: "plain unmount call" has canMount false and unmounts
        // true, so staysOut is true and nothing is mounted back.
        EXPECT_EQ(outcome.detail.find(Image() + " is not mounted now: mount it again in the file manager."),
                  staysOut ? 0u : std::string::npos)
            << outcome.detail;
        if (!staysOut) {
            EXPECT_EQ(outcome.detail, "");
        }
    }
}

TEST_F(CardCheckImage, RefusesABusyCardAndAMissingChecker) {
    ImageMounter mounter;
    // Another descriptor holding an exclusive flock makes the card busy; it is released only after
    // Check returns.
    const int holder = ::open(Image().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto outcome = Check(true, false, mounter);
    ::close(holder);
    EXPECT_FALSE(outcome.success);
    EXPECT_NE(outcome.detail.find("in use"), std::string::npos) << outcome.detail;
    // The busy card is refused before the checker starts, so no line arrives.
    EXPECT_TRUE(lines_.empty()) << "the checker never ran";

    ToolFolder empty(scratch_.File("no-tools"));
    // A tool folder without fsck.fat makes the job fail, with a detail that names the missing
    // checker.
    outcome = Check(true, false, mounter, {empty.Path()});
    EXPECT_FALSE(outcome.success);
    EXPECT_NE(outcome.detail.find("fsck.fat"), std::string::npos) << outcome.detail;
}

// A stop while the checker hangs ends it and returns; the card is free again afterwards.
TEST_F(CardCheckImage, StopsAHangingChecker) {
    ToolFolder tools(scratch_.File("hanging"));
    // The script prints one line and then execs sleep, so the sleeping process replaces the shell
    // and is the one the stop must end.
    tools.Script("fsck.fat",
                 "echo \"Checking we can access the last sector of the filesystem\"\nexec sleep 600");
    ImageMounter mounter;
    std::atomic<bool> stop{false};
    lines_.clear();
    CardCheckJob::Options options;
    options.device = Image();
    options.toolFolders = {tools.Path()};
    const auto outcome = CardCheckJob(mounter).Run(
        options, {},
        [&](const std::string& line) {
            lines_.push_back(line);
            // The stop is requested from the first line's callback, so exactly one line is seen
            // before the job ends the checker.
            stop = true;
        },
        [&] { return stop.load(); });
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(lines_.size(), 1u);
    const int holder = ::open(Image().c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB makes this fail at once, rather than wait, if the job still holds the card.
    EXPECT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0) << "the job let go of the card";
    ::close(holder);
}

// While the checker runs the job holds the device: nobody else can take it exclusively (mount or format).
TEST_F(CardCheckImage, HoldsALoopDeviceWhileTheCheckerRuns) {
    LoopDevice loop(Image());
    // Without a working losetup there is no block device to test, so the test is skipped.
    if (loop.Device().empty())
        GTEST_SKIP() << "losetup does not work here";
    ImageMounter mounter;
    CardCheckJob::Options options;
    options.device = loop.Device();
    options.fix = false;
    int heldElsewhere = 0;
    int checkedWhileRunning = 0;
    const auto outcome = CardCheckJob(mounter).Run(options, {}, [&](const std::string&) {
        // On Linux, an O_EXCL open of a block device fails while another holder has it
        // exclusively. Each line probes that while the checker runs, and any success is counted as
        // the device being free.
        const int fd = ::open(loop.Device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        ++checkedWhileRunning;
        if (fd >= 0) {
            ++heldElsewhere;
            ::close(fd);
        }
    });
    EXPECT_TRUE(outcome.success) << outcome.detail;
    // At least one probe must have run, or an empty count of successes would prove nothing.
    EXPECT_GT(checkedWhileRunning, 0);
    EXPECT_EQ(heldElsewhere, 0);
    // Once Run returns, an exclusive open must succeed again.
    const int fd = ::open(loop.Device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "free again once the check has ended";
    if (fd >= 0)
        ::close(fd);
}
