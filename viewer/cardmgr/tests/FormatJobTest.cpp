// The format job on FAT32 card images and loop devices: the settings file survives the format byte
// for byte, the volume passes fsck.fat and carries its label, and every failing step keeps the
// settings file and says so.

#include "CardImage.h"
#include "platform/posix/ReplaceFile.h"
#include "platform/posix/RewriteJournal.h"
#include "platform/posix/UniqueFd.h"
#include "tools/testsupport/FullFileSystem.h"
#include "tools/testsupport/FuseFatMount.h"
#include "tools/testsupport/KillAtSyscall.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CFat32Format.h"
#include "viewer/cardmgr/CardIdentity.h"
#include "viewer/cardmgr/KeptSettingsStore.h"
#include "viewer/cardmgr/jobs/CardCheckJob.h"
#include "viewer/cardmgr/jobs/FormatJob.h"
#include "viewer/cardmgr/jobs/ToolProcess.h"
#include "viewer/res/TextResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cardtest;
using testsupport::ScratchDir;
using testsupport::ScratchDirForUser;

namespace {

constexpr uint32_t kVolumeId = 0x11EF2128;

// fsck.fat's output without the lines about a label it takes for invalid, and without the cluster
// counts at its end.
std::string DropLabelComplaint(const std::string& output) {
    std::string kept;
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        const std::string line =
            output.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        start = end == std::string::npos ? output.size() : end + 1;
        if (line.find("Volume label '") != std::string::npos ||
            line.find("Auto-removing label") != std::string::npos ||
            line.find("Leaving filesystem unchanged") != std::string::npos || line == "\n")
            continue;
        kept += line;
    }
    return kept.substr(0, kept.find(" clusters") == std::string::npos ? kept.size() : kept.rfind('/') + 1);
}

// Gives the directory entry with the short name `shortName` (11 bytes, as FAT holds it) that follows a
// long name a numeric tail ("SETUP~1 INI"), as systems that always make one write it; the long name's
// checksum follows. False when no such entry lies in the image's first 4 MiB.
bool GiveNumericTail(const std::string& image, const std::string& shortName) {
    auto head = Head(image);
    constexpr size_t kEntry = 32;
    constexpr unsigned char kLongNameEntry = 0x0F;
    for (size_t at = kEntry; at + kEntry <= head.size(); at += kEntry) {
        if (std::memcmp(head.data() + at, shortName.data(), 11) != 0 ||
            head[at - kEntry + 11] != kLongNameEntry)
            continue;
        head[at + 5] = '~';
        head[at + 6] = '1';
        unsigned char sum = 0;
        for (size_t i = 0; i < 11; ++i)
            sum = static_cast<unsigned char>(((sum & 1) << 7) + (sum >> 1) + head[at + i]);
        size_t first = at;
        while (first >= kEntry && head[first - kEntry + 11] == kLongNameEntry) {
            first -= kEntry;
            head[first + 13] = sum;
        }
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(first));
        out.write(reinterpret_cast<const char*>(head.data() + first),
                  static_cast<std::streamsize>(at + kEntry - first));
        return static_cast<bool>(out);
    }
    return false;
}

// The full path of a tool in the system's folders (sbin ones too, outside root's PATH); empty when
// it is not installed.
std::string SystemTool(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access((folder + name).c_str(), X_OK) == 0)
            return folder + name;
    return {};
}

std::vector<unsigned char> DefaultSettings() {
    const auto bytes = LoadTextResource(FormatJob::kDefaultSettingsResource);
    return {bytes.begin(), bytes.end()};
}

class FormatJobImage : public ::testing::Test {
protected:
    FormatJobImage()
        : scratch_("format-job-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        UseQuietMtools();
        std::filesystem::create_directories(Keep());
    }

    std::string Image() const { return scratch_.File("card.img"); }
    std::string Keep() const { return scratch_.File("keep"); }

    FormatJob::Options Options(const std::string& device) const {
        FormatJob::Options options;
        options.device = device;
        options.label = "CARD1";
        options.volumeId = kVolumeId;
        options.keepFolder = Keep();
        return options;
    }

    FormatJob::Outcome Run(CardMounter& mounter, const FormatJob::Options& options) {
        progress_.clear();
        return FormatJob(mounter).Run(options, [this](int p) { progress_.push_back(p); });
    }

    // The formatted volume: clean, labelled, with the recorder's folders and the expected settings.
    void ExpectFreshCard(const std::string& device, const std::vector<unsigned char>& settings,
                         const std::string& label = "CARD1") {
        const auto check = RunTool({"fsck.fat", "-n", device});
        if (std::all_of(label.begin(), label.end(), [](char c) { return (c & 0x80) == 0; })) {
            EXPECT_EQ(check.exitCode, 0) << check.output;
        } else {
            // dosfstools 4.2 takes every byte above 0x7F in a label for invalid, although FAT allows
            // the code page's letters there: that complaint is the only one allowed.
            EXPECT_EQ(DropLabelComplaint(check.output),
                      "fsck.fat 4.2 (2021-01-31)\n" + device + ": 4 files, 4/")
                << check.output;
        }
        // fatlabel shows the label in the locale's character set: UTF-8 here, to compare with the edit's
        // text.
        const auto labelled = RunTool({"env", "LC_ALL=C.UTF-8", "fatlabel", device});
        EXPECT_EQ(labelled.output, label.empty() ? "" : label + "\n");
        const auto listing = RunTool({"mdir", "-b", "-i", device, "::/"});
        EXPECT_NE(listing.output.find("::/vorlanth"), std::string::npos) << listing.output;
        EXPECT_EQ(RunTool({"mdir", "-i", device, "::/vorlanth/16"}).exitCode, 1) << "old recordings are gone";
        std::vector<unsigned char> onCard;
        ASSERT_TRUE(ReadSettingsFromImage(device, scratch_.Path().string(), onCard));
        EXPECT_EQ(onCard, settings);
    }

    // Settings that differ from card to card from their first byte on.
    static std::vector<unsigned char> SettingsOf(char card, size_t size) {
        auto bytes = SettingsBytes(size);
        bytes[0] = static_cast<unsigned char>(card);
        return bytes;
    }

    // Two card images of one size, A and B, each with its own settings file.
    struct TwoCards {
        std::vector<unsigned char> settingsA, settingsB;
        std::string imageA, imageB;
    };
    TwoCards MakeTwoCards(const std::string& serialB) {
        TwoCards cards{SettingsBytes(2185), SettingsOf('B', 1500), scratch_.File("A.img"), scratch_.File("B.img")};
        MakeCardImage(cards.imageA, &cards.settingsA, scratch_.Path().string(), false, "1A2B3C4D");
        MakeCardImage(cards.imageB, &cards.settingsB, scratch_.Path().string(), false, serialB);
        return cards;
    }

    // A refusal that says exactly detail and left the card's first 4 MiB and the keep folder as they were.
    void ExpectRefused(const FormatJob::Outcome& outcome, int code, const std::string& detail,
                       const std::vector<unsigned char>& before) {
        EXPECT_EQ(outcome.code, code);
        EXPECT_EQ(outcome.detail, detail);
        EXPECT_EQ(Head(Image()), before);
        EXPECT_TRUE(KeepFolderEmpty());
    }

    // No copy, record or temporary file is left (the folder's lock file stays).
    bool KeepFolderEmpty() const {
        for (const auto& entry : std::filesystem::directory_iterator(Keep()))
            if (entry.path().filename() != ".lock")
                return false;
        return true;
    }

    // Tool folders in which mtools reads as usual but writing the settings back onto the card fails,
    // as on a card that stops taking writes after the format.
    std::vector<std::string> FailingWriteBackTools() const {
        const std::string folder = scratch_.File("tools-nowrite");
        if (!std::filesystem::exists(folder)) {
            ToolFolder tools(folder);
            tools.Link("mmd");
            tools.Link("minfo");
            tools.Script("mcopy", "case \"$1\" in -o) echo \"mcopy: Disk full\" >&2; exit 1;; esac\n"
                                  "exec mcopy \"$@\"");
        }
        return {folder, "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
    }

    // A tool folder whose fsck.fat finds a fault on every volume.
    std::vector<std::string> UncleanCheckTools() const {
        const std::string folder = scratch_.File("tools-unclean");
        if (!std::filesystem::exists(folder)) {
            ToolFolder tools(folder);
            for (const char* tool : {"mmd", "mcopy", "minfo", "mdir"})
                tools.Link(tool);
            tools.Script("fsck.fat", "echo 'fsck.fat 4.2 (2021-01-31)'\n"
                                     "echo 'Free cluster summary wrong (5 vs. really 67118)'\nexit 1");
        }
        return {folder};
    }

    struct ChildOutcome {
        int code = -1000;
        std::string detail;
        std::string keptCopy;
    };
    // Runs the job in a child process after setup() (limits that must not reach the test itself).
    // killAt: the step after which the process ends at once, as if killed (code kKilled).
    static constexpr int kKilled = -1000;
    template <typename Setup>
    ChildOutcome RunInChild(const FormatJob::Options& options, Setup setup, const std::string& killAt = {}) {
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            setup();
            ImageMounter mounter;
            FormatJob::Options inChild = options;
            if (!killAt.empty())
                inChild.afterStep = [killAt](const std::string& step) {
                    if (step == killAt)
                        ::kill(::getpid(), SIGKILL);
                };
            const auto outcome = FormatJob(mounter).Run(inChild);
            const std::string text = outcome.keptCopy + '\n' + outcome.detail;
            [[maybe_unused]] const ssize_t n = ::write(fds[1], text.data(), text.size());
            _exit(-outcome.code);
        }
        ::close(fds[1]);
        std::string text;
        char buffer[1024];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ChildOutcome child;
        if (WIFEXITED(status))
            child.code = -WEXITSTATUS(status);
        child.keptCopy = text.substr(0, text.find('\n'));
        child.detail = text.find('\n') == std::string::npos ? text : text.substr(text.find('\n') + 1);
        return child;
    }

    ScratchDir scratch_;
    std::vector<int> progress_;
};

} // namespace

