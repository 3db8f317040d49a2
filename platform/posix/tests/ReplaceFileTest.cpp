// Replacing a file on file systems and in namespaces that cannot hold its owner or mode: the data
// still lands, whatever of owner, group and mode can be kept is kept, and a failed write of the data
// leaves the old file whole. On a file system without a free block (a recorder's full card) the file
// is rewritten in place: what fits lands, what does not leaves the old bytes. A rewrite's journal is
// judged from its file's bytes alone, two rewrites of one file never share a journal, and temporary
// files are leftovers only while no process holds them.

#include "platform/posix/ReplaceFile.h"
#include "platform/posix/RewriteJournal.h"
#include "platform/posix/UniqueFd.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/FullFileSystem.h"
#include "tools/testsupport/FuseFatMount.h"
#include "tools/testsupport/KillAtSyscall.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ReadWholeFile;
using testsupport::RunTool;
using testsupport::WriteWholeFile;

namespace {

// Exit codes of a child that runs one write.
constexpr int kWritten = 0;
constexpr int kRefused = 1;
constexpr int kNoLimit = 97;
constexpr int kNoNamespace = 98;
constexpr int kCannotDropRoot = 99;

// Runs body in a child process (so that it may change its user, namespace or limits) and answers its
// exit code, -1 when it did not exit.
int InChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteProcFile(const char* path, const std::string& text) {
    UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    return fd && ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Becomes root of a new user namespace in which only our own user and group are mapped (as
// unshare --user --map-root-user does); every other id reads as the overflow id and cannot be set.
bool EnterUserNamespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    return ::unshare(CLONE_NEWUSER) == 0 && WriteProcFile("/proc/self/setgroups", "deny") &&
           WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

class ReplaceFile : public ::testing::Test {
protected:
    // A rewrite in place keeps its journal in this test's own state folder.
    void SetUp() override { ::setenv("XDG_STATE_HOME", (m_dir.Path() / "state").c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }
    static bool Replace(const fs::path& folder, const std::string& name, const std::string& bytes) {
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return fd && posix::ReplaceFileAt(fd.Get(), name, bytes);
    }
    static struct stat Stat(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st;
    }
    // Every name below the folder, as paths relative to it.
    static std::set<std::string> Names(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.insert(fs::relative(entry.path(), folder).string());
        return names;
    }
    static size_t Entries(const fs::path& folder) {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
            ++n;
        return n;
    }
    testsupport::ScratchDir m_dir{"replace-file"};
};

// A FAT card through FUSE: no change of mode or owner is possible (ENOSYS), yet existing files are
// replaced and new ones made, and the FAT on the image holds the new bytes.
TEST_F(ReplaceFile, FuseFatCardTakesTheDataWithoutOwnerOrMode) {
    testsupport::FuseFatMount card(m_dir.Path());
    if (!card.SkipReason().empty())
        GTEST_SKIP() << card.SkipReason();
    ASSERT_FALSE(card.Root().empty()) << card.Error();
    std::ofstream(card.Root() / "SETUP.INI") << "[SYSTEM]\nMODEL = OLD\n";

    ASSERT_TRUE(Replace(card.Root(), "SETUP.INI", "[SYSTEM]\nMODEL = NEW\n"));
    ASSERT_TRUE(Replace(card.Root(), "TIME.TXT", "2026-12-13 08:00:00\n"));
    ASSERT_TRUE(Replace(card.Root(), "TIME.TXT", "2026-12-13 09:30:00\n"));
    EXPECT_EQ(ReadWholeFile(card.Root() / "SETUP.INI"), "[SYSTEM]\nMODEL = NEW\n");
    card.WaitForReleases(); // a file renamed over while the server still counted it open
    EXPECT_EQ(Entries(card.Root()), 2u) << "a temporary file was left behind";

    ASSERT_TRUE(card.Unmount());
    const auto fsck = RunTool({"fsck.fat", "-n", card.Image().string()});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    const auto setup = RunTool({"mtype", "-i", card.Image().string(), "::SETUP.INI"});
    EXPECT_EQ(setup.output, "[SYSTEM]\nMODEL = NEW\n");
    const auto clock = RunTool({"mtype", "-i", card.Image().string(), "::TIME.TXT"});
    EXPECT_EQ(clock.output, "2026-12-13 09:30:00\n");
}

// Root in a user namespace writing a file whose owner and group are not mapped there (EINVAL on the
// change of owner and of group): the file is written with its mode, and becomes ours.
TEST_F(ReplaceFile, OwnerOutsideTheUserNamespaceIsLeftOut) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the file an owner outside the namespace needs root";
    const fs::path file = m_dir.Path() / "config.ini";
    std::ofstream(file) << "old";
    ASSERT_EQ(::chown(file.c_str(), 12345, 12346), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0); // writable by the namespace's root through "other"

    const int result = InChild([&] {
        if (!EnterUserNamespace())
            return kNoNamespace;
        return Replace(m_dir.Path(), "config.ini", "new") ? kWritten : kRefused;
    });
    if (result == kNoNamespace)
        GTEST_SKIP() << "user namespaces cannot be made here";
    ASSERT_EQ(result, kWritten);
    EXPECT_EQ(ReadWholeFile(file), "new");
    const struct stat st = Stat(file);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(Entries(m_dir.Path()), 1u) << "a temporary file was left behind";
}

// A member of the file's group writes another user's file: the owner cannot be given away (EPERM),
// but the group and mode stay, so the file's group keeps its right to it.
TEST_F(ReplaceFile, GroupStaysWhenOnlyTheOwnerIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user and a writer in its group need root to set up";
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    constexpr uid_t kOwner = 12345;
    constexpr gid_t kSharedGroup = 12346;
    const testsupport::ScratchDirForUser folder("replace-group", kNobody, kNogroup);
    if (folder.Path().empty())
        GTEST_SKIP() << folder.SkipReason();
    ASSERT_EQ(::chown(folder.Path().c_str(), kNobody, kNogroup), 0);
    const fs::path file = folder.Path() / "config.ini";
    std::ofstream(file) << "old";
    ASSERT_EQ(::chown(file.c_str(), kOwner, kSharedGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 02660), 0);

    const int result = InChild([&] {
        const gid_t groups[] = {kSharedGroup};
        if (::setgroups(1, groups) != 0 || ::setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            return kCannotDropRoot;
        return Replace(folder.Path(), "config.ini", "new") ? kWritten : kRefused;
    });
    if (result == kCannotDropRoot)
        GTEST_SKIP() << "the child could not drop root";
    ASSERT_EQ(result, kWritten);
    EXPECT_EQ(ReadWholeFile(file), "new");
    const struct stat st = Stat(file);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kSharedGroup);
    EXPECT_EQ(st.st_mode & 07777, 02660u);
}

// A write of the data that fails part-way (past a file-size limit, in a child that ignores SIGXFSZ)
// reports failure and leaves the old file whole: the same file with its bytes, size and mode, and no
// temporary file beside it. Where the write fails in the new file beside the old one, the old file is
// never opened; where a full file system sends the write into the old file itself, the new bytes that
// got there are cut off again and the old bytes written back.
TEST_F(ReplaceFile, FailedDataWriteLeavesTheOldFileWhole) {
    struct Case {
        const char* where;
        bool full;
    };
    const Case cases[] = {{"in the new file beside the old one", false},
                          {"in place, on a full file system", true}};
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const fs::path folder = m_dir.Path() / (c.full ? "full" : "roomy");
        std::optional<testsupport::MemoryFileSystem> memory;
        if (c.full) {
            memory.emplace(folder, "16k");
            if (memory->Path().empty()) {
                skipped = std::string(c.where) + " was left out: " + memory->SkipReason();
                continue;
            }
        }
        const fs::path file = folder / "setup.ini";
        const std::string old(100, 'o');
        WriteWholeFile(file, old);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        if (c.full) {
            ASSERT_EQ(testsupport::FillFileSystem(folder / "filler"), "");
        }
        const struct stat before = Stat(file);
        const std::set<std::string> names = Names(folder);

        // 500 bytes may be written of 1,000: the limit lies beyond the old file's end.
        const int result = InChild([&] {
            const rlimit limit{500, 500};
            if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return kNoLimit;
            return Replace(folder, "setup.ini", std::string(1000, 'n')) ? kWritten : kRefused;
        });
        ASSERT_NE(result, kNoLimit) << "the file-size limit could not be set";
        EXPECT_EQ(result, kRefused);
        EXPECT_EQ(ReadWholeFile(file), old);
        const struct stat after = Stat(file);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the old file was replaced";
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(Names(folder), names) << "a temporary file was left behind";
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// Writes on a file system without a free block, as a recorder leaves its card.
class ReplaceFileOnAFullCard : public ReplaceFile {
protected:
    // A settings text of exactly size bytes, its values made of the digit.
    static std::string Settings(size_t size, char digit) {
        std::string text = "[SYSTEM]\n";
        while (text.size() < size)
            text += std::string("KEY = ") + digit + digit + "\n";
        text.resize(size);
        return text;
    }

    // The card's settings, clock and passphrase files, then a filler that takes every free block, then
    // the writes: files of the same size or smaller, and one grown within its last block, land byte
    // for byte; settings grown past the free room are refused and the old ones stay whole; a new file
    // finds no room. Answers what each file must hold afterwards, by its path below the card root.
    // Before the card is listed, waitForReleases lets a FUSE server take away the files that went
    // while it still counted them open.
    static std::map<std::string, std::string> WriteOnFullCard(const fs::path& root,
                                                              const std::function<void()>& waitForReleases = {}) {
        std::map<std::string, std::string> files = {{"setup/setup.ini", Settings(700, '1')},
                                                    {"time.txt", "261213080000 "},
                                                    {"wpa_passphrase.txt", "12345678"}};
        for (const auto& [file, bytes] : files)
            WriteWholeFile(root / file, bytes);
        const std::string full = testsupport::FillFileSystem(root / "filler");
        EXPECT_EQ(full, "");
        if (!full.empty())
            return files;
        const std::set<std::string> names = Names(root);

        struct Step {
            const char* what;
            std::string file;
            std::string bytes;
            bool lands;
        };
        const Step steps[] = {
            {"settings of the same size", "setup/setup.ini", Settings(700, '2'), true},
            {"clock of the same size", "time.txt", "261213093000 ", true},
            {"passphrase of the same size", "wpa_passphrase.txt", "80245513", true},
            {"smaller settings", "setup/setup.ini", Settings(600, '3'), true},
            {"settings grown within their last block", "setup/setup.ini", Settings(610, '4'), true},
            {"settings grown past the free room", "setup/setup.ini", Settings(610 + 16384, '5'), false},
            {"a new file", "new.txt", "new", false},
        };
        for (const Step& step : steps) {
            const fs::path path = root / step.file;
            EXPECT_EQ(Replace(path.parent_path(), path.filename().string(), step.bytes), step.lands)
                << step.what;
            if (step.lands)
                files[step.file] = step.bytes;
            for (const auto& [file, bytes] : files)
                EXPECT_EQ(ReadWholeFile(root / file), bytes) << "after " << step.what << ": " << file;
        }
        if (waitForReleases)
            waitForReleases();
        EXPECT_EQ(Names(root), names) << "a temporary or new file was left behind";
        EXPECT_EQ(testsupport::FreeBlocks(root), 0);
        return files;
    }
};

// A FAT card served by fusefat, which answers a write or a new name on a full card with EPERM. The
// image, read by mtools after the unmount, holds the files byte for byte and checks clean.
TEST_F(ReplaceFileOnAFullCard, FatCard) {
    testsupport::FuseFatMount card(m_dir.Path(), 1024);
    if (!card.SkipReason().empty())
        GTEST_SKIP() << card.SkipReason();
    ASSERT_FALSE(card.Root().empty()) << card.Error();
    const std::map<std::string, std::string> files = WriteOnFullCard(card.Root(), [&] { card.WaitForReleases(); });

    ASSERT_TRUE(card.Unmount());
    const std::string image = card.Image().string();
    const auto fsck = RunTool({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    for (const auto& [file, bytes] : files)
        EXPECT_EQ(RunTool({"mtype", "-i", image, "::" + file}).output, bytes) << file;
    EXPECT_NE(RunTool({"mtype", "-i", image, "::new.txt"}).exitCode, 0);
}

// A memory file system of a few KiB, which answers ENOSPC.
TEST_F(ReplaceFileOnAFullCard, MemoryFileSystem) {
    const testsupport::MemoryFileSystem card(m_dir.Path() / "card", "16k");
    if (card.Path().empty())
        GTEST_SKIP() << card.SkipReason();
    WriteOnFullCard(card.Path());
}

} // namespace

namespace {

// The judgement of a journal from its file's bytes: a file that holds one side whole is done with, a
// file that holds at each position the old or the new byte, of a length between the two, was cut
// short and gets its old bytes back, and any other file keeps its bytes.
TEST(RewriteJournalJudge, JudgesFromTheFilesBytesAlone) {
    using posix::JournalVerdict;
    const std::string old = "MODEL= PELVARN-PX-12V\n";
    const std::string fresh = "MODEL= DRUSK-S\n";
    struct Case {
        const char* what;
        std::string file, oldBytes, newBytes;
        JournalVerdict verdict;
    };
    const Case cases[] = {
        {"the old bytes", old, old, fresh, JournalVerdict::Remove},
        {"the new bytes", fresh, old, fresh, JournalVerdict::Remove},
        {"the new bytes over the old ones, not yet cut", fresh + old.substr(fresh.size()), old, fresh,
         JournalVerdict::PutOldBack},
        {"part of the new bytes over the old ones", fresh.substr(0, 10) + old.substr(10), old, fresh,
         JournalVerdict::PutOldBack},
        {"longer new bytes, part written", "ABCDEF", "A\n", "ABCDEFG\n", JournalVerdict::PutOldBack},
        {"the old bytes put back part way over longer new ones", "A\nCDEFG\n", "A\n", "ABCDEFG\n",
         JournalVerdict::PutOldBack},
        {"a rewrite to an empty file, done", "", "abc", "", JournalVerdict::Remove},
        {"a rewrite to an empty file, cut part way", "ab", "abc", "", JournalVerdict::PutOldBack},
        {"a byte of neither side", "MODEL= PELVARN-PX-12#\n", old, fresh, JournalVerdict::SetAside},
        {"shorter than both sides", "MODEL", old, fresh, JournalVerdict::SetAside},
        {"longer than both sides", old + "\n", old, fresh, JournalVerdict::SetAside},
        {"empty, when neither side is", "", old, fresh, JournalVerdict::SetAside},
        {"other bytes of the old length", std::string(old.size(), 'x'), old, fresh, JournalVerdict::SetAside},
    };
    for (const Case& c : cases)
        EXPECT_EQ(posix::JudgeRewrite(c.file, c.oldBytes, c.newBytes), c.verdict) << c.what;
}

// The calls by which a file can be given a name another file may already have.
const std::set<long> kNamingCalls = {
#ifdef SYS_rename
    SYS_rename,
#endif
#ifdef SYS_link
    SYS_link,
#endif
    SYS_renameat, SYS_renameat2, SYS_linkat};

class RewriteJournalOfOneFile : public ReplaceFile {
protected:
    void SetUp() override {
        ReplaceFile::SetUp();
        fs::create_directories(m_card);
        WriteWholeFile(m_card / "setup.ini", kOld);
    }
    // Begins a rewrite in place of the card's settings file to newBytes.
    std::optional<posix::RewriteJournal> Begin(const std::string& newBytes) const {
        const UniqueFd folder(::open(m_card.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!folder || ::fstatat(folder.Get(), "setup.ini", &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return posix::RewriteJournal::Begin(folder.Get(), "setup.ini", st, kOld, newBytes);
    }
    // The journals in the journal folder, by name.
    static std::vector<fs::path> Journals() {
        std::vector<fs::path> journals;
        for (const auto& entry : fs::directory_iterator(posix::RewriteJournal::Folder()))
            if (entry.path().extension() == ".journal")
                journals.push_back(entry.path());
        return journals;
    }

    static constexpr const char* kOld = "[SYSTEM]\nMODEL= PELVARN-PX-12V\n";
    const fs::path m_card = m_dir.Path() / "card";
};

// Two rewrites of one file that both find no journal of it: the second one stores its journal while
// the first stands still just before it names its own. The first then finds the name taken and is
// refused; the second one's journal stays whole under it, and goes once the second finishes.
TEST_F(RewriteJournalOfOneFile, ABeginNeverTakesTheNameOfAnotherRewritesJournal) {
    std::optional<posix::RewriteJournal> second;
    const testsupport::StoppedRun first =
        testsupport::RunStoppedAtCall([&] { return Begin("[SYSTEM]\nMODEL= FIRST\n") ? 0 : 1; }, kNamingCalls,
                         [&] { second = Begin("[SYSTEM]\nMODEL= SECOND\n"); });
    ASSERT_TRUE(first.stopped) << "the first rewrite never named its journal";
    ASSERT_TRUE(second.has_value()) << "the second rewrite could not store its journal";
    EXPECT_EQ(first.exitCode, 1) << "the first rewrite took the name of the second one's journal";
    const std::vector<fs::path> journals = Journals();
    ASSERT_EQ(journals.size(), 1u);
    const std::string held = ReadWholeFile(journals[0]);
    EXPECT_NE(held.find("MODEL= SECOND"), std::string::npos);
    EXPECT_EQ(held.find("MODEL= FIRST"), std::string::npos);
    second->Finish();
    EXPECT_TRUE(fs::is_empty(posix::RewriteJournal::Folder())) << "a journal or a temporary was left";
}

// A rewrite whose journal's name was given to another journal meanwhile (an older version renamed over
// it) removes nothing when it finishes: the other journal stays.
TEST_F(RewriteJournalOfOneFile, FinishRemovesOnlyItsOwnJournal) {
    std::optional<posix::RewriteJournal> journal = Begin("[SYSTEM]\nMODEL= DRUSK-S\n");
    ASSERT_TRUE(journal.has_value());
    const std::vector<fs::path> journals = Journals();
    ASSERT_EQ(journals.size(), 1u);
    const fs::path another = journals[0].parent_path() / "another";
    WriteWholeFile(another, "another rewrite's journal");
    ASSERT_EQ(::rename(another.c_str(), journals[0].c_str()), 0);
    journal->Finish();
    EXPECT_EQ(ReadWholeFile(journals[0]), "another rewrite's journal");
}

// A card read unmounted (through the format's tools) has only its path on the card and its bytes to
// go by: a journal is taken for it when its path ends with that path, without regard to case, and the
// bytes hold only its rewrite's old and new bytes, mixed. Whole old or new bytes, bytes of the card's
// own and another path take nothing; a held journal is a rewrite that runs now; two journals that
// explain the bytes with other old bytes cannot both be right. A journal taken is set aside once its
// file is replaced, as it names no volume here (no system name for it); nothing else is touched.
TEST_F(ReplaceFile, AJournalIsTakenForAnUnmountedCardsFileOnlyByItsPathAndBytes) {
    enum class Journals { One, Held, TwoThatDisagree };
    struct Case {
        const char* what;
        Journals journals;
        std::string pathOnVolume, bytes;
        posix::Settled settled;
        std::optional<std::string> oldBytes;
    };
    const Case cases[] = {
        {"cut short, its path in other case", Journals::One, "CARD-1/Setup.INI", "xyc", posix::Settled::Whole,
         "abc"},
        {"the old bytes whole", Journals::One, "card-1/setup.ini", "abc", posix::Settled::Whole,
         std::nullopt},
        {"the new bytes whole", Journals::One, "card-1/setup.ini", "xyz", posix::Settled::Whole,
         std::nullopt},
        {"bytes of the card's own", Journals::One, "card-1/setup.ini", "xqc", posix::Settled::Whole,
         std::nullopt},
        {"another path", Journals::One, "ard-1/setup.ini", "xyc", posix::Settled::Whole, std::nullopt},
        {"a rewrite that runs now", Journals::Held, "card-1/setup.ini", "xyc", posix::Settled::Running,
         std::nullopt},
        {"two journals that disagree", Journals::TwoThatDisagree, "card-1/setup.ini", "ayc",
         posix::Settled::NotUndone, std::nullopt},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("XDG_STATE_HOME", (m_dir.Path() / ("state-" + std::to_string(++row))).c_str(), 1);
        std::vector<posix::RewriteJournal> held;
        const auto begin = [&](const std::string& place, const std::string& old, const std::string& fresh) {
            const fs::path folder = m_dir.Path() / std::to_string(row) / place / "card-1";
            fs::create_directories(folder);
            WriteWholeFile(folder / "setup.ini", old);
            const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            std::optional<posix::RewriteJournal> journal =
                posix::RewriteJournal::Begin(fd.Get(), "setup.ini", Stat(folder / "setup.ini"), old, fresh);
            ASSERT_TRUE(journal);
            if (c.journals == Journals::Held)
                held.push_back(std::move(*journal));
        };
        begin("a", "abc", "xyz");
        if (c.journals == Journals::TwoThatDisagree)
            begin("b", "aqc", "xyr");
        const fs::path folder = posix::RewriteJournal::Folder();
        const std::set<std::string> before = Names(folder);

        const posix::VolumeRewrite found = posix::FindRewriteOnVolume(c.pathOnVolume, "2B3C-4D5E", c.bytes);
        EXPECT_EQ(found.settled, c.settled);
        EXPECT_EQ(found.oldBytes, c.oldBytes);
        EXPECT_EQ(Names(folder), before) << "a find changes nothing";
        posix::SettleReplaced(found);
        std::set<std::string> after = before;
        if (c.oldBytes) {
            ASSERT_EQ(before.size(), 1u);
            after = {*before.begin() + ".stale"};
        }
        EXPECT_EQ(Names(folder), after);
    }
}

// Temporary files of ours, journal temporaries among them, left by a writer that was killed: those
// that no process holds go at the next write, also where an older version put a process id in the
// name that belongs to a live process now (pid 1); those a live process holds stay until it ends.
// Other programs' files stay.
TEST_F(ReplaceFile, ATemporaryIsLeftBehindOnlyWhileNoProcessHoldsIt) {
    const fs::path card = m_dir.Path() / "card";
    const fs::path journals = posix::RewriteJournal::Folder();
    WriteWholeFile(card / "setup.ini", "old");
    fs::create_directories(journals);
    fs::permissions(journals, fs::perms::owner_all, fs::perm_options::replace);
    const std::string journal = "rewrite-0123456789abcdef-fedcba9876543210.journal";
    struct Temporary {
        fs::path path;
        bool held;
    };
    const Temporary temporaries[] = {
        {card / "setup.ini.tvx-1-AbCdEf", false}, // an older version's name, with a live process's id
        {card / "setup.ini.tvx-GhIjKl", false},
        {card / "setup.ini.tvx-1-MnOpQr", true},
        {card / "setup.ini.tvx-StUvWx", true},
        {journals / (journal + ".1.new"), false},
        {journals / (journal + ".0011223344556677.new"), false},
        {journals / (journal + ".2.new"), true},
        {journals / (journal + ".8899aabbccddeeff.new"), true},
    };
    const fs::path others[] = {card / "notes.tvx-1-x", card / "setup.ini.tvx-AbCdEfG", card / "setup.ini.bak",
                               journals / "other.new"};
    for (const Temporary& temporary : temporaries)
        WriteWholeFile(temporary.path, "half");
    for (const fs::path& other : others)
        WriteWholeFile(other, "kept");

    int ready[2];
    int end[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(end), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        ::close(end[1]);
        std::vector<int> fds;
        for (const Temporary& temporary : temporaries) {
            if (!temporary.held)
                continue;
            const int fd = ::open(temporary.path.c_str(), O_RDONLY);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                _exit(1);
            fds.push_back(fd);
        }
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            _exit(1);
        [[maybe_unused]] const ssize_t n = ::read(end[0], &byte, 1); // until the test closes its end
        _exit(0);
    }
    ::close(ready[1]);
    ::close(end[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder could not lock its temporaries";
    ::close(ready[0]);

    EXPECT_TRUE(Replace(card, "setup.ini", "new"));
    EXPECT_EQ(ReadWholeFile(card / "setup.ini"), "new");
    for (const Temporary& temporary : temporaries)
        EXPECT_EQ(fs::exists(temporary.path), temporary.held) << temporary.path;
    for (const fs::path& other : others)
        EXPECT_TRUE(fs::exists(other)) << other;

    ::close(end[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(Replace(card, "setup.ini", "newer"));
    for (const Temporary& temporary : temporaries)
        EXPECT_FALSE(fs::exists(temporary.path)) << temporary.path << " outlived its holder";
    for (const fs::path& other : others)
        EXPECT_TRUE(fs::exists(other)) << other;
}

} // namespace