// A tool handed the job's descriptor reads the very file the job holds as /dev/fd/3, even once another
// file has taken its name, and inherits no other descriptor (this test's own process may have some
// open that it did not make, without O_CLOEXEC).
TEST(ToolProcessPassedDescriptor, TheToolReachesTheHeldFileAndNothingElse) {
    const ScratchDir dir("tool-passed-descriptor");
    const std::string card = dir.File("card.img");
    std::ofstream(card) << "held card";
    const UniqueFd held(::open(card.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    std::ofstream(dir.File("other.img")) << "other card";
    std::filesystem::rename(dir.File("other.img"), card);
    ToolProcess tools;
    tools.PassDescriptor(held.Get());
    const ToolProcess::Result run =
        tools.Run("sh", {"-c", std::string("cat ") + ToolProcess::kPassedPath + "; echo; ls /proc/$$/fd"});
    ASSERT_TRUE(run.Succeeded()) << run.Describe("sh");
    EXPECT_EQ(run.output, "held card\n0\n1\n2\n3\n");
}

TEST(FormatJobLabel, TakesTheEditTextAsTheRecorderToolsDo) {
    const std::pair<std::string, std::string> kCases[] = {
        {"Talvorix", "Talvorix"},
        {"ABCDEFGHIJ", "ABCDEFGHI"}, // nine characters are taken
        {"abc\uAC00\uAC00\uAC00\uAC00\uAC00\uAC00",
         "abc\uAC00\uAC00\uAC00\uAC00\uAC00"},        // cut 5 after the first
        {"\u00C4\u00D6\u00DC", "\u00C4\u00D6\u00DC"}, // Latin-1 letters are kept
        {"", ""},
    };
    for (const auto& [edit, label] : kCases)
        EXPECT_EQ(FormatJob::TakeVolumeLabel(edit), label) << edit;
}

// The label as FAT holds it: code page 850, padded to 11 bytes; what FAT forbids is refused by name.
TEST(FormatJobLabel, EncodesLabelsInTheVolumesCodePage) {
    const std::pair<std::string, std::string> kWritten[] = {
        {"CARD1", "CARD1      "},
        {"Talvorix", "Talvorix   "},
        {"M\u00FCller", "M\x81ller     "},
        {"\u00C4\u00D6\u00DC \u00E9\u00DF\u00FF", "\x8E\x99\x9A \x82\xE1\x98    "},
        {"\u00D5\u00A4\u00D7", "\xE5\xCF\x9E        "},
        {"", ""},
    };
    for (const auto& [label, bytes] : kWritten) {
        std::string encoded;
        std::string problem;
        EXPECT_TRUE(FormatJob::EncodeVolumeLabel(label, encoded, problem)) << label << ": " << problem;
        EXPECT_EQ(encoded, bytes) << label;
    }
    const std::pair<std::string, const char*> kRefused[] = {
        {"ABC.DEF", "may not hold any of *?.,;:/\\|+=<>[]\"."},
        {"A\"B", "may not hold"},
        {"A*B", "may not hold"},
        {"A/B", "may not hold"},
        {"A\\B", "may not hold"},
        {"A[B]", "may not hold"},
        {"A+B", "may not hold"},
        {"A\tB", "control character"},
        {"A\u0085B", "control character"},
        {"abc\u20AC", "code page 850"},
        {"\uAC00", "code page 850"},
    };
    for (const auto& [label, why] : kRefused) {
        std::string encoded = "left over";
        std::string problem;
        EXPECT_FALSE(FormatJob::EncodeVolumeLabel(label, encoded, problem)) << label;
        EXPECT_EQ(problem.rfind("The label \"" + label + "\" cannot be given to a FAT volume: ", 0), 0u)
            << problem;
        EXPECT_NE(problem.find(why), std::string::npos) << problem;
        EXPECT_EQ(encoded, "");
    }
}

// Settings of many sizes, none, and an empty one, and files the recorder finds however they were
// written (hidden, system, long names in other cases behind numeric-tail short names): each card comes
// out clean with its settings back.
TEST_F(FormatJobImage, KeepsTheSettingsFileAcrossTheFormat) {
    enum class Written {
        Plain,
        Hidden,     // mattrib +h
        System,     // mattrib +s
        HiddenAll,  // +h +s, in a folder marked +h
        TailedFile, // long name Setup.ini, short name SETUP~1.INI
        TailedBoth, // folder SETUP~1 with long name Setup, file SETUP~1.INI with long name Setup.INI
    };
    struct Case {
        const char* name;
        bool hasFile;
        size_t size;
        Written written = Written::Plain;
    };
    const Case kCases[] = {
        {"2185 bytes", true, 2185},       {"one block", true, 1024},
        {"old buffer size", true, 10240}, {"beyond the old buffer", true, 12000},
        {"empty file", true, 0},          {"no settings file", false, 0},
        {"a hidden file", true, 2185, Written::Hidden},
        {"a system file", true, 2185, Written::System},
        {"a hidden system file in a hidden folder", true, 2185, Written::HiddenAll},
        {"the short name SETUP~1.INI", true, 2185, Written::TailedFile},
        {"short names SETUP~1 and SETUP~1.INI, long names in other cases", true, 2185, Written::TailedBoth},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto settings = SettingsBytes(c.size);
        const bool longNames = c.written == Written::TailedFile || c.written == Written::TailedBoth;
        MakeCardImage(Image(), c.hasFile && !longNames ? &settings : nullptr, scratch_.Path().string());
        if (longNames) {
            const std::string folder = c.written == Written::TailedBoth ? "::/Setup" : "::/setup";
            const std::string file =
                scratch_.File(c.written == Written::TailedBoth ? "Setup.INI" : "Setup.ini");
            WriteAll(file, settings);
            ASSERT_EQ(RunTool({"mmd", "-i", Image(), folder}).exitCode, 0);
            ASSERT_EQ(RunTool({"mcopy", "-i", Image(), file, folder + "/"}).exitCode, 0);
            ASSERT_TRUE(GiveNumericTail(Image(), "SETUP   INI"));
            if (c.written == Written::TailedBoth) {
                ASSERT_TRUE(GiveNumericTail(Image(), "SETUP      "));
            }
            ASSERT_EQ(RunTool({"fsck.fat", "-n", Image()}).exitCode, 0) << "the long names still fit";
        }
        const std::vector<std::string> attributes =
            c.written == Written::Hidden      ? std::vector<std::string>{"+h", "::/setup/setup.ini"}
            : c.written == Written::System    ? std::vector<std::string>{"+s", "::/setup/setup.ini"}
            : c.written == Written::HiddenAll ? std::vector<std::string>{"+h", "+s", "::/setup/setup.ini"}
                                              : std::vector<std::string>{};
        if (!attributes.empty()) {
            std::vector<std::string> mattrib{"mattrib", "-i", Image()};
            mattrib.insert(mattrib.end(), attributes.begin(), attributes.end());
            ASSERT_EQ(RunTool(mattrib).exitCode, 0);
            if (c.written == Written::HiddenAll) {
                ASSERT_EQ(RunTool({"mattrib", "-i", Image(), "+h", "::/setup"}).exitCode, 0);
            }
        }
        ImageMounter mounter;
        const auto outcome = Run(mounter, Options(Image()));
        ASSERT_EQ(outcome.code, 0) << outcome.detail;
        EXPECT_TRUE(outcome.settingsRestored);
        EXPECT_TRUE(outcome.keptCopy.empty());
        EXPECT_TRUE(mounter.unmounted.empty()) << "an image is mounted nowhere";
        ExpectFreshCard(Image(), c.size > 0 ? settings : DefaultSettings());
        EXPECT_TRUE(KeepFolderEmpty()) << "the kept copy goes once the settings are back";
        ASSERT_FALSE(progress_.empty());
        EXPECT_GT(progress_.front(), 1) << "Start has set the bar to 1: the job never takes it back";
        EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
        EXPECT_EQ(progress_.back(), 100);
        const auto info = RunTool({"minfo", "-i", Image(), "::"});
        EXPECT_NE(info.output.find("serial number: 11EF2128"), std::string::npos) << info.output;
    }
}

// A mounted card: the settings come from its folder, it is unmounted first and mounted again after.
TEST_F(FormatJobImage, ReadsAMountedCardAndMountsItAgain) {
    MakeCardImage(Image(), nullptr, scratch_.Path().string());
    const std::string mountPoint = scratch_.File("mounted");
    std::filesystem::create_directories(mountPoint + "/setup");
    const auto settings = SettingsBytes(3000);
    WriteAll(mountPoint + "/setup/setup.ini", settings);

    ImageMounter mounter(/*canMount=*/true, mountPoint);
    auto options = Options(Image());
    options.mountPoint = mountPoint;
    const auto outcome = Run(mounter, options);
    ASSERT_EQ(outcome.code, 0) << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    EXPECT_EQ(mounter.unmounted, std::vector<std::string>{Image() + " at " + mountPoint});
    EXPECT_EQ(mounter.mounted, std::vector<std::string>{Image()});
    EXPECT_EQ(outcome.mountPoint, "/media/test/CARD");
    ExpectFreshCard(Image(), settings);
}

// A mounted card whose settings file a rewrite in place (the card is full) left half written when it
// was killed: the job's read puts the old bytes back first, so the old file is what the card gets
// back, and the journal is gone. The rewrite went by setup/setup.ini, as the viewer names the file; on
// a FAT card that lists it as SETUP/SETUP.INI the job comes by that name, and finds the journal all the
// same. A rewrite that runs now, or whose old bytes cannot be put back, leaves a file that may be half
// written: the job refuses, with the card unchanged and the journal kept.
TEST_F(FormatJobImage, ReadsAMountedCardsSettingsFileAsItWasBeforeARewriteCutShort) {
    enum class Card { Memory, FatListedInUpperCase };
    enum class Then { Format, RewriteRunsNow, CannotPutBack };
    struct Case {
        const char* what;
        Card card;
        Then then;
    };
    const Case kCases[] = {
        {"a memory card", Card::Memory, Then::Format},
        {"a FAT card listed in upper case", Card::FatListedInUpperCase, Then::Format},
        {"a rewrite that runs now", Card::Memory, Then::RewriteRunsNow},
        {"old bytes that cannot be put back", Card::Memory, Then::CannotPutBack},
    };
    struct Unset {
        ~Unset() { ::unsetenv("XDG_STATE_HOME"); }
    } unset;
    const auto old = SettingsBytes(3000);
    const std::string shorter(2000, 'n');
    int row = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string place = scratch_.File("card-" + std::to_string(++row));
        ::setenv("XDG_STATE_HOME", (place + "-state").c_str(), 1);
        MakeCardImage(Image(), nullptr, scratch_.Path().string());
        const auto before = Head(Image());
        std::optional<testsupport::MemoryFileSystem> memory;
        std::optional<testsupport::FuseFatMount> fat;
        std::string mountPoint;
        std::string listed = "setup/setup.ini";
        if (c.card == Card::Memory) {
            memory.emplace(place, "16k");
            if (memory->Path().empty())
                GTEST_SKIP() << memory->SkipReason();
            mountPoint = memory->Path().string();
        } else {
            std::filesystem::create_directories(place);
            fat.emplace(place, 1024);
            if (!fat->SkipReason().empty())
                GTEST_SKIP() << fat->SkipReason();
            ASSERT_FALSE(fat->Root().empty()) << fat->Error();
            mountPoint = fat->Root().string();
            listed = "SETUP/SETUP.INI";
        }
        std::filesystem::create_directories(std::filesystem::path(mountPoint + "/" + listed).parent_path());
        WriteAll(mountPoint + "/" + listed, old);
        ASSERT_EQ(testsupport::FillFileSystem(std::filesystem::path(mountPoint) / "filler"), "");
        if (c.card == Card::FatListedInUpperCase) {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(mountPoint))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            ASSERT_EQ(names, (std::vector<std::string>{"SETUP", "filler"})) << "the card lists the folder so";
        }

        // Killed as it enters its first ftruncate: the shorter bytes lie over the old ones, not yet cut.
        const std::string written = mountPoint + "/setup/setup.ini";
        const testsupport::KilledRun run = testsupport::RunKilledAtSyscall(
            [&] {
                const UniqueFd folder(::open((mountPoint + "/setup").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                return folder && posix::ReplaceFileAt(folder.Get(), "setup.ini", shorter) ? 0 : 1;
            },
            1, SYS_ftruncate);
        ASSERT_EQ(run.end, testsupport::KilledRun::End::Killed)
            << "the rewrite never cut the file; it ended with " << run.exitCode;
        const auto half = ReadAll(written);
        ASSERT_EQ(half.size(), old.size());
        ASSERT_NE(half, old);
        std::vector<std::string> journals;
        for (const auto& entry : std::filesystem::directory_iterator(posix::RewriteJournal::Folder()))
            journals.push_back(entry.path().string());
        ASSERT_EQ(journals.size(), 1u);

        // The test holds the journal as the rewrite that made it would while it runs.
        UniqueFd held;
        if (c.then == Then::RewriteRunsNow) {
            held = UniqueFd(::open(journals[0].c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(held && ::flock(held.Get(), LOCK_EX | LOCK_NB) == 0);
        }
        if (c.then == Then::CannotPutBack) {
            ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
        }
        ImageMounter mounter(/*canMount=*/true, mountPoint);
        auto options = Options(Image());
        options.mountPoint = mountPoint;
        const auto outcome = Run(mounter, options);
        if (c.then == Then::Format) {
            ASSERT_EQ(outcome.code, 0) << outcome.detail;
            ExpectFreshCard(Image(), old);
            EXPECT_EQ(ReadAll(mountPoint + "/" + listed), old);
            EXPECT_TRUE(std::filesystem::is_empty(posix::RewriteJournal::Folder()));
            continue;
        }
        EXPECT_EQ(outcome.code, FormatJob::kSettingsNotKept);
        const std::string why =
            c.then == Then::RewriteRunsNow
                ? "/setup/setup.ini is being rewritten in place right now"
                : "/setup/setup.ini: a rewrite of it was cut short and could not be undone";
        EXPECT_NE(outcome.detail.find(mountPoint + why), std::string::npos) << outcome.detail;
        EXPECT_NE(outcome.detail.find("The card was not changed."), std::string::npos) << outcome.detail;
        EXPECT_TRUE(mounter.unmounted.empty());
        EXPECT_EQ(Head(Image()), before);
        EXPECT_TRUE(KeepFolderEmpty());
        EXPECT_EQ(ReadAll(written), half);
        EXPECT_TRUE(std::filesystem::exists(journals[0])) << "the journal, with the old bytes, is kept";
    }
}

// A full card whose settings file a rewrite in place through a FUSE mount left half written (killed
// at its first ftruncate: the shorter new bytes lie over the old ones, not yet cut), then unmounted:
// the job reads the card through its tools, finds the journal by the file's path on the card and the
// bytes it explains, and the card gets the old file back; the journal is done with. A rewrite that runs
// now refuses the card unchanged. Another card with its own bytes at that path keeps them, and the
// journal stays for the card it belongs to.
TEST_F(FormatJobImage, FormatsAnUnmountedCardAsItWasBeforeARewriteCutShort) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting through FUSE needs root";
    if (!testsupport::ToolOnPath("fusefat") || !testsupport::ToolOnPath("fusermount"))
        GTEST_SKIP() << "fusefat is not installed (scripts/packages.txt lists it)";
    enum class Then { Format, RewriteRunsNow, AnotherCard };
    struct Case {
        const char* what;
        Then then;
    };
    const Case kCases[] = {
        {"the card cut short", Then::Format},
        {"a rewrite that runs now", Then::RewriteRunsNow},
        {"another card with its own file", Then::AnotherCard},
    };
    struct Unset {
        ~Unset() { ::unsetenv("XDG_STATE_HOME"); }
    } unset;
    const auto old = SettingsBytes(3000);
    const std::string shorter(2000, 'n');
    const std::string mountPoint = scratch_.File("fuse");
    std::filesystem::create_directories(mountPoint);
    struct Unmount {
        std::string path;
        ~Unmount() { RunTool({"fusermount", "-u", "-z", path}); } // after a failure part-way
    } unmountAtEnd{mountPoint};
    int row = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ::setenv("XDG_STATE_HOME", scratch_.File("state-" + std::to_string(++row)).c_str(), 1);
        MakeCardImage(Image(), &old, scratch_.Path().string(), false, "2B3C4D5E");
        MarkFreeClustersBad(Image());
        if (RunTool({"fusefat", "-o", "rw+", Image(), mountPoint}).exitCode != 0)
            GTEST_SKIP() << "fusefat cannot mount here";
        ASSERT_EQ(testsupport::FreeBlocks(mountPoint), 0) << "the card is not full";
        const std::string written = mountPoint + "/setup/setup.ini";
        const testsupport::KilledRun run = testsupport::RunKilledAtSyscall(
            [&] {
                const UniqueFd folder(
                    ::open((mountPoint + "/setup").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                return folder && posix::ReplaceFileAt(folder.Get(), "setup.ini", shorter) ? 0 : 1;
            },
            1, SYS_ftruncate);
        ASSERT_EQ(run.end, testsupport::KilledRun::End::Killed) << "the rewrite never cut the file";
        const auto half = ReadAll(written);
        ASSERT_EQ(half.size(), old.size());
        ASSERT_NE(half, old);
        ASSERT_EQ(RunTool({"fusermount", "-u", mountPoint}).exitCode, 0);
        const std::string journalFolder = posix::RewriteJournal::Folder();
        std::vector<std::string> journals;
        for (const auto& entry : std::filesystem::directory_iterator(journalFolder))
            journals.push_back(entry.path().filename().string());
        ASSERT_EQ(journals.size(), 1u);
        const std::string journal = journalFolder + "/" + journals[0];

        UniqueFd held; // the test holds the journal as the rewrite that made it would while it runs
        if (c.then == Then::RewriteRunsNow) {
            held = UniqueFd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(held && ::flock(held.Get(), LOCK_EX | LOCK_NB) == 0);
        }
        auto expected = old;
        if (c.then == Then::AnotherCard) {
            expected = SettingsOf('B', 3000);
            MakeCardImage(Image(), &expected, scratch_.Path().string(), false, "2B3C4D5E");
        }
        const auto before = Head(Image());
        ImageMounter mounter;
        const auto outcome = Run(mounter, Options(Image()));
        if (c.then == Then::RewriteRunsNow) {
            EXPECT_EQ(outcome.code, FormatJob::kSettingsNotKept);
            EXPECT_NE(outcome.detail.find("setup/setup.ini on " + Image() +
                                          " is being rewritten in place right now"),
                      std::string::npos)
                << outcome.detail;
            EXPECT_NE(outcome.detail.find("The card was not changed."), std::string::npos) << outcome.detail;
            EXPECT_EQ(Head(Image()), before);
            EXPECT_TRUE(KeepFolderEmpty());
            EXPECT_TRUE(std::filesystem::exists(journal)) << "the journal, with the old bytes, is kept";
            continue;
        }
        ASSERT_EQ(outcome.code, 0) << outcome.detail;
        ExpectFreshCard(Image(), expected);
        EXPECT_TRUE(KeepFolderEmpty());
        if (c.then == Then::AnotherCard) {
            EXPECT_TRUE(std::filesystem::exists(journal))
                << "the first card's journal was taken for this one's";
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(journalFolder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.size() >= 8 && name.compare(name.size() - 8, 8, ".journal") == 0)
                << name << " waits for a file that is gone";
        }
    }
}

// A mounted card's settings file is found as the recorder finds it, without regard to case, also on a
// file system that tells cases apart (as ntfs-3g does; the scratch folder stands for the mounted card).
// Two names that differ only in case refuse the format, naming both; a FIFO in the file's place or a
// link in the folder's is refused without blocking on it or following it.
TEST_F(FormatJobImage, FindsAMountedCardsSettingsFileWithoutRegardToCase) {
    const std::string mountPoint = scratch_.File("mounted");
    struct Case {
        const char* name;
        std::vector<std::string> files; // below the mount point, each holding the settings
        const char* fifo;               // below the mount point: a FIFO
        const char* link;               // below the mount point: a link to a folder off the card
        std::vector<std::string> named; // empty: kept; else the refusal names these
    };
    const Case kCases[] = {
        {"SETUP/SETUP.INI", {"SETUP/SETUP.INI"}, nullptr, nullptr, {}},
        {"Setup/Setup.ini", {"Setup/Setup.ini"}, nullptr, nullptr, {}},
        {"two folders",
         {"SETUP/SETUP.INI", "setup/setup.ini"},
         nullptr,
         nullptr,
         {"/SETUP and ", "/setup differ"}},
        {"two files",
         {"Setup/SETUP.INI", "Setup/setup.ini"},
         nullptr,
         nullptr,
         {"/Setup/SETUP.INI and ", "/Setup/setup.ini differ"}},
        {"a FIFO", {}, "Setup/Setup.INI", nullptr, {"/Setup/Setup.INI is no regular file"}},
        {"a link", {}, nullptr, "SETUP", {"/SETUP is a link"}},
    };
    const auto settings = SettingsBytes(3000);
    const std::string offCard = scratch_.File("off-card");
    std::filesystem::create_directories(offCard);
    WriteAll(offCard + "/setup.ini", SettingsBytes(100));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MakeCardImage(Image(), nullptr, scratch_.Path().string());
        const auto before = Head(Image());
        std::filesystem::remove_all(mountPoint);
        std::filesystem::create_directories(mountPoint);
        for (const std::string& file : c.files) {
            std::filesystem::create_directories(std::filesystem::path(mountPoint + "/" + file).parent_path());
            WriteAll(mountPoint + "/" + file, settings);
        }
        if (c.fifo != nullptr) {
            const std::string fifo = mountPoint + "/" + c.fifo;
            std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        }
        if (c.link != nullptr)
            std::filesystem::create_directory_symlink(offCard, mountPoint + "/" + c.link);
        ImageMounter mounter(/*canMount=*/false, mountPoint);
        mounter.emptyOnUnmount = true;
        auto options = Options(Image());
        options.mountPoint = mountPoint;
        const auto outcome = Run(mounter, options);
        if (c.named.empty()) {
            ASSERT_EQ(outcome.code, 0) << outcome.detail;
            ExpectFreshCard(Image(), settings);
            EXPECT_TRUE(KeepFolderEmpty());
            continue;
        }
        EXPECT_EQ(outcome.code, FormatJob::kSettingsNotKept);
        EXPECT_EQ(outcome.detail.rfind(
                      "The settings file could not be read from " + Image() + ": " + mountPoint, 0),
                  0u)
            << outcome.detail;
        for (const std::string& named : c.named)
            EXPECT_NE(outcome.detail.find(mountPoint + named), std::string::npos) << outcome.detail;
        EXPECT_NE(outcome.detail.find("The card was not changed."), std::string::npos) << outcome.detail;
        EXPECT_TRUE(mounter.unmounted.empty());
        EXPECT_EQ(Head(Image()), before);
        EXPECT_TRUE(KeepFolderEmpty());
        for (const std::string& file : c.files)
            EXPECT_EQ(ReadAll(mountPoint + "/" + file), settings);
    }
}

// The same on a real NTFS card mounted through ntfs-3g (as root, on a loop device): SETUP/SETUP.INI is
// kept and goes back as the new volume's setup/setup.ini; with a second folder that differs only in
// case the format is refused, naming both, and the card stays mounted as it was.
TEST_F(FormatJobImage, KeepsTheSettingsOfAMountedNtfsCardInAnyCase) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting through FUSE needs root";
    const std::string mkntfs = SystemTool("mkfs.ntfs");
    const std::string ntfs3g = SystemTool("ntfs-3g");
    if (mkntfs.empty() || ntfs3g.empty())
        GTEST_SKIP() << "ntfs-3g (mkfs.ntfs and the ntfs-3g driver) is not installed";
    std::ofstream(Image(), std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(Image(), kCardSectors * 512);
    LoopDevice loop(Image());
    if (loop.Device().empty())
        GTEST_SKIP() << "losetup does not work here";
    const std::string device = loop.Device();
    const std::string mountPoint = scratch_.File("ntfs");
    std::filesystem::create_directories(mountPoint);
    struct Unmount {
        std::string path;
        ~Unmount() { // after a refusal, or a failure part-way
            if (!MountPointOfDevice(path).empty())
                RunTool({"umount", MountPointOfDevice(path)});
        }
    };
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool kept;
    };
    const Case kCases[] = {
        {"two folders that differ only in case", {"SETUP/SETUP.INI", "Setup/setup.ini"}, false},
        {"SETUP/SETUP.INI", {"SETUP/SETUP.INI"}, true},
    };
    const auto settings = SettingsBytes(2185);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunTool({mkntfs, "-Q", "-F", "-q", device}).exitCode, 0);
        const Unmount unmountAtEnd{device};
        if (RunTool({ntfs3g, device, mountPoint}).exitCode != 0 || MountPointOfDevice(device) != mountPoint)
            GTEST_SKIP() << "ntfs-3g cannot mount a loop device here";
        for (const std::string& file : c.files) {
            std::filesystem::create_directories(std::filesystem::path(mountPoint + "/" + file).parent_path());
            WriteAll(mountPoint + "/" + file, settings);
        }
        SystemCardMounter mounter;
        auto options = Options(device);
        options.mountPoint = mountPoint;
        const auto outcome = Run(mounter, options);
        if (c.kept) {
            ASSERT_EQ(outcome.code, 0) << outcome.detail;
            ExpectFreshCard(device, settings);
            EXPECT_TRUE(KeepFolderEmpty());
            continue;
        }
        EXPECT_EQ(outcome.code, FormatJob::kSettingsNotKept);
        EXPECT_NE(outcome.detail.find(mountPoint + "/SETUP and " + mountPoint + "/Setup differ only in case"),
                  std::string::npos)
            << outcome.detail;
        EXPECT_NE(outcome.detail.find("The card was not changed."), std::string::npos) << outcome.detail;
        EXPECT_EQ(MountPointOfDevice(device), mountPoint);
        for (const std::string& file : c.files)
            EXPECT_EQ(ReadAll(mountPoint + "/" + file), settings);
        EXPECT_TRUE(KeepFolderEmpty());
    }
}

// A tool that hangs on a failing card does not hang the job: before the format a stop request ends it
// at once, and a tool past its time-out is ended and named; either way the card is left as it was.
// A tool run through a wrapper that started it as a child ends with it, even one that will not
// terminate and must be killed.
TEST_F(FormatJobImage, EndsAToolThatHangsAndLeavesTheCardAsItWas) {
    const auto settings = SettingsBytes(2185);
    enum class Hangs {
        Itself,               // the tool waits as a dead card reader does
        InAChild,             // a wrapper waits for the child it started
        InAChildIgnoringTerm, // likewise, both deaf to the terminate signal
    };
    struct Case {
        const char* tool;
        const char* hangsOn; // the argument that makes it hang, as the job's read passes it
        bool stop;           // ended by the stop request; otherwise by the time-out
        Hangs hangs;
    };
    const Case kCases[] = {
        {"minfo", "-i", true, Hangs::Itself},
        {"mdir", "-a", true, Hangs::Itself},
        {"mcopy", "-n", true, Hangs::Itself},
        {"minfo", "-i", false, Hangs::Itself},
        {"minfo", "-i", false, Hangs::InAChild},
        {"mdir", "-a", true, Hangs::InAChild},
        {"minfo", "-i", true, Hangs::InAChildIgnoringTerm},
    };
    // Whether the process still runs: one that has ended but was never collected (an orphan under an
    // init that does not reap) does not.
    const auto runs = [](pid_t pid) {
        const std::vector<unsigned char> stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
        const std::string text(stat.begin(), stat.end());
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
               text[close + 2] != 'X';
    };
    const auto pidIn = [](const std::string& file) {
        const std::vector<unsigned char> text = ReadAll(file);
        return text.empty() ? pid_t{0} : static_cast<pid_t>(std::stoi(std::string(text.begin(), text.end())));
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(std::string(c.tool) + (c.stop ? " stopped" : " timed out") + ", row " +
                     std::to_string(i));
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        const auto before = Head(Image());
        const std::string folder = scratch_.File("tools-hang-" + std::to_string(i));
        const std::string started = scratch_.File("started");
        const std::string child = scratch_.File("child");
        std::filesystem::remove(started);
        std::filesystem::remove(child);
        {
            ToolFolder tools(folder);
            // It says under which process ids it hangs, then waits; the files are whole once they exist.
            const auto note = [](const std::string& what, const std::string& file) {
                return "echo " + what + " > \"" + file + ".new\"; mv \"" + file + ".new\" \"" + file + "\"; ";
            };
            std::string hang;
            if (c.hangs == Hangs::Itself)
                hang = note("$$", started) + "exec sleep 3600";
            else
                hang = std::string(c.hangs == Hangs::InAChildIgnoringTerm ? "trap '' TERM; " : "") +
                       "sleep 3600 & " + note("$!", child) + note("$$", started) + "wait";
            tools.Script(c.tool, std::string("case \"$1\" in ") + c.hangsOn + ") " + hang + ";; esac\nexec " +
                                     c.tool + " \"$@\"");
        }
        ImageMounter mounter;
        auto options = Options(Image());
        options.toolFolders = {folder, "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
        if (!c.stop)
            options.toolTimeoutMs = 300;
        const auto outcome =
            FormatJob(mounter).Run(options, {}, [&] { return c.stop && std::filesystem::exists(started); });
        if (c.stop) {
            EXPECT_EQ(outcome.code, FormatJob::kStopped);
            EXPECT_EQ(outcome.detail, "The format was stopped. The card was not changed.");
        } else {
            EXPECT_EQ(outcome.code, FormatJob::kSettingsNotKept);
            EXPECT_EQ(outcome.detail, "The settings file could not be read from " + Image() +
                                          ": minfo did not finish within 300 ms and was ended. The card was "
                                          "not changed.");
        }
        const pid_t pid = pidIn(started);
        ASSERT_NE(pid, 0) << "the tool was run";
        EXPECT_NE(::kill(pid, 0), 0) << "the hanging tool is gone";
        if (c.hangs != Hangs::Itself) {
            const pid_t childPid = pidIn(child);
            ASSERT_NE(childPid, 0) << "the tool started its child";
            // The kill reaches the child at once; its end may take a moment.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (runs(childPid) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(runs(childPid)) << "the tool's child " << childPid << " is gone";
            if (runs(childPid))
                ::kill(childPid, SIGKILL); // it would outlive the test
        }
        EXPECT_EQ(Head(Image()), before);
        EXPECT_TRUE(KeepFolderEmpty());
    }
}

// Every failing step keeps the settings file: on the untouched card, or in the kept copy it names.
TEST_F(FormatJobImage, FailingStepsKeepTheSettingsFile) {
    const auto settings = SettingsBytes(2185);

    {
        SCOPED_TRACE("format refused: the card is in use");
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        const auto before = Head(Image());
        const int holder = ::open(Image().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        ImageMounter mounter;
        const auto outcome = Run(mounter, Options(Image()));
        ::close(holder);
        EXPECT_EQ(outcome.code, CFat32Format::kCannotLock);
        EXPECT_EQ(outcome.detail, Image() +
                                      " was not formatted: The card is in use (mounted, or opened by another "
                                      "program). Its settings file is unchanged on the card.");
        EXPECT_EQ(Head(Image()), before);
        std::vector<unsigned char> onCard;
        ASSERT_TRUE(ReadSettingsFromImage(Image(), scratch_.Path().string(), onCard));
        EXPECT_EQ(onCard, settings);
        EXPECT_TRUE(KeepFolderEmpty());
    }
    {
        SCOPED_TRACE("a tool missing");
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        const auto before = Head(Image());
        ToolFolder tools(scratch_.File("tools-nominfo"));
        tools.Link("mmd");
        tools.Link("mcopy");
        ImageMounter mounter;
        auto options = Options(Image());
        options.toolFolders = {tools.Path()};
        const auto outcome = Run(mounter, options);
        EXPECT_EQ(outcome.code, FormatJob::kToolMissing);
        EXPECT_EQ(outcome.detail, "minfo was not found: install mtools. The card was not changed.");
        EXPECT_EQ(Head(Image()), before) << "nothing is written before every tool is there";
    }
    {
        SCOPED_TRACE("writing the settings back fails");
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        ImageMounter mounter;
        auto options = Options(Image());
        options.toolFolders = FailingWriteBackTools();
        const auto outcome = Run(mounter, options);
        EXPECT_EQ(outcome.code, FormatJob::kRestoreFailed);
        EXPECT_FALSE(outcome.settingsRestored);
        ASSERT_FALSE(outcome.keptCopy.empty());
        EXPECT_NE(outcome.detail.find(outcome.keptCopy), std::string::npos) << outcome.detail;
        EXPECT_NE(outcome.detail.find("Disk full"), std::string::npos) << outcome.detail;
        EXPECT_EQ(ReadAll(outcome.keptCopy), settings);
        EXPECT_EQ(RunTool({"fsck.fat", "-n", Image()}).exitCode, 0);
        // The next case is another card: this one's copy would be named to it as waiting.
        std::filesystem::remove_all(Keep());
        std::filesystem::create_directories(Keep());
    }
    {
        // The settings are back, but the check of the new volume finds a fault: a failure, said as such,
        // and the copy stays.
        SCOPED_TRACE("the new volume is not clean");
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        ImageMounter mounter;
        auto options = Options(Image());
        options.toolFolders = UncleanCheckTools();
        const auto outcome = Run(mounter, options);
        EXPECT_EQ(outcome.code, FormatJob::kVolumeUnclean);
        EXPECT_TRUE(outcome.settingsRestored);
        ASSERT_FALSE(outcome.keptCopy.empty());
        EXPECT_EQ(outcome.detail, Image() +
                                      " was formatted and its settings file is back on it, but the check of the "
                                      "new volume found faults (fsck.fat -n: Free cluster summary wrong (5 vs. "
                                      "really 67118)): check the card, or format it again. Its settings file "
                                      "stays kept at " +
                                      outcome.keptCopy + ".");
        EXPECT_EQ(ReadAll(outcome.keptCopy), settings);
        std::filesystem::remove_all(Keep());
        std::filesystem::create_directories(Keep());
    }
    {
        SCOPED_TRACE("a settings file too large to be one");
        const auto huge = SettingsBytes(FormatJob::kMaxSettingsBytes + 1);
        MakeCardImage(Image(), &huge, scratch_.Path().string());
        const auto before = Head(Image());
        ImageMounter mounter;
        const auto outcome = Run(mounter, Options(Image()));
        EXPECT_EQ(outcome.code, FormatJob::kSettingsNotKept);
        EXPECT_NE(outcome.detail.find("setup/setup.ini on " + Image() + " is larger than"), std::string::npos)
            << outcome.detail;
        EXPECT_EQ(outcome.detail.find(Keep()), std::string::npos) << "names the card's file, not a copy";
        EXPECT_EQ(Head(Image()), before);
    }
}

// A card formatted whose settings are not back (or whose new volume is unclean) is not left out of the
// tree without a word: it is mounted again where the backend can do it, and the result says that it
// stays out where it cannot.
TEST_F(FormatJobImage, ACardLeftWithoutItsSettingsIsMountedAgainOrSaysItStaysOut) {
    const std::vector<std::string> uncleanTools = UncleanCheckTools();
    struct Case {
        const char* name;
        std::vector<std::string> tools;
        int code;
        bool canMount;
    };
    const Case kCases[] = {
        {"a failed write-back, mounted again", FailingWriteBackTools(), FormatJob::kRestoreFailed, true},
        {"a failed write-back, left out", FailingWriteBackTools(), FormatJob::kRestoreFailed, false},
        {"an unclean volume, mounted again", uncleanTools, FormatJob::kVolumeUnclean, true},
        {"an unclean volume, left out", uncleanTools, FormatJob::kVolumeUnclean, false},
    };
    const auto settings = SettingsBytes(2185);
    const std::string mountPoint = scratch_.File("mounted");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Keep());
        std::filesystem::create_directories(Keep());
        MakeCardImage(Image(), nullptr, scratch_.Path().string());
        std::filesystem::create_directories(mountPoint + "/setup");
        WriteAll(mountPoint + "/setup/setup.ini", settings);
        ImageMounter mounter(c.canMount, mountPoint);
        mounter.emptyOnUnmount = true;
        auto options = Options(Image());
        options.mountPoint = mountPoint;
        options.toolFolders = c.tools;
        const auto outcome = Run(mounter, options);
        EXPECT_EQ(outcome.code, c.code) << outcome.detail;
        ASSERT_TRUE(std::filesystem::is_regular_file(outcome.keptCopy)) << outcome.detail;
        EXPECT_EQ(ReadAll(outcome.keptCopy), settings);
        const std::string staysOut = Image() + " is not mounted now: mount it again in the file manager.";
        if (c.canMount) {
            EXPECT_EQ(mounter.mounted, std::vector<std::string>{Image()});
            EXPECT_EQ(outcome.mountPoint, "/media/test/CARD");
            EXPECT_EQ(outcome.detail.find("not mounted"), std::string::npos) << outcome.detail;
        } else {
            EXPECT_TRUE(mounter.mounted.empty());
            EXPECT_NE(outcome.detail.find(staysOut), std::string::npos) << outcome.detail;
        }
    }
}

// Starts that follow one another from the same options, as the options dialog gives them: whatever
// came before, the card ends with its own settings file, byte for byte, or is left as it was.
TEST_F(FormatJobImage, SequencesOfStartsKeepTheSettingsFile) {
    const auto settings = SettingsBytes(2185);
    const std::string listed = scratch_.File("listed"); // stands for the card's mount point
    const std::vector<std::string> failingWrite = FailingWriteBackTools();

    struct Step {
        enum Kind { Format, FormatWhileHeld, FormatFailingWrite, CheckAndFix } kind;
        int code; // the format's outcome
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case kCases[] = {
        {"second Start after the format was refused",
         {{Step::FormatWhileHeld, CFat32Format::kCannotLock}, {Step::Format, 0}}},
        {"second Start after the settings could not be written back",
         {{Step::FormatFailingWrite, FormatJob::kRestoreFailed},
          {Step::FormatFailingWrite, FormatJob::kRestoreFailed},
          {Step::Format, 0}}},
        {"a format after a check", {{Step::CheckAndFix, 0}, {Step::Format, 0}}},
        {"two formats", {{Step::Format, 0}, {Step::Format, 0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        // The card is mounted at the listed folder when the first Start comes; unmounted, the folder
        // is empty.
        std::filesystem::create_directories(listed + "/setup");
        WriteAll(listed + "/setup/setup.ini", settings);
        ImageMounter mounter(/*canMount=*/false, listed);
        mounter.emptyOnUnmount = true;
        auto options = Options(Image());
        options.mountPoint = listed;
        for (const Step& step : c.steps) {
            if (step.kind == Step::CheckAndFix) {
                CardCheckJob::Options check;
                check.device = Image();
                check.mountPoint = listed;
                EXPECT_TRUE(CardCheckJob(mounter).Run(check, {}, {}).success);
                continue;
            }
            auto stepOptions = options;
            if (step.kind == Step::FormatFailingWrite)
                stepOptions.toolFolders = failingWrite;
            const int holder = step.kind == Step::FormatWhileHeld ? ::open(Image().c_str(), O_RDONLY) : -1;
            if (holder >= 0) {
                ASSERT_EQ(::flock(holder, LOCK_EX), 0);
            }
            const auto outcome = Run(mounter, stepOptions);
            if (holder >= 0)
                ::close(holder);
            EXPECT_EQ(outcome.code, step.code) << outcome.detail;
            // Nothing is handed on from one Start to the next: the job finds the card's copy itself.
            if (step.code == FormatJob::kRestoreFailed) {
                ASSERT_FALSE(outcome.keptCopy.empty());
                EXPECT_EQ(ReadAll(outcome.keptCopy), settings);
            }
        }
        EXPECT_TRUE(mounter.mountedAt.empty());
        ExpectFreshCard(Image(), settings);
        EXPECT_TRUE(KeepFolderEmpty());
    }
}

// Cards come and go in reader slots while copies wait, and jobs are killed or stopped at every point:
// writes that stop part-way (the card pulled, or failing), write-backs that fail, are cut short, are
// killed part-way or lose their bytes, cards that share a size or even a serial, blank and damaged
// cards, a card swapped in the reader while the job waits, a settings file written on the card between
// jobs. Every job is a fresh one, as from a reopened disk manager or a restarted viewer. At the end
// each card holds its own settings file byte for byte (the default file where it never had a readable
// one) and passes fsck.fat -n, no card holds another's, and a copy left over is named and holds a file
// of its card.
TEST_F(FormatJobImage, EveryCardKeepsItsOwnSettingsWhateverStopsAJob) {
    enum class Do {
        Format,           // a Start
        KillAfter,        // a Start whose process is killed after the step named
        KillWhileZeroing, // a Start killed by the kernel (SIGXFSZ) at a write past the card's first 64 KiB
        StopWrites,       // a Start whose writes fail past the first 64 KiB
        LimitFileSize,    // a Start under a file-size limit of `limit` bytes (the keep folder's files too)
        FailWriteBack,    // a Start whose write-back of the settings file fails before it writes
        CutWriteBack,     // a Start whose write-back puts only the first 100 bytes on the card, then fails
        KillWriteBack,    // a Start whose write-back (mcopy) is killed at its second write: no FAT chain
        LoseWriteBack,    // a Start whose write-back puts zeros of the file's size on the card, then fails
        SwapAtUnmount,    // a Start while the named card replaces the card in the slot after the unmount
        SwapAtFormatted,  // the same, once the card in the slot is formatted, before the put-back
        // What a job killed before this step left in the keep folder is named, as earlier versions named
        // a job's reservations, after a process that runs now (pid 1): its id went to another process.
        PidReused,
        Edit,             // the recorder (or the setup dialog) writes new settings onto the card
        Insert,           // the card goes into the slot (the card there is taken out)
        InsertElsewhere,  // the card goes into another slot: a new device name
    };
    struct Step {
        Do what;
        char card;
        int code = 0; // for a Start
        const char* killAt = "";
        rlim_t limit = 0;
    };
    enum class Kind { Own, NoFile, Clone, Other, Blank, Damaged, OtherSizeBlank };
    struct Case {
        const char* name;
        std::map<char, Kind> cards; // card 'A' is always in the slot first
        std::vector<Step> steps;
        std::map<char, char> expect; // card -> 'O' its original file, 'E' its edited file, 'D' the default
        size_t copiesLeft;           // copies of A's file left in the keep folder
        char leftHolds = 'O';        // which of A's files they hold
        size_t sizeA = 2185;
    };
    const int killed = kKilled;
    const int restoreFailed = FormatJob::kRestoreFailed;
    const int stopped = CFat32Format::kWriteStopped;
    const Case kCases[] = {
        {"writes stop part-way, then a second Start",
         {{'A', Kind::Own}},
         {{Do::StopWrites, 'A', stopped}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"write-back fails, another card in the slot, then the first card again",
         {{'A', Kind::Own}, {'B', Kind::Other}},
         {{Do::FailWriteBack, 'A', restoreFailed}, {Do::Insert, 'B'}, {Do::Format, 'B'}, {Do::Insert, 'A'},
          {Do::Format, 'A'}},
         {{'A', 'O'}, {'B', 'O'}},
         0},
        {"writes stop part-way, another card of the same size in the slot, then the first card again",
         {{'A', Kind::Own}, {'B', Kind::Other}},
         {{Do::StopWrites, 'A', stopped}, {Do::Insert, 'B'}, {Do::Format, 'B'}, {Do::Insert, 'A'},
          {Do::Format, 'A'}},
         {{'A', 'O'}, {'B', 'O'}},
         0},
        {"writes stop part-way, a card of another size with no volume, then the first card again",
         {{'A', Kind::Own}, {'B', Kind::OtherSizeBlank}},
         {{Do::StopWrites, 'A', stopped}, {Do::Insert, 'B'}, {Do::Format, 'B'}, {Do::Insert, 'A'},
          {Do::Format, 'A'}},
         {{'A', 'O'}, {'B', 'D'}},
         0},
        {"writes stop part-way, then the card in another slot",
         {{'A', Kind::Own}},
         {{Do::StopWrites, 'A', stopped}, {Do::InsertElsewhere, 'A'}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"write-back fails, then writes stop part-way, then a third Start",
         {{'A', Kind::Own}},
         {{Do::FailWriteBack, 'A', restoreFailed}, {Do::StopWrites, 'A', stopped}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"a clone of A (its size and serial) with its own file, after A's job was killed once its copy was kept",
         {{'A', Kind::Own}, {'B', Kind::Clone}},
         {{Do::KillAfter, 'A', killed, "kept"}, {Do::Insert, 'B'}, {Do::Format, 'B'}, {Do::Insert, 'A'},
          {Do::Format, 'A'}},
         {{'A', 'O'}, {'B', 'O'}},
         0},
        {"A killed once its copy was kept, its file then edited, then A formatted",
         {{'A', Kind::Own}},
         {{Do::KillAfter, 'A', killed, "kept"}, {Do::Edit, 'A'}, {Do::Format, 'A'}},
         {{'A', 'E'}},
         1},
        {"A's writes stopped part-way, then a blank and a damaged card of its size, then A",
         {{'A', Kind::Own}, {'C', Kind::Blank}, {'D', Kind::Damaged}},
         {{Do::StopWrites, 'A', stopped}, {Do::Insert, 'C'}, {Do::Format, 'C'}, {Do::Insert, 'D'},
          {Do::Format, 'D'}, {Do::Insert, 'A'}, {Do::Format, 'A'}},
         {{'A', 'O'}, {'C', 'D'}, {'D', 'D'}},
         0},
        {"two cards stopped part-way in turn, then each formatted",
         {{'A', Kind::Own}, {'B', Kind::Other}},
         {{Do::StopWrites, 'A', stopped}, {Do::Insert, 'B'}, {Do::StopWrites, 'B', stopped},
          {Do::Format, 'B'}, {Do::Insert, 'A'}, {Do::Format, 'A'}},
         {{'A', 'O'}, {'B', 'O'}},
         0},
        {"killed once the copy was kept, then a fresh job",
         {{'A', Kind::Own}},
         {{Do::KillAfter, 'A', killed, "kept"}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"killed after the unmount, then a fresh job",
         {{'A', Kind::Own}},
         {{Do::KillAfter, 'A', killed, "unmounted"}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"killed while zeroing, then a fresh job",
         {{'A', Kind::Own}},
         {{Do::KillWhileZeroing, 'A', killed}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"killed after the boot sector, then a fresh job",
         {{'A', Kind::Own}},
         {{Do::KillAfter, 'A', killed, "formatted"}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"killed while zeroing, then a clone of A with its own file, then A",
         {{'A', Kind::Own}, {'B', Kind::Clone}},
         {{Do::KillWhileZeroing, 'A', killed}, {Do::Insert, 'B'}, {Do::Format, 'B'}, {Do::Insert, 'A'},
          {Do::Format, 'A'}},
         {{'A', 'O'}, {'B', 'O'}},
         0},
        {"a 4,000-byte file under a 512-byte file-size limit, then a fresh job",
         {{'A', Kind::Own}},
         {{Do::LimitFileSize, 'A', FormatJob::kSettingsNotKept, "", 512}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0,
         'O',
         4000},
        // The job cannot even note in its own file which serial it is about to write.
        {"a card without settings under a file-size limit of 0: nothing is written",
         {{'A', Kind::NoFile}},
         {{Do::LimitFileSize, 'A', FormatJob::kSettingsNotKept, "", 0}, {Do::Format, 'A'}},
         {{'A', 'D'}},
         0},
        {"a write-back cut short, then a fresh job",
         {{'A', Kind::Own}},
         {{Do::CutWriteBack, 'A', restoreFailed}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"a write-back killed at its second write (the file's clusters free), then a fresh job",
         {{'A', Kind::Own}},
         {{Do::KillWriteBack, 'A', restoreFailed}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"a write-back whose bytes were lost (zeros of the file's size), then a fresh job",
         {{'A', Kind::Own}},
         {{Do::LoseWriteBack, 'A', restoreFailed}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        // The file on the card reads whole and is no debris of the write-back: the recorder may have
        // written it. The kept file goes back, and the card's file is kept beside it.
        {"a write-back cut short, the file then written on the card, then a fresh job",
         {{'A', Kind::Own}},
         {{Do::CutWriteBack, 'A', restoreFailed}, {Do::Edit, 'A'}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         1,
         'E'},
        {"a write-back that failed, a file then written on the card, a job killed once kept, then a fresh job",
         {{'A', Kind::Own}},
         {{Do::FailWriteBack, 'A', restoreFailed}, {Do::Edit, 'A'}, {Do::KillAfter, 'A', killed, "kept"},
          {Do::Format, 'A'}},
         {{'A', 'O'}},
         1,
         'E'},
        {"card B swapped into the slot after A was unmounted, then each card formatted",
         {{'A', Kind::Own}, {'B', Kind::Other}},
         {{Do::SwapAtUnmount, 'B', FormatJob::kDriveChanged}, {Do::Format, 'B'}, {Do::Insert, 'A'},
          {Do::Format, 'A'}},
         {{'A', 'O'}, {'B', 'O'}},
         0},
        {"card B swapped into the slot once A was formatted, then each card formatted",
         {{'A', Kind::Own}, {'B', Kind::Other}},
         {{Do::SwapAtFormatted, 'B', FormatJob::kRestoreFailed}, {Do::Format, 'B'}, {Do::Insert, 'A'},
          {Do::Format, 'A'}},
         {{'A', 'O'}, {'B', 'O'}},
         0},
        {"A killed once formatted, its job's id then another process's, then A in the same slot",
         {{'A', Kind::Own}},
         {{Do::KillAfter, 'A', killed, "formatted"}, {Do::PidReused, 'A'}, {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"A killed once formatted, its job's id then another process's, then A in another slot",
         {{'A', Kind::Own}},
         {{Do::KillAfter, 'A', killed, "formatted"}, {Do::PidReused, 'A'}, {Do::InsertElsewhere, 'A'},
          {Do::Format, 'A'}},
         {{'A', 'O'}},
         0},
        {"a clone of A swapped in after the unmount, while A's copy waited from a failed write-back",
         {{'A', Kind::Own}, {'B', Kind::Clone}},
         {{Do::FailWriteBack, 'A', restoreFailed}, {Do::SwapAtUnmount, 'B', FormatJob::kDriveChanged},
          {Do::Format, 'B'}, {Do::Insert, 'A'}, {Do::Format, 'A'}},
         {{'A', 'O'}, {'B', 'O'}},
         0},
    };
    const std::vector<std::string> system{"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
    // Tool folders whose mcopy changes the write-back (its first argument -o) and passes on the rest.
    const auto writeBackTools = [&](const std::string& name, const std::string& writeBack) {
        ToolFolder tools(scratch_.File(name));
        tools.Script("mcopy", "case \"$1\" in -o) " + writeBack + ";; esac\nexec mcopy \"$@\"");
        std::vector<std::string> folders{tools.Path()};
        folders.insert(folders.end(), system.begin(), system.end());
        return folders;
    };
    std::map<Do, std::vector<std::string>> toolsFor{
        {Do::FailWriteBack, FailingWriteBackTools()},
        {Do::CutWriteBack,
         writeBackTools("tools-cut", "head -c 100 \"$4\" > \"$4.cut\"; mcopy -o -i \"$3\" \"$4.cut\" \"$5\";"
                                     " rm -f \"$4.cut\"; echo \"mcopy: Disk full\" >&2; exit 1")},
        {Do::LoseWriteBack,
         writeBackTools("tools-lose", "head -c \"$(stat -c %s \"$4\")\" /dev/zero > \"$4.lost\"; mcopy -o -i \"$3\""
                                      " \"$4.lost\" \"$5\"; rm -f \"$4.lost\"; echo \"mcopy: Input/output error\" >&2;"
                                      " exit 1")},
        {Do::KillWriteBack,
         writeBackTools("tools-kill", "exec strace -o /dev/null -e trace=write,pwrite64 "
                                      "-e inject=write,pwrite64:signal=KILL:when=2 mcopy \"$@\"")},
    };
    const bool haveStrace = !ToolProcess().FindTool("strace").empty();
    const std::string slot = scratch_.File("slot.img");
    const std::string otherSlot = scratch_.File("other-slot.img");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (!haveStrace && std::any_of(c.steps.begin(), c.steps.end(),
                                       [](const Step& s) { return s.what == Do::KillWriteBack; })) {
            std::cout << "skipped without strace: " << c.name << "\n";
            continue;
        }
        std::filesystem::remove_all(Keep());
        std::filesystem::create_directories(Keep());
        std::filesystem::remove(otherSlot);
        std::map<char, std::string> shelf;
        std::map<char, std::vector<unsigned char>> original;
        std::map<char, std::vector<unsigned char>> edited;
        for (const auto& [card, kind] : c.cards) {
            shelf[card] = scratch_.File(std::string(1, card) + ".img");
            original[card] = SettingsOf(card, card == 'A' ? c.sizeA : 1500);
            edited[card] = SettingsOf(static_cast<char>(card + 32), 1700);
            const std::string serial = kind == Kind::Clone || card == 'A' ? "1A2B3C4D" : "5E6F7081";
            if (kind == Kind::Blank || kind == Kind::OtherSizeBlank) {
                std::ofstream(shelf[card], std::ios::binary | std::ios::trunc).close();
                std::filesystem::resize_file(shelf[card],
                                             (kCardSectors + (kind == Kind::Blank ? 0 : 4096)) * 512);
                continue;
            }
            MakeCardImage(shelf[card], kind == Kind::NoFile ? nullptr : &original[card], scratch_.Path().string(),
                          false, serial);
            if (kind == Kind::Damaged) {
                std::fstream head(shelf[card], std::ios::binary | std::ios::in | std::ios::out);
                const std::vector<char> garbage(1 << 20, static_cast<char>(0xA5));
                head.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
            }
        }
        std::filesystem::rename(shelf['A'], slot);
        std::map<char, std::string> where = shelf;
        where['A'] = slot;
        char inSlot = 'A';
        const auto insert = [&](char card) {
            std::filesystem::rename(slot, shelf[inSlot]);
            where[inSlot] = shelf[inSlot];
            std::filesystem::rename(where[card], slot);
            where[card] = slot;
            inSlot = card;
        };
        std::string lastDetail;
        std::string lastCardFileCopy;
        for (const Step& step : c.steps) {
            if (step.what == Do::Insert) {
                insert(step.card);
                continue;
            }
            if (step.what == Do::InsertElsewhere) {
                std::filesystem::rename(where[step.card], otherSlot);
                where[step.card] = otherSlot;
                continue;
            }
            if (step.what == Do::PidReused) {
                std::string copies;
                for (const auto& entry : std::filesystem::directory_iterator(Keep()))
                    if (entry.path().extension() == ".ini")
                        copies += entry.path().filename().string() + "\n";
                for (const std::string& device : {slot, otherSlot})
                    std::ofstream(Keep() + "/tmp-1-card-" + KeptSettingsStore::CardKey(device)) << copies;
                continue;
            }
            const bool swap = step.what == Do::SwapAtUnmount || step.what == Do::SwapAtFormatted;
            const std::string device = swap ? slot : where[step.card];
            ASSERT_TRUE(device == slot || device == otherSlot);
            if (step.what == Do::Edit) {
                const std::string file = scratch_.File("edited.ini");
                WriteAll(file, edited[step.card]);
                ASSERT_EQ(RunTool({"mcopy", "-o", "-i", device, file, "::/setup/setup.ini"}).exitCode, 0);
                continue;
            }
            auto options = Options(device);
            if (toolsFor.count(step.what) != 0)
                options.toolFolders = toolsFor[step.what];
            std::vector<unsigned char> swappedInBefore;
            const char takenOut = inSlot;
            FormatJob::Outcome outcome;
            if (swap) {
                swappedInBefore = Head(where[step.card]);
                options.afterStep = [&](const std::string& at) {
                    if (at == (step.what == Do::SwapAtUnmount ? "unmounted" : "formatted"))
                        insert(step.card);
                };
            }
            if (step.what == Do::KillAfter || step.what == Do::KillWhileZeroing || step.what == Do::StopWrites ||
                step.what == Do::LimitFileSize) {
                const rlim_t limitBytes = step.what == Do::LimitFileSize ? step.limit : 65'536;
                const bool killWrites = step.what == Do::KillWhileZeroing;
                ChildOutcome child = RunInChild(
                    options,
                    [limitBytes, killWrites, what = step.what] {
                        if (what == Do::KillAfter)
                            return;
                        // Ignored, the signal turns a write past the limit into a failed write.
                        std::signal(SIGXFSZ, killWrites ? SIG_DFL : SIG_IGN);
                        const rlimit limit{limitBytes, limitBytes};
                        ::setrlimit(RLIMIT_FSIZE, &limit);
                    },
                    step.killAt);
                outcome.code = child.code;
                outcome.detail = child.detail;
                outcome.keptCopy = child.keptCopy;
            } else {
                ImageMounter mounter;
                outcome = Run(mounter, options);
            }
            EXPECT_EQ(outcome.code, step.code) << outcome.detail;
            lastDetail = outcome.detail;
            lastCardFileCopy = outcome.cardFileCopy;
            if (!outcome.keptCopy.empty()) {
                EXPECT_TRUE(std::filesystem::is_regular_file(outcome.keptCopy)) << "a copy named is there";
            }
            if (step.code == 0) {
                EXPECT_TRUE(outcome.keptCopy.empty()) << outcome.detail;
            }
            if (step.code == stopped || step.code == restoreFailed) {
                // Written to, and its settings not back: its copy stays, named, holding its own file.
                ASSERT_FALSE(outcome.keptCopy.empty()) << outcome.detail;
                EXPECT_NE(outcome.detail.find(outcome.keptCopy), std::string::npos) << outcome.detail;
                EXPECT_EQ(ReadAll(outcome.keptCopy), original[swap ? takenOut : step.card]);
                EXPECT_EQ(outcome.detail.find("unchanged"), std::string::npos) << outcome.detail;
            }
            if (step.code == stopped) {
                EXPECT_NE(outcome.detail.find("was left part-formatted"), std::string::npos) << outcome.detail;
            }
            if (step.code == FormatJob::kSettingsNotKept || step.code == CFat32Format::kNothingWritten) {
                EXPECT_NE(outcome.detail.find(step.code == FormatJob::kSettingsNotKept ? "The card was not changed"
                                                                                        : "nothing on it was changed"),
                          std::string::npos)
                    << outcome.detail;
                EXPECT_EQ(outcome.detail.find("part-formatted"), std::string::npos) << outcome.detail;
            }
            if (swap) {
                // The card swapped in was not written; the card taken out keeps what it had.
                EXPECT_NE(outcome.detail.find(step.what == Do::SwapAtUnmount ? "holds another card now"
                                                                             : "another card is in the reader"),
                          std::string::npos)
                    << outcome.detail;
                EXPECT_EQ(Head(slot), swappedInBefore);
                // What was kept of the card taken out stays kept for it, named.
                ASSERT_FALSE(outcome.keptCopy.empty()) << outcome.detail;
                EXPECT_NE(outcome.detail.find(outcome.keptCopy), std::string::npos) << outcome.detail;
                EXPECT_EQ(ReadAll(outcome.keptCopy), original[takenOut]);
            }
        }
        const auto defaults = DefaultSettings();
        for (const auto& [card, expected] : c.expect) {
            SCOPED_TRACE(std::string("card ") + card);
            ExpectFreshCard(where[card], expected == 'O'   ? original[card]
                                         : expected == 'E' ? edited[card]
                                                           : defaults);
        }
        std::vector<std::string> copies;
        for (const auto& entry : std::filesystem::directory_iterator(Keep()))
            if (entry.path().extension() == ".ini")
                copies.push_back(entry.path().string());
        ASSERT_EQ(copies.size(), c.copiesLeft) << lastDetail;
        for (const std::string& copy : copies) {
            EXPECT_EQ(ReadAll(copy), c.leftHolds == 'O' ? original['A'] : edited['A'])
                << "a copy left holds a file of its own card";
            EXPECT_NE(lastDetail.find(copy), std::string::npos) << lastDetail;
            EXPECT_EQ(lastDetail.find("other cards"), std::string::npos) << lastDetail;
        }
    }
}
// What else lies in the keep folder never stops a job: FIFOs and links named like copies and records
// are passed over and named, leftovers of killed jobs go, and a lock that cannot be had ends the job
// with the reason before the card is touched. A full keep folder (a small memory file system, as root)
// refuses the format with the card untouched; once there is room, a fresh job keeps the file.
TEST_F(FormatJobImage, TroubleInTheKeepFolderEndsTheJobWithTheReason) {
    const auto settings = SettingsBytes(2185);
    {
        SCOPED_TRACE("FIFOs and links named like copies and records");
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        ASSERT_EQ(::mkfifo((Keep() + "/setup-fifo.ini").c_str(), 0600), 0);
        WriteAll(Keep() + "/setup-piped.ini", settings);
        ASSERT_EQ(::mkfifo((Keep() + "/setup-piped.card").c_str(), 0600), 0);
        std::filesystem::create_symlink("/etc/passwd", Keep() + "/setup-link.ini");
        ASSERT_EQ(::mkfifo((Keep() + "/setup-new.card.new").c_str(), 0600), 0);
        WriteAll(Keep() + "/read-abc123.ini", settings);
        // Five copies wait for other cards, and the one with a FIFO for its record: three are named
        // (those with a record first), the rest counted.
        for (int i = 0; i < 5; ++i) {
            const std::string stem = Keep() + "/setup-other" + std::to_string(i);
            WriteAll(stem + ".ini", SettingsOf('O', 100));
            std::ofstream(stem + ".card") << "size-bytes=1000000000\nnew-serials=0000000" << i << "\nstage=stopped\n";
        }
        ImageMounter mounter;
        const auto outcome = Run(mounter, Options(Image()));
        ASSERT_EQ(outcome.code, 0) << outcome.detail;
        EXPECT_NE(outcome.detail.find("Passed over in the keep folder: "), std::string::npos) << outcome.detail;
        EXPECT_NE(outcome.detail.find("; and 3 more in " + Keep() + "."), std::string::npos) << outcome.detail;
        size_t named = 0;
        for (size_t at = 0; (at = outcome.detail.find("/setup-other", at)) != std::string::npos; ++at)
            ++named;
        EXPECT_EQ(named, 3u) << outcome.detail;
        for (const char* name : {"/setup-fifo.ini is no regular file", "/setup-piped.card is no regular file",
                                 "/setup-link.ini is no regular file"})
            EXPECT_NE(outcome.detail.find(Keep() + name), std::string::npos) << outcome.detail;
        EXPECT_FALSE(std::filesystem::exists(Keep() + "/setup-new.card.new")) << "a leftover";
        EXPECT_FALSE(std::filesystem::exists(Keep() + "/read-abc123.ini")) << "a leftover";
        ExpectFreshCard(Image(), settings);
        std::filesystem::remove_all(Keep());
        std::filesystem::create_directories(Keep());
    }
    {
        SCOPED_TRACE("the lock file is a FIFO");
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        const auto before = Head(Image());
        ASSERT_EQ(::mkfifo((Keep() + "/.lock").c_str(), 0600), 0);
        ImageMounter mounter;
        const auto outcome = Run(mounter, Options(Image()));
        std::filesystem::remove(Keep() + "/.lock");
        ExpectRefused(outcome, FormatJob::kSettingsNotKept,
                      "The settings file could not be kept: Cannot lock the folder " + Keep() + ": " + Keep() +
                          "/.lock is no regular file. The card was not changed.",
                      before);
    }
    {
        // The record cannot say that the card is about to be written (here a folder sits in its
        // place): the job ends before the format, and undoes its keep with the folder's lock, which it
        // no longer holds itself.
        SCOPED_TRACE("the record cannot be written before the format");
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        const auto before = Head(Image());
        auto options = Options(Image());
        options.afterStep = [this](const std::string& step) {
            if (step != "unmounted")
                return;
            for (const auto& entry : std::filesystem::directory_iterator(Keep()))
                if (entry.path().extension() == ".card" && std::filesystem::remove(entry.path()))
                    std::filesystem::create_directory(entry.path());
        };
        ImageMounter mounter;
        const auto outcome = Run(mounter, options);
        EXPECT_EQ(outcome.code, FormatJob::kSettingsNotKept);
        EXPECT_NE(outcome.detail.find("The settings file could not be kept: Cannot write "), std::string::npos)
            << outcome.detail;
        EXPECT_EQ(Head(Image()), before);
        for (const auto& entry : std::filesystem::directory_iterator(Keep())) {
            EXPECT_NE(entry.path().extension(), ".ini") << "the copy made for the card went: " << entry.path();
            std::filesystem::remove_all(entry.path());
        }
    }
    const testsupport::MemoryFileSystem keepFs(scratch_.File("full-keep"), "64k");
    if (keepFs.Path().empty())
        GTEST_SKIP() << keepFs.SkipReason();
    const std::string full = keepFs.Path().string();
    {
        SCOPED_TRACE("a full keep folder");
        // Fill it: the lock file and the serial's mark fit, a copy does not.
        ASSERT_EQ(RunTool({"dd", "if=/dev/zero", "of=" + full + "/filler", "bs=4096", "count=14"}).exitCode, 0);
        std::ofstream(full + "/filler2", std::ios::binary) << std::string(4096, 'x'); // to the last block
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        const auto before = Head(Image());
        ImageMounter mounter;
        auto options = Options(Image());
        options.keepFolder = full;
        const auto outcome = Run(mounter, options);
        EXPECT_EQ(outcome.code, FormatJob::kSettingsNotKept) << outcome.detail;
        EXPECT_NE(outcome.detail.find("No space left on device"), std::string::npos) << outcome.detail;
        EXPECT_NE(outcome.detail.find("The card was not changed."), std::string::npos) << outcome.detail;
        EXPECT_EQ(Head(Image()), before);
        std::filesystem::remove(full + "/filler");
        std::filesystem::remove(full + "/filler2");
        const auto again = Run(mounter, options);
        ASSERT_EQ(again.code, 0) << again.detail;
        ExpectFreshCard(Image(), settings);
    }
}

// An exFAT or NTFS card whose volume can be read but whose files cannot while it is unmounted is
// refused untouched, in plain words, with the way to have its settings kept. A whole NTFS volume, whose
// boot sector minfo takes for a FAT one, is known before mtools is asked: none of its text shows.
TEST_F(FormatJobImage, RefusesAnUnmountedVolumeWhoseFilesCannotBeRead) {
    struct Case {
        const char* name;
        const char* kind;
    };
    const Case kCases[] = {
        {"exFAT", "exFAT"}, {"an NTFS boot sector", "NTFS"}, {"a whole NTFS volume", "NTFS"}};
    for (const auto& [name, kind] : kCases) {
        SCOPED_TRACE(name);
        std::ofstream(Image(), std::ios::binary | std::ios::trunc).close();
        std::filesystem::resize_file(Image(), kCardSectors * 512);
        if (std::string(kind) == "exFAT") {
            if (RunTool({"mkfs.exfat", Image()}).exitCode != 0)
                GTEST_SKIP() << "mkfs.exfat (exfatprogs) is not installed";
        } else if (std::string(name) == "a whole NTFS volume") {
            const std::string mkntfs = SystemTool("mkfs.ntfs");
            if (mkntfs.empty())
                GTEST_SKIP() << "mkfs.ntfs (ntfs-3g) is not installed";
            ASSERT_EQ(RunTool({mkntfs, "-Q", "-F", "-q", Image()}).exitCode, 0);
        } else {
            // An NTFS boot sector as its formatter writes it: what the job looks at of it.
            std::fstream image(Image(), std::ios::binary | std::ios::in | std::ios::out);
            std::array<char, 512> boot{};
            std::memcpy(boot.data() + 3, "NTFS    ", 8);
            boot[11] = 0;
            boot[12] = 2;
            boot[13] = 8;
            boot[510] = 0x55;
            boot[511] = static_cast<char>(0xAA);
            image.write(boot.data(), boot.size());
        }
        const auto before = Head(Image());
        ImageMounter mounter;
        ExpectRefused(Run(mounter, Options(Image())), FormatJob::kFilesUnreadable,
                      Image() + " holds an " + kind +
                          " volume, whose files cannot be read while it is not mounted, so its settings file "
                          "cannot be kept: mount the card (open it in the file manager), then start the format "
                          "again. The card was not changed.",
                      before);
    }
}

// After the unmount the job waits for another process that still holds the device (as a FUSE server
// does while it writes its last sectors), and writes only once it has let go; one that never lets go
// ends the job untouched, named.
TEST_F(FormatJobImage, WaitsUntilNoOtherProcessHoldsTheCard) {
    const auto settings = SettingsBytes(2185);
    const std::string listed = scratch_.File("listed");
    // A process that holds the image open until told to let go (its pipe closed).
    struct Holder {
        pid_t pid = -1;
        int tell = -1;
        explicit Holder(const std::string& path) {
            int fds[2];
            if (::pipe(fds) != 0)
                return;
            int opened[2];
            if (::pipe(opened) != 0)
                return;
            pid = ::fork();
            if (pid == 0) {
                ::close(fds[1]);
                ::close(opened[0]);
                const int fd = ::open(path.c_str(), O_RDWR);
                [[maybe_unused]] ssize_t n = ::write(opened[1], "x", 1);
                char c;
                n = ::read(fds[0], &c, 1);
                ::close(fd);
                _exit(0);
            }
            ::close(fds[0]);
            ::close(opened[1]);
            char c;
            [[maybe_unused]] const ssize_t n = ::read(opened[0], &c, 1); // it holds the image now
            ::close(opened[0]);
            tell = fds[1];
        }
        void LetGo() {
            if (tell >= 0)
                ::close(tell);
            tell = -1;
            if (pid > 0)
                ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        ~Holder() { LetGo(); }
    };
    for (const bool letsGo : {false, true}) {
        SCOPED_TRACE(letsGo ? "lets go after the unmount" : "never lets go");
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        const auto before = Head(Image());
        std::filesystem::create_directories(listed + "/setup");
        WriteAll(listed + "/setup/setup.ini", settings);
        ImageMounter mounter(/*canMount=*/false, listed);
        mounter.emptyOnUnmount = true;
        auto options = Options(Image());
        options.mountPoint = listed;
        Holder holder(Image());
        ASSERT_GT(holder.pid, 0);
        const pid_t holderPid = holder.pid;
        if (letsGo)
            options.afterStep = [&holder](const std::string& step) {
                if (step == "unmounted")
                    holder.LetGo();
            };
        else
            options.releaseDeadlineMs = 300;
        const auto outcome = Run(mounter, options);
        if (letsGo) {
            ASSERT_EQ(outcome.code, 0) << outcome.detail;
            ExpectFreshCard(Image(), settings);
            continue;
        }
        EXPECT_EQ(outcome.code, CFat32Format::kCannotLock);
        EXPECT_EQ(outcome.detail.rfind(Image() + " is still in use after it was unmounted (held open by ", 0), 0u)
            << outcome.detail;
        EXPECT_NE(outcome.detail.find("(pid " + std::to_string(holderPid) + ")"), std::string::npos)
            << outcome.detail;
        EXPECT_NE(outcome.detail.find("The card was not changed."), std::string::npos) << outcome.detail;
        EXPECT_EQ(Head(Image()), before);
        EXPECT_TRUE(KeepFolderEmpty());
    }
}

// Two jobs at once, each on its own card against one keep folder, both starting from one clock
// value: each chooses its serial while the other's is taken, and the cards get different ones.
TEST_F(FormatJobImage, TwoJobsAtOnceGiveTheirCardsDifferentSerials) {
    const auto [settingsA, settingsB, imageA, imageB] = MakeTwoCards("5E6F7081");
    // Each job goes on from "kept" only once both have kept: both serials are chosen before either
    // job ends.
    std::mutex mutex;
    std::condition_variable bothKept;
    int kept = 0;
    const auto meet = [&](const std::string& step) {
        if (step != "kept")
            return;
        std::unique_lock<std::mutex> lock(mutex);
        ++kept;
        bothKept.notify_all();
        bothKept.wait_for(lock, std::chrono::seconds(60), [&] { return kept == 2; });
    };
    FormatJob::Outcome outcomeA;
    FormatJob::Outcome outcomeB;
    std::thread jobA([&] {
        ImageMounter mounter;
        auto options = Options(imageA);
        options.afterStep = meet;
        outcomeA = FormatJob(mounter).Run(options);
    });
    std::thread jobB([&] {
        ImageMounter mounter;
        auto options = Options(imageB);
        options.afterStep = meet;
        outcomeB = FormatJob(mounter).Run(options);
    });
    jobA.join();
    jobB.join();
    EXPECT_EQ(kept, 2);
    ASSERT_EQ(outcomeA.code, 0) << outcomeA.detail;
    ASSERT_EQ(outcomeB.code, 0) << outcomeB.detail;
    EXPECT_NE(CardIdentity::ReadVolumeSerial(imageA), CardIdentity::ReadVolumeSerial(imageB));
    ExpectFreshCard(imageA, settingsA);
    ExpectFreshCard(imageB, settingsB);
    EXPECT_TRUE(KeepFolderEmpty());
}

// One job per card: a second job on the card (another window's, another viewer's) refuses at once,
// before it reads or keeps anything, wherever the first one is; it never takes over or removes the
// first one's copy. The first goes on, and the card ends with its own settings file.
TEST_F(FormatJobImage, ASecondJobOnTheSameCardRefusesAtOnce) {
    // The second job comes from another thread or process, on the same name of the card or on a loop
    // device over its image (one card, however it is named).
    enum class From { OtherThread, OtherProcess, LoopDeviceOfTheImage };
    struct Case {
        const char* name;
        const char* at; // the first job's step at which the second starts
        From from;
        bool failWriteBack; // the first job's write-back fails: its copy waits for the next format
    };
    const Case kCases[] = {
        {"another thread, once the first has kept", "kept", From::OtherThread, false},
        {"another process, after the first unmounted", "unmounted", From::OtherProcess, false},
        {"another thread, while the first puts the settings back", "formatted", From::OtherThread, false},
        {"another process, while the first's write-back fails", "formatted", From::OtherProcess, true},
        {"a loop device over the image, once the first has kept", "kept", From::LoopDeviceOfTheImage, false},
        {"a loop device over the image, while the first puts the settings back", "formatted",
         From::LoopDeviceOfTheImage, false},
    };
    const auto settings = SettingsBytes(2185);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        LoopDevice loop;
        if (c.from == From::LoopDeviceOfTheImage && (::geteuid() != 0 || !loop.Attach(Image()))) {
            std::cout << "skipped without loop devices: " << c.name << "\n";
            continue;
        }
        const std::string secondDevice = c.from == From::LoopDeviceOfTheImage ? loop.Device() : Image();
        ChildOutcome second;
        auto options = Options(Image());
        if (c.failWriteBack)
            options.toolFolders = FailingWriteBackTools();
        options.afterStep = [&](const std::string& step) {
            if (step != c.at)
                return;
            const FormatJob::Options secondOptions = Options(secondDevice);
            if (c.from == From::OtherProcess) {
                second = RunInChild(secondOptions, [] {});
                return;
            }
            std::thread other([&] {
                ImageMounter mounter;
                const auto outcome = FormatJob(mounter).Run(secondOptions);
                second = {outcome.code, outcome.detail, outcome.keptCopy};
            });
            other.join();
        };
        ImageMounter mounter;
        const auto first = Run(mounter, options);
        EXPECT_EQ(second.code, CFat32Format::kCannotLock) << second.detail;
        EXPECT_EQ(second.detail, "Another format of " + secondDevice +
                                     " is running: wait until it has ended. This one changed nothing.");
        EXPECT_TRUE(second.keptCopy.empty());
        if (c.failWriteBack) {
            EXPECT_EQ(first.code, FormatJob::kRestoreFailed) << first.detail;
            ASSERT_TRUE(std::filesystem::is_regular_file(first.keptCopy)) << first.detail;
            EXPECT_EQ(ReadAll(first.keptCopy), settings);
            ImageMounter again;
            const auto next = Run(again, Options(Image()));
            EXPECT_EQ(next.code, 0) << next.detail;
        } else {
            EXPECT_EQ(first.code, 0) << first.detail;
        }
        ExpectFreshCard(Image(), settings);
        EXPECT_TRUE(KeepFolderEmpty());
    }
}

// A copy a running job holds is never passed over where it would go back or be superseded: a clone of
// the card taken while its job runs (in another reader) refuses untouched, naming that copy, where it
// would otherwise get the default file or keep a second copy. The first job goes on.
TEST_F(FormatJobImage, ACopyARunningJobHoldsRefusesTheCardsCloneNamingIt) {
    struct Case {
        const char* name;
        const char* at; // the first job's step at which the clone is taken and formatted
        const char* held;
    };
    const Case kCases[] = {
        {"its own file, which supersedes the copy kept before the write", "kept",
         "Another format holds a copy of this card's settings file ("},
        {"the serial the format wrote, which names the copy", "formatted",
         "Another format holds the settings file kept for this card ("},
    };
    const auto settings = SettingsBytes(2185);
    const std::string clone = scratch_.File("clone.img");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        FormatJob::Outcome second;
        std::string copy;
        std::vector<unsigned char> cloneBefore;
        auto options = Options(Image());
        options.afterStep = [&](const std::string& step) {
            if (step != c.at)
                return;
            for (const auto& entry : std::filesystem::directory_iterator(Keep()))
                if (entry.path().extension() == ".ini")
                    copy = entry.path().string();
            ASSERT_EQ(RunTool({"cp", "--sparse=always", Image(), clone}).exitCode, 0);
            cloneBefore = Head(clone);
            std::thread other([&] {
                ImageMounter mounter;
                second = FormatJob(mounter).Run(Options(clone));
            });
            other.join();
        };
        ImageMounter mounter;
        const auto first = Run(mounter, options);
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(second.code, CFat32Format::kCannotLock) << second.detail;
        EXPECT_EQ(
            second.detail.rfind(c.held + copy + "): wait until it has ended. This one changed nothing.", 0),
            0u)
            << second.detail;
        EXPECT_TRUE(second.keptCopy.empty());
        EXPECT_EQ(Head(clone), cloneBefore);
        EXPECT_EQ(first.code, 0) << first.detail;
        ExpectFreshCard(Image(), settings);
        EXPECT_TRUE(KeepFolderEmpty());
    }
}

// The keep folder stops taking changes once the card is formatted: the settings go back all the same,
// and the copy that can no longer be deleted is named once, as this card's and with the reason, never
// among settings files kept for other cards.
TEST_F(FormatJobImage, ACopyThatCannotGoIsNamedAsThisCardsOwn) {
    // As root a folder's mode stops nothing: the job then runs as nobody in a child process.
    const bool asRoot = ::geteuid() == 0;
    const uid_t user = asRoot ? 65534 : ::geteuid();
    const gid_t group = asRoot ? 65534 : ::getegid();
    const ScratchDirForUser dir("format-job-keep-closed", user, group);
    if (dir.Path().empty())
        GTEST_SKIP() << dir.SkipReason();
    const std::string image = dir.File("card.img");
    const std::string keep = dir.File("keep");
    const auto settings = SettingsBytes(2185);
    struct Case {
        const char* what;
        bool readOnlyMount; // else the folder's mode shuts its user out
        const char* why;
    };
    const Case cases[] = {
        {"a read-only mount of the keep folder", true, ": Read-only file system."},
        {"a keep folder its user may no longer write", false, ": Permission denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.readOnlyMount && !asRoot) {
            std::cout << "[  SKIPPED ] " << c.what << ": a bind mount needs root\n";
            continue;
        }
        MakeCardImage(image, &settings, scratch_.Path().string());
        std::filesystem::create_directory(keep);
        ASSERT_EQ(::chown(image.c_str(), user, group), 0);
        ASSERT_EQ(::chown(keep.c_str(), user, group), 0);
        auto options = Options(image);
        options.keepFolder = keep;
        // The folder is let go of however the case ends.
        struct Reopened {
            std::string keep;
            bool mounted = false;
            ~Reopened() {
                if (mounted)
                    ::umount2(keep.c_str(), MNT_DETACH);
                ::chmod(keep.c_str(), 0700);
            }
        } reopened{keep};
        ChildOutcome outcome;
        if (c.readOnlyMount) {
            // A fresh bind mount over the folder: the job's files open for writing keep the one below
            // from turning read-only.
            options.afterStep = [&](const std::string& step) {
                if (step != "formatted")
                    return;
                ASSERT_EQ(::mount(keep.c_str(), keep.c_str(), nullptr, MS_BIND, nullptr), 0)
                    << std::strerror(errno);
                reopened.mounted = true;
                const unsigned long readOnly = MS_REMOUNT | MS_BIND | MS_RDONLY;
                ASSERT_EQ(::mount(nullptr, keep.c_str(), nullptr, readOnly, nullptr), 0)
                    << std::strerror(errno);
            };
            ImageMounter mounter;
            const auto run = Run(mounter, options);
            outcome = {run.code, run.detail, run.keptCopy};
        } else {
            options.afterStep = [&keep](const std::string& step) {
                if (step == "formatted")
                    ::chmod(keep.c_str(), 0500);
            };
            outcome = RunInChild(options, [&] {
                if (asRoot && (::setgid(group) != 0 || ::setuid(user) != 0))
                    _exit(2);
            });
        }
        std::vector<std::string> copies;
        for (const auto& entry : std::filesystem::directory_iterator(keep))
            if (entry.path().extension() == ".ini")
                copies.push_back(entry.path().string());
        ASSERT_EQ(copies.size(), 1u) << outcome.detail;
        EXPECT_EQ(outcome.code, 0) << outcome.detail;
        const std::string reason = c.readOnlyMount ? "Cannot lock the folder " + keep + ": " + keep + "/.lock"
                                                   : "Cannot delete " + copies[0];
        EXPECT_EQ(outcome.detail, copies[0] + " is no longer needed, but stays: " + reason + c.why);
        EXPECT_EQ(ReadAll(copies[0]), settings);
        ExpectFreshCard(image, settings);
        if (reopened.mounted && ::umount2(keep.c_str(), MNT_DETACH) == 0)
            reopened.mounted = false;
        ::chmod(keep.c_str(), 0700);
        std::filesystem::remove_all(keep);
    }
}

// While one card's copy waits, a Start on another card keeps that card's own settings and names the
// waiting copy; the waiting copy is the first card's still.
TEST_F(FormatJobImage, AnotherCardInTheSlotKeepsItsOwnSettingsAndHearsOfTheWaitingCopy) {
    const auto settingsA = SettingsBytes(2185);
    const auto settingsB = SettingsBytes(1500);
    MakeCardImage(Image(), &settingsA, scratch_.Path().string(), false, "1A2B3C4D");
    const std::vector<std::string> failingWrite = FailingWriteBackTools();
    auto options = Options(Image());
    options.toolFolders = failingWrite;
    ImageMounter mounter;
    const auto first = Run(mounter, options);
    ASSERT_EQ(first.code, FormatJob::kRestoreFailed) << first.detail;
    const std::string copyOfA = first.keptCopy;

    // Card B, of the same size, in the same slot.
    const std::string cardA = scratch_.File("A.img");
    std::filesystem::rename(Image(), cardA);
    MakeCardImage(Image(), &settingsB, scratch_.Path().string(), false, "5E6F7081");
    const auto second = Run(mounter, Options(Image()));
    ASSERT_EQ(second.code, 0) << second.detail;
    EXPECT_EQ(second.detail,
              "Settings files kept for other cards stay until those cards are formatted again: " + copyOfA +
                  " (card of 2.1 GiB, serial 11EF-2128, in " + Image() + ").");
    ExpectFreshCard(Image(), settingsB);
    EXPECT_EQ(ReadAll(copyOfA), settingsA);
    // B's new volume got a serial no waiting copy names.
    const auto info = RunTool({"minfo", "-i", Image(), "::"});
    EXPECT_EQ(info.output.find("serial number: 11EF2128"), std::string::npos) << info.output;

    // A's copy goes back onto A, wherever it is now.
    const auto third = Run(mounter, Options(cardA));
    ASSERT_EQ(third.code, 0) << third.detail;
    EXPECT_EQ(third.detail, "The settings file kept when this card was formatted before (" + copyOfA +
                                ") is back on the card.");
    ExpectFreshCard(cardA, settingsA);
    EXPECT_TRUE(KeepFolderEmpty());
}

// A card with no readable volume (its file system destroyed) can be formatted: nothing readable is
// lost, it gets the default settings file, and the outcome says that none could be read.
TEST_F(FormatJobImage, FormatsACardWithNoReadableFileSystem) {
    struct Case {
        const char* name;
        unsigned char fill;
    };
    const Case kCases[] = {{"zeros", 0x00}, {"garbage", 0xA5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto settings = SettingsBytes(2185);
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        {
            std::fstream card(Image(), std::ios::binary | std::ios::in | std::ios::out);
            const std::vector<char> head(1 << 20, static_cast<char>(c.fill));
            card.write(head.data(), static_cast<std::streamsize>(head.size()));
        }
        ImageMounter mounter;
        const auto outcome = Run(mounter, Options(Image()));
        ASSERT_EQ(outcome.code, 0) << outcome.detail;
        EXPECT_EQ(outcome.detail.rfind("No settings file could be read from " + Image() +
                                           ", which held no readable FAT file system (",
                                       0),
                  0u)
            << outcome.detail;
        EXPECT_NE(outcome.detail.find("): it got the default settings file."), std::string::npos)
            << outcome.detail;
        ExpectFreshCard(Image(), DefaultSettings());
        EXPECT_TRUE(KeepFolderEmpty());
    }
}

// What the writer would refuse it refuses with the card still mounted: a card too small for FAT32
// with 32 KB clusters is never taken out of the tree.
TEST_F(FormatJobImage, RefusesACardTheWriterCannotTakeBeforeTheUnmount) {
    const auto settings = SettingsBytes(2185);
    std::ofstream(Image(), std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(Image(), uint64_t{4'000'000} * 512); // about 1.9 GiB
    ASSERT_EQ(RunTool({"mkfs.fat", "-F", "32", "-s", "8", Image()}).exitCode, 0);
    const auto before = Head(Image());
    const std::string listed = scratch_.File("listed");
    std::filesystem::create_directories(listed + "/setup");
    WriteAll(listed + "/setup/setup.ini", settings);
    ImageMounter mounter(/*canMount=*/false, listed);
    mounter.emptyOnUnmount = true;
    auto options = Options(Image());
    options.mountPoint = listed;
    const auto outcome = Run(mounter, options);
    EXPECT_EQ(outcome.code, CFat32Format::kTooSmall);
    EXPECT_EQ(outcome.detail,
              Image() + " cannot be formatted: " + CFat32Format::ResultText(CFat32Format::kTooSmall) +
                  " The card was not changed.");
    EXPECT_TRUE(mounter.unmounted.empty());
    EXPECT_EQ(mounter.mountedAt, listed);
    EXPECT_EQ(ReadAll(listed + "/setup/setup.ini"), settings);
    EXPECT_EQ(Head(Image()), before);
    EXPECT_TRUE(KeepFolderEmpty());
}

// A listed mount point that now holds another volume says that the drive list is out of date: the
// job refuses before anything changes, and never takes the other volume's folder for an empty card.
TEST_F(FormatJobImage, RefusesAMountPointThatHoldsAnotherVolumeNow) {
    const auto settings = SettingsBytes(2185);
    MakeCardImage(Image(), &settings, scratch_.Path().string());
    const auto before = Head(Image());
    const std::string listed = scratch_.File("listed");
    std::filesystem::create_directories(listed);
    ImageMounter mounter;
    mounter.others[listed] = "/dev/other-card";
    auto options = Options(Image());
    options.mountPoint = listed;
    ExpectRefused(Run(mounter, options), FormatJob::kDriveChanged,
                  listed + " no longer holds " + Image() +
                      " (it holds /dev/other-card now): close the disk manager and open it again to see the "
                      "cards as they are. The card was not changed.",
                  before);
    EXPECT_TRUE(mounter.unmounted.empty());
}

// A label is checked before the card is touched: a Latin-1 one goes onto the card with the format
// (read back with fatlabel); one FAT forbids is refused with the card still mounted and unchanged.
TEST_F(FormatJobImage, LabelsAreCheckedBeforeTheCardIsTouched) {
    const auto settings = SettingsBytes(2185);
    const std::string listed = scratch_.File("listed");
    struct Case {
        const char* label;
        int code;
    };
    const Case kCases[] = {
        {"M\u00FCller", 0},
        {"\u00D5rjan \u00C9t\u00E9", 0}, // its first byte in code page 850 is 0xE5, the deleted-entry mark
        {"ABC.DEF", FormatJob::kBadLabel},
        {"A:B", FormatJob::kBadLabel},
        {"cafe\u20AC", FormatJob::kBadLabel},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        MakeCardImage(Image(), &settings, scratch_.Path().string());
        const auto before = Head(Image());
        std::filesystem::create_directories(listed + "/setup");
        WriteAll(listed + "/setup/setup.ini", settings);
        ImageMounter mounter(/*canMount=*/false, listed);
        mounter.emptyOnUnmount = true;
        auto options = Options(Image());
        options.mountPoint = listed;
        options.label = c.label;
        const auto outcome = Run(mounter, options);
        EXPECT_EQ(outcome.code, c.code) << outcome.detail;
        if (c.code == 0) {
            ExpectFreshCard(Image(), settings, c.label);
            continue;
        }
        EXPECT_EQ(outcome.detail.rfind("The label \"" + std::string(c.label) + "\" cannot be given", 0), 0u)
            << outcome.detail;
        EXPECT_NE(outcome.detail.find("The card was not changed."), std::string::npos) << outcome.detail;
        EXPECT_EQ(mounter.mountedAt, listed) << "the card is not even unmounted";
        EXPECT_EQ(Head(Image()), before);
        EXPECT_TRUE(KeepFolderEmpty());
        EXPECT_EQ(ReadAll(listed + "/setup/setup.ini"), settings);
    }
}

TEST_F(FormatJobImage, FormatsALoopDevice) {
    const auto settings = SettingsBytes(2185);
    MakeCardImage(Image(), &settings, scratch_.Path().string());
    LoopDevice loop(Image());
    if (loop.Device().empty())
        GTEST_SKIP() << "losetup does not work here";

    {
        SCOPED_TRACE("busy: someone holds the device");
        const int holder = ::open(loop.Device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ImageMounter mounter;
        const auto outcome = Run(mounter, Options(loop.Device()));
        ::close(holder);
        EXPECT_EQ(outcome.code, CFat32Format::kCannotLock) << outcome.detail;
    }
    // The job holds the device through the put-back: a mount (a desktop's, as soon as the new volume
    // appears) is refused as busy instead of sharing the volume with mtools. Any file system type does:
    // the kernel asks for the device before it looks at the volume.
    const std::string mountPoint = scratch_.File("mount-attempt");
    std::filesystem::create_directories(mountPoint);
    int mountError = 0;
    auto options = Options(loop.Device());
    options.afterStep = [&](const std::string& step) {
        if (step == "formatted" && ::mount(loop.Device().c_str(), mountPoint.c_str(), "ext4", MS_RDONLY, nullptr) != 0)
            mountError = errno;
    };
    ImageMounter mounter;
    const auto outcome = Run(mounter, options);
    ASSERT_EQ(outcome.code, 0) << outcome.detail;
    EXPECT_EQ(mountError, EBUSY) << std::strerror(mountError);
    ExpectFreshCard(loop.Device(), settings);
}

// A card whose late writes fail: a loop device over a sparse card image on a memory file system with
// little room left, where the format's own writes may still fit and the put-back's no longer do. The
// loop device takes every write into its cache and fails only when the cache goes to the image. The
// settings file counts as back only once it is read back from the medium: whatever the room, the image
// holds the settings file when the job says so, or the copy stays, named, and no message says the file
// is back.
TEST_F(FormatJobImage, TheSettingsFileCountsAsBackOnlyOnceTheMediumHoldsIt) {
    const auto settings = SettingsBytes(2185);
    MakeCardImage(Image(), &settings, scratch_.Path().string());
    bool putBackWithoutRoom = false;
    for (uint64_t roomKiB = 448; roomKiB <= 960; roomKiB += 32) {
        SCOPED_TRACE(std::to_string(roomKiB) + " KiB left");
        std::filesystem::remove_all(Keep());
        std::filesystem::create_directories(Keep());
        const testsupport::MemoryFileSystem medium(scratch_.File("medium-" + std::to_string(roomKiB)), "8m");
        if (medium.Path().empty())
            GTEST_SKIP() << medium.SkipReason();
        const std::string card = (medium.Path() / "card.img").string();
        // Sparse: the zeros mkfs.fat wrote take no room, and the format's writes over them need it.
        ASSERT_EQ(RunTool({"cp", "--sparse=always", Image(), card}).exitCode, 0);
        struct statvfs room {};
        ASSERT_EQ(::statvfs(medium.Path().c_str(), &room), 0);
        const uint64_t freeBytes = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
        ASSERT_GT(freeBytes, roomKiB * 1024);
        {
            const UniqueFd filler(::open((medium.Path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_EQ(::posix_fallocate(filler.Get(), 0, static_cast<off_t>(freeBytes - roomKiB * 1024)), 0);
        }
        LoopDevice loop(card);
        if (loop.Device().empty())
            GTEST_SKIP() << "losetup does not work here";
        ImageMounter mounter;
        const auto outcome = Run(mounter, Options(loop.Device()));
        loop.Detach(); // the medium is the image file now
        std::vector<unsigned char> onMedium;
        const bool onCard = ReadSettingsFromImage(card, scratch_.Path().string(), onMedium) && onMedium == settings;
        if (outcome.code == 0 || outcome.code == FormatJob::kVolumeUnclean) {
            EXPECT_TRUE(onCard) << outcome.detail;
        } else {
            const bool kept = !outcome.keptCopy.empty() && ReadAll(outcome.keptCopy) == settings &&
                              outcome.detail.find(outcome.keptCopy) != std::string::npos;
            EXPECT_TRUE(kept || onCard) << outcome.detail;
            EXPECT_EQ(outcome.detail.find("is back on"), std::string::npos) << outcome.detail;
        }
        putBackWithoutRoom = putBackWithoutRoom || outcome.detail.find("did not reach the card") != std::string::npos;
    }
    EXPECT_TRUE(putBackWithoutRoom) << "no row left the format room and the put-back none";
}

// Real block devices in one slot: card A's write-back fails on a loop device, card B goes into the same
// loop device and keeps its own settings, and card A, now behind another loop device, gets its copy.
TEST_F(FormatJobImage, KeptCopiesFollowTheCardAcrossLoopDevices) {
    const auto settingsA = SettingsBytes(2185);
    const auto settingsB = SettingsBytes(1500);
    const std::string imageA = scratch_.File("A.img");
    const std::string imageB = scratch_.File("B.img");
    MakeCardImage(imageA, &settingsA, scratch_.Path().string(), false, "1A2B3C4D");
    MakeCardImage(imageB, &settingsB, scratch_.Path().string(), false, "5E6F7081");
    LoopDevice slot(imageA);
    if (slot.Device().empty())
        GTEST_SKIP() << "losetup does not work here";
    const std::string slotDevice = slot.Device();
    const std::vector<std::string> failingWrite = FailingWriteBackTools();
    ImageMounter mounter;
    auto failing = Options(slotDevice);
    failing.toolFolders = failingWrite;
    const auto first = Run(mounter, failing);
    ASSERT_EQ(first.code, FormatJob::kRestoreFailed) << first.detail;
    EXPECT_EQ(ReadAll(first.keptCopy), settingsA);

    slot.Detach();
    ASSERT_TRUE(slot.Attach(imageB, {}, slotDevice)) << "card B into the same slot";
    const auto second = Run(mounter, Options(slotDevice));
    ASSERT_EQ(second.code, 0) << second.detail;
    EXPECT_NE(second.detail.find(first.keptCopy), std::string::npos) << second.detail;
    ExpectFreshCard(slotDevice, settingsB);

    LoopDevice otherSlot(imageA);
    ASSERT_FALSE(otherSlot.Device().empty());
    ASSERT_NE(otherSlot.Device(), slotDevice);
    const auto third = Run(mounter, Options(otherSlot.Device()));
    ASSERT_EQ(third.code, 0) << third.detail;
    ExpectFreshCard(otherSlot.Device(), settingsA);
    EXPECT_TRUE(KeepFolderEmpty());
}

// The same on real block devices: card A's job is killed once its copy is kept, and a clone of A (its
// size and serial) in the same loop device keeps its own file, as does A after it; A's next job is
// killed after the boot sector, and A, behind another loop device, gets its copy back.
TEST_F(FormatJobImage, KilledJobsOnLoopDevicesLeaveEveryCardItsOwnFile) {
    const auto [settingsA, settingsB, imageA, imageB] = MakeTwoCards("1A2B3C4D"); // B: a clone of A
    LoopDevice slot(imageA);
    if (slot.Device().empty())
        GTEST_SKIP() << "losetup does not work here";
    const std::string slotDevice = slot.Device();
    const auto killedAt = [&](const std::string& device, const std::string& step) {
        return RunInChild(Options(device), [] {}, step).code;
    };
    ASSERT_EQ(killedAt(slotDevice, "kept"), kKilled);
    slot.Detach();
    ASSERT_TRUE(slot.Attach(imageB, {}, slotDevice)) << "the clone into the same slot";
    ImageMounter mounter;
    const auto clone = Run(mounter, Options(slotDevice));
    ASSERT_EQ(clone.code, 0) << clone.detail;
    ExpectFreshCard(slotDevice, settingsB);
    slot.Detach();
    ASSERT_TRUE(slot.Attach(imageA, {}, slotDevice));
    const auto first = Run(mounter, Options(slotDevice));
    ASSERT_EQ(first.code, 0) << first.detail;
    ExpectFreshCard(slotDevice, settingsA);
    EXPECT_TRUE(KeepFolderEmpty()) << first.detail;

    ASSERT_EQ(killedAt(slotDevice, "formatted"), kKilled);
    slot.Detach();
    LoopDevice otherSlot(imageA);
    ASSERT_FALSE(otherSlot.Device().empty());
    const auto again = Run(mounter, Options(otherSlot.Device()));
    ASSERT_EQ(again.code, 0) << again.detail;
    EXPECT_NE(again.detail.find("is back on the card"), std::string::npos) << again.detail;
    ExpectFreshCard(otherSlot.Device(), settingsA);
    EXPECT_TRUE(KeepFolderEmpty());
}

// The put-back goes only to the card the job holds, whatever the card's name leads to meanwhile: the
// tools reach the card through the job's descriptor, and the card is checked from its medium after
// the last write and read-back, before the copy may go. Wrappers around mmd (before the first write)
// and fsck.fat (after the read-back) play the user: the first card ends with its own settings file or
// keeps its copy, the other card is never taken for it, and the message says what was written where.
TEST_F(FormatJobImage, ThePutBackGoesOnlyToTheCardTheJobHolds) {
    enum class Slot { Image, LoopDevice };
    struct Case {
        const char* name;
        Slot slot;
        // Shell lines run before the real tool, with $CARD the device formatted, $FIRST a second name of
        // the first card's image, $MEDIUM the first card's image itself and $OTHER the other card's.
        const char* beforeMmd;
        const char* beforeCheck;
        bool changedOnceFormatted; // the medium changed in place between the format and the put-back
        int code;
        const char* said;   // what the message says
        bool mediumChanged; // the first card's medium holds the other card's bytes
    };
    const char* const renameOver = "mv -f \"$OTHER\" \"$CARD\"";
    // The other card's volume lies in its first 4 MiB, as does every write of a put-back.
    const char* const changeInPlace =
        "dd if=\"$OTHER\" of=\"$MEDIUM\" bs=1M count=4 conv=notrunc status=none";
    const Case kCases[] = {
        {"an image renamed over the card's path before the first write", Slot::Image, renameOver, "", false, 0,
         "names another file now than the one formatted", false},
        {"the same, with the first card put back before the check", Slot::Image, renameOver,
         "ln -f \"$FIRST\" \"$CARD\"", false, 0, "", false},
        {"the image changed in place after the read-back", Slot::Image, "", changeInPlace, false,
         FormatJob::kRestoreFailed, "the recorder's folders and the settings file had been written", true},
        {"a loop device's medium changed in place between the format and the put-back", Slot::LoopDevice, "",
         "", true, FormatJob::kRestoreFailed, "nothing more was written to it", true},
        {"a loop device's medium changed in place as the put-back begins", Slot::LoopDevice, changeInPlace,
         "", false, FormatJob::kRestoreFailed, "another card is in the reader now", true},
        {"a loop device's medium changed in place after the read-back", Slot::LoopDevice, "", changeInPlace,
         false, FormatJob::kRestoreFailed, "the recorder's folders and the settings file had been written", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Keep());
        std::filesystem::create_directories(Keep());
        const auto [settingsA, settingsB, imageA, imageB] = MakeTwoCards("5E6F7081");
        const std::string first = scratch_.File("first.img");
        const std::string other = scratch_.File("other.img");
        std::filesystem::remove(first);
        std::filesystem::remove(other);
        std::filesystem::create_hard_link(imageA, first);
        std::filesystem::create_hard_link(imageB, other);
        const auto otherBefore = Head(imageB);
        LoopDevice loop;
        if (c.slot == Slot::LoopDevice) {
            if (::geteuid() != 0)
                GTEST_SKIP() << "loop devices need root";
            if (!loop.Attach(imageA))
                GTEST_SKIP() << "losetup does not work here";
        }
        const std::string device = c.slot == Slot::LoopDevice ? loop.Device() : imageA;
        const std::string folder = scratch_.File("tools-" + std::to_string(&c - kCases));
        {
            ToolFolder tools(folder);
            const std::string names = "CARD='" + device + "' FIRST='" + first + "' MEDIUM='" + imageA +
                                      "' OTHER='" + imageB + "'\n";
            for (const auto& [tool, before] :
                 {std::pair{"mmd", c.beforeMmd}, std::pair{"fsck.fat", c.beforeCheck}})
                if (*before != 0)
                    tools.Script(tool, names + before + " || exit 99\nexec " + SystemTool(tool) + " \"$@\"");
        }
        auto options = Options(device);
        options.toolFolders = {folder, "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
        if (c.changedOnceFormatted)
            options.afterStep = [&](const std::string& step) {
                if (step == "formatted") {
                    ASSERT_EQ(RunTool({"dd", "if=" + imageB, "of=" + imageA, "bs=1M", "count=4", "conv=notrunc",
                                       "status=none"})
                                  .exitCode,
                              0);
                }
            };
        ImageMounter mounter;
        const auto outcome = Run(mounter, options);
        loop.Detach(); // the medium is the image file now
        EXPECT_EQ(outcome.code, c.code) << outcome.detail;
        EXPECT_NE(outcome.detail.find(c.said), std::string::npos) << outcome.detail;
        // The first card, read from its medium, holds its own file whenever the job says so.
        std::vector<unsigned char> onFirst;
        const bool firstHasItsFile =
            ReadSettingsFromImage(first, scratch_.Path().string(), onFirst) && onFirst == settingsA;
        if (outcome.code == 0) {
            EXPECT_TRUE(firstHasItsFile) << outcome.detail;
            EXPECT_TRUE(KeepFolderEmpty()) << outcome.detail;
        } else {
            ASSERT_FALSE(outcome.keptCopy.empty()) << outcome.detail;
            EXPECT_EQ(ReadAll(outcome.keptCopy), settingsA);
            EXPECT_NE(outcome.detail.find(outcome.keptCopy), std::string::npos) << outcome.detail;
            if (!c.changedOnceFormatted) { // the tools wrote before the change was found
                EXPECT_EQ(outcome.detail.find("nothing more was written"), std::string::npos) << outcome.detail;
            }
            EXPECT_EQ(outcome.detail.find("is back on"), std::string::npos) << outcome.detail;
        }
        EXPECT_TRUE(Head(other) == otherBefore) << "the other card's image was written";
        if (c.mediumChanged) {
            // No cached page of the card formatted went over the other card's first sector.
            const auto medium = Head(first);
            EXPECT_TRUE(std::equal(medium.begin(), medium.begin() + 512, otherBefore.begin()));
        }
    }
}

// A card a FUSE server mounted (fusefat here; ntfs-3g mounts NTFS cards the same way, as root): the
// unmount returns while the server still runs and writes its last sectors. The job waits until the
// server has let go of the device before it writes, so each new volume is clean and carries the
// settings file as the server last wrote it.
TEST_F(FormatJobImage, FormatsACardAFuseServerHadMounted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting through FUSE needs root";
    if (RunTool({"sh", "-c", "command -v fusefat"}).exitCode != 0)
        GTEST_SKIP() << "fusefat is not installed";
    MakeCardImage(Image(), nullptr, scratch_.Path().string());
    LoopDevice loop(Image());
    if (loop.Device().empty())
        GTEST_SKIP() << "losetup does not work here";
    const std::string device = loop.Device();
    const std::string mountPoint = scratch_.File("fuse");
    std::filesystem::create_directories(mountPoint);
    struct Unmount {
        std::string path;
        ~Unmount() { // after a failure part-way; the job itself unmounts the card
            if (!MountPointOfDevice(path).empty())
                RunTool({"umount", "-l", MountPointOfDevice(path)});
        }
    } unmountAtEnd{device};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        if (RunTool({"fusefat", "-o", "rw+,blkdev,fsname=" + device, device, mountPoint}).exitCode != 0 ||
            MountPointOfDevice(device) != mountPoint)
            GTEST_SKIP() << "fusefat cannot mount a block device here";
        // Writes through the server that leave it with FAT and FSInfo sectors to write.
        std::filesystem::create_directories(mountPoint + "/setup");
        const auto settings = SettingsOf(static_cast<char>('a' + round), 2185 + static_cast<size_t>(round));
        WriteAll(mountPoint + "/setup/setup.ini", settings);
        WriteAll(mountPoint + "/vorlanth/recording.avi", std::vector<unsigned char>(300'000, 0x42));
        SystemCardMounter mounter;
        auto options = Options(device);
        options.mountPoint = mountPoint;
        const auto outcome = Run(mounter, options);
        ASSERT_EQ(outcome.code, 0) << outcome.detail;
        ExpectFreshCard(device, settings);
        EXPECT_TRUE(KeepFolderEmpty());
    }
}

// The whole road on a real mount: a loop device mounted at a folder (ext4 stands in for a card's file
// system, which the kernel here cannot mount) is read, unmounted by the system call, formatted, and
// given its settings back. With a file open on it the unmount is refused and nothing changes.
TEST_F(FormatJobImage, FormatsAMountedLoopDeviceThroughTheUnmountCall) {
    std::ofstream(Image(), std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(Image(), kCardSectors * 512);
    if (RunTool({"mkfs.ext4", "-q", "-F", Image()}).exitCode != 0)
        GTEST_SKIP() << "mkfs.ext4 is not available";
    LoopDevice loop(Image());
    if (loop.Device().empty())
        GTEST_SKIP() << "losetup does not work here";
    const std::string mountPoint = scratch_.File("card");
    std::filesystem::create_directories(mountPoint);
    if (RunTool({"mount", loop.Device(), mountPoint}).exitCode != 0)
        GTEST_SKIP() << "mounting is not permitted here";
    struct Unmount {
        std::string path;
        ~Unmount() { RunTool({"umount", "-l", path}); }
    } unmountAtEnd{mountPoint};
    std::filesystem::create_directories(mountPoint + "/setup");
    const auto settings = SettingsBytes(2185);
    WriteAll(mountPoint + "/setup/setup.ini", settings);

    SystemCardMounter mounter;
    auto options = Options(loop.Device());
    options.mountPoint = mountPoint;
    const std::vector<std::string> failingWrite = FailingWriteBackTools();
    {
        SCOPED_TRACE("a file open on the card");
        const int open = ::open((mountPoint + "/setup/setup.ini").c_str(), O_RDONLY | O_CLOEXEC);
        const auto outcome = Run(mounter, options);
        ::close(open);
        EXPECT_EQ(outcome.code, CFat32Format::kCannotLock) << outcome.detail;
        EXPECT_EQ(outcome.detail, "Cannot unmount " + mountPoint + " (" + loop.Device() +
                                      "): Device or resource busy. The card was not changed.");
        EXPECT_EQ(MountPointOfDevice(loop.Device()), mountPoint);
        EXPECT_EQ(ReadAll(mountPoint + "/setup/setup.ini"), settings);
        EXPECT_TRUE(KeepFolderEmpty());
    }
    {
        // The card is really unmounted and formatted, and its settings cannot be written back: the
        // copy, made from the mounted card, stays for the next Start.
        SCOPED_TRACE("the write-back fails");
        auto failing = options;
        failing.toolFolders = failingWrite;
        const auto outcome = Run(mounter, failing);
        ASSERT_EQ(outcome.code, FormatJob::kRestoreFailed) << outcome.detail;
        EXPECT_EQ(MountPointOfDevice(loop.Device()), "");
        EXPECT_EQ(ReadAll(outcome.keptCopy), settings);
    }
    const auto outcome = Run(mounter, options);
    ASSERT_EQ(outcome.code, 0) << outcome.detail;
    EXPECT_EQ(MountPointOfDevice(loop.Device()), "") << "no disk service: the card stays unmounted";
    EXPECT_NE(outcome.detail.find("is back on the card"), std::string::npos) << outcome.detail;
    ExpectFreshCard(loop.Device(), settings);
    EXPECT_TRUE(KeepFolderEmpty());

    // Start again from the same options: the card has left the listed mount point, and its settings
    // are read from the device itself.
    const auto again = Run(mounter, options);
    ASSERT_EQ(again.code, 0) << again.detail;
    EXPECT_EQ(again.detail, "");
    ExpectFreshCard(loop.Device(), settings);
    EXPECT_TRUE(KeepFolderEmpty());
}

// A user without access to the device, or to a folder on its path, is told which device or folder
// and which access, before anything happens.
TEST_F(FormatJobImage, NamesTheDeviceAUserMayNotOpen) {
    // As root every device opens: the job runs as nobody in a child process, who must reach the image.
    const bool asRoot = ::geteuid() == 0;
    const ScratchDirForUser dir("format-job-access", asRoot ? 65534 : ::geteuid(), asRoot ? 65534 : ::getegid());
    if (dir.Path().empty())
        GTEST_SKIP() << dir.SkipReason();
    const std::string folder = dir.File("card");
    const std::string image = folder + "/card.img";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    const auto settings = SettingsBytes(100);
    MakeCardImage(image, &settings, scratch_.Path().string());
    ::chmod(image.c_str(), 0600);
    const auto before = Head(image);

    // closed: the file or folder this user may not use.
    const auto runAsNobody = [&](const std::string& closed, mode_t closedMode) -> std::pair<int, std::string> {
        struct stat st {};
        ::stat(closed.c_str(), &st);
        if (!asRoot) {
            ::chmod(closed.c_str(), 0);
            ImageMounter mounter;
            const auto outcome = Run(mounter, Options(image));
            ::chmod(closed.c_str(), st.st_mode & 07777);
            return {outcome.code, outcome.detail};
        }
        ::chmod(closed.c_str(), closedMode);
        int fds[2];
        if (::pipe(fds) != 0)
            return {1, "pipe"};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                _exit(2);
            ImageMounter mounter;
            auto options = Options(image);
            options.keepFolder = "/nonexistent";
            const auto outcome = FormatJob(mounter).Run(options);
            [[maybe_unused]] const ssize_t n = ::write(fds[1], outcome.detail.data(), outcome.detail.size());
            _exit(outcome.code == CFat32Format::kCannotOpen ? 0 : 1);
        }
        ::close(fds[1]);
        std::string detail;
        char buffer[512];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            detail.append(buffer, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::chmod(closed.c_str(), st.st_mode & 07777);
        return {WIFEXITED(status) && WEXITSTATUS(status) == 0 ? CFat32Format::kCannotOpen : -1000, detail};
    };
    struct Case {
        std::string closed;
        mode_t closedMode; // as root: the mode that shuts nobody out
        std::string named;
        std::string access;
    };
    const Case cases[] = {
        {image, 0600, image, "read and write"},
        {folder, 0700, folder, "enter the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closed);
        const auto [code, detail] = runAsNobody(c.closed, c.closedMode);
        EXPECT_EQ(code, CFat32Format::kCannotOpen) << detail;
        EXPECT_NE(detail.find(c.named), std::string::npos) << detail;
        EXPECT_NE(detail.find(c.access), std::string::npos) << detail;
        EXPECT_EQ(detail.find("Permission denied"), std::string::npos) << detail;
        EXPECT_EQ(Head(image), before);
    }
}
