// INI writes on a full card that never get to their end: the write is killed at each of its system
// calls in turn, as a kill, a logout or a crash would stop it. The next read through the INI layer
// finds the old file or the new one whole, also when it comes by another spelling of the path (a FAT
// card that lists the file in upper case), and the next write leaves no temporary file and no journal.
// A journal left behind is never applied to another card's file at the same path, nor to another file
// whose path differs in case alone. A journal under an older version's name is found by what it
// holds. A FIFO in a settings file's place is refused without waiting for a writer.

#include "platform/ini/CIniFile.h"
#include "platform/posix/ReplaceFile.h"
#include "platform/posix/RewriteJournal.h"
#include "platform/posix/UniqueFd.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/FullFileSystem.h"
#include "tools/testsupport/FuseFatMount.h"
#include "tools/testsupport/KillAtSyscall.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

namespace {

// More calls than any one INI write makes: a write not done by then never ends.
constexpr int kMostCalls = 5000;

// A settings file of about size bytes whose MODEL line holds the model.
std::string Settings(const std::string& model, size_t size) {
    std::string text = "[SYSTEM]\nTIMEZONE                       = GMT+09:00\nMODEL= " + model + "\n[CH1]\n";
    while (text.size() < size)
        text += "QUALITY                        = SUPER\n";
    return text;
}

class IniWriteCutShort : public ::testing::Test {
protected:
    void SetUp() override {
        // Journals go to this test's own state folder.
        ::setenv("XDG_STATE_HOME", (m_dir.Path() / "state").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

    static std::string ReadModel(const fs::path& file) {
        std::string out;
        CIniFile::ReadEntry("", out, CIniFile(file.string()), "SYSTEM", "MODEL");
        return out;
    }
    static bool WriteModel(const fs::path& file, const std::string& model) {
        return CIniFile::WriteEntry(CIniFile(file.string()), "SYSTEM", "MODEL", model);
    }
    // Every name below the folder, relative to it.
    static std::set<std::string> Names(const fs::path& folder) {
        std::set<std::string> names;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            names.insert(fs::relative(it->path(), folder).string());
        return names;
    }
    // Every name in the journal folder, and the journals among them that are still to be settled.
    static std::set<std::string> JournalFolderNames() { return Names(posix::RewriteJournal::Folder()); }
    static std::set<std::string> Journals() {
        std::set<std::string> journals;
        for (const std::string& name : JournalFolderNames())
            if (name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0)
                journals.insert(name);
        return journals;
    }
    // The file's bytes after a write of a shorter MODEL was killed as it entered its first ftruncate:
    // the new, shorter bytes over the old ones, not yet cut (neither old nor new). Empty when the write
    // ended without cutting the file (it went through a second file, or failed). The kill is placed by
    // the call, not by a count of calls, which the state folder, the devices the system lists and the
    // runtime beneath (a sanitizer makes calls of its own) all change.
    static std::string HalfWrite(const fs::path& file, const std::string& old) {
        const testsupport::KilledRun run = testsupport::RunKilledAtSyscall(
            [&] { return WriteModel(file, "DRUSK-S") ? 0 : 1; }, 1, SYS_ftruncate);
        if (run.end != testsupport::KilledRun::End::Killed)
            return {};
        std::string bytes = ReadWholeFile(file);
        return bytes != old ? bytes : std::string();
    }
    static int FailedParts() {
        const ::testing::TestResult* result =
            ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int failed = 0;
        for (int i = 0; i < result->total_part_count(); ++i)
            failed += result->GetTestPartResult(i).failed() ? 1 : 0;
        return failed;
    }

    testsupport::ScratchDir m_dir{"ini-cut-short"};
};

// A card without a free block, holding setup/setup.ini with the old bytes, made under the spelling
// the card is to list (SETUP/SETUP.INI, as a recorder writes it).
class FullCard {
public:
    virtual ~FullCard() = default;
    // Empty when the card is there and full; else why the test cannot go on.
    virtual std::string SkipReason() const = 0;
    virtual fs::path Root() const = 0;
    // The file as the viewer names it, and as the card lists it.
    fs::path File() const { return Root() / "setup" / "setup.ini"; }
    fs::path Listed() const { return Root() / m_listed; }
    const std::string& FillError() const { return m_fill; }
    // Waits until the card no longer shows files that went while its server still counted them open.
    virtual void WaitForReleases() const {}

protected:
    explicit FullCard(std::string listed) : m_listed(std::move(listed)) {}
    void Fill(const std::string& old) {
        WriteWholeFile(Listed(), old);
        m_fill = testsupport::FillFileSystem(Root() / "filler");
    }

private:
    std::string m_listed;
    std::string m_fill;
};

// A memory file system of a few KiB, which answers ENOSPC.
class FullMemoryCard : public FullCard {
public:
    FullMemoryCard(const fs::path& folder, const std::string& old)
        : FullCard("setup/setup.ini"), m_memory(folder, "16k") {
        if (!m_memory.Path().empty())
            Fill(old);
    }
    std::string SkipReason() const override {
        return m_memory.Path().empty() ? m_memory.SkipReason() : std::string();
    }
    fs::path Root() const override { return m_memory.Path(); }

private:
    testsupport::MemoryFileSystem m_memory;
};

// A FAT card served by fusefat, which answers a write or a new name on a full card with EPERM.
class FullFatCard : public FullCard {
public:
    FullFatCard(const fs::path& folder, const std::string& old, const std::string& listed = "setup/setup.ini")
        : FullCard(listed), m_card(folder, 1024) {
        if (!m_card.Root().empty())
            Fill(old);
    }
    std::string SkipReason() const override {
        return !m_card.SkipReason().empty() ? m_card.SkipReason()
               : m_card.Root().empty()      ? "the FAT card could not be made: " + m_card.Error()
                                            : std::string();
    }
    fs::path Root() const override { return m_card.Root(); }
    // A file closed and removed at once (a write's second file, for which a full card has no room) may
    // stay under a hidden name until the server hears of its release; it then goes by itself.
    void WaitForReleases() const override { m_card.WaitForReleases(); }

private:
    testsupport::FuseFatMount m_card;
};

// One INI write on a full card, killed at its first, second, ... system call until it runs to its end.
// After each kill the next read finds the old MODEL or the new one and the file holds the old bytes or
// the new ones whole; the next write lands, and leaves neither a temporary file nor a journal. On a FAT
// card that lists the file in upper case the write goes by setup/setup.ini, as the viewer names it, and
// the read by SETUP/SETUP.INI, as the card lists it (a FUSE server gives each spelling an inode of its
// own).
TEST_F(IniWriteCutShort, KilledAtEachCallTheNextReadFindsAWholeFile) {
    struct Case {
        const char* what;
        bool fat;
        std::string oldModel, newModel;
        const char* listed = "setup/setup.ini";
    };
    const Case cases[] = {
        {"shorter on a memory card", false, "PELVARN-PX-12V", "DRUSK-S"},
        {"longer on a memory card", false, "DRUSK-S", "PELVARN-PX-12V"},
        {"shorter on a FAT card", true, "PELVARN-PX-12V", "DRUSK-S"},
        {"longer on a FAT card", true, "DRUSK-S", "PELVARN-PX-12V"},
        {"shorter on a FAT card listed in upper case", true, "PELVARN-PX-12V", "DRUSK-S", "SETUP/SETUP.INI"},
        {"longer on a FAT card listed in upper case", true, "DRUSK-S", "PELVARN-PX-12V", "SETUP/SETUP.INI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = Settings(c.oldModel, 700);
        const std::string written = [&] {
            std::string text = old;
            text.replace(text.find(c.oldModel), c.oldModel.size(), c.newModel);
            return text;
        }();
        const fs::path folder = m_dir.Path() / (std::string(c.fat ? "fat-" : "memory-") + c.newModel + "-" +
                                                (c.listed[0] == 'S' ? "upper" : "lower"));
        fs::create_directories(folder);
        std::unique_ptr<FullCard> made;
        if (c.fat)
            made = std::make_unique<FullFatCard>(folder, old, c.listed);
        else
            made = std::make_unique<FullMemoryCard>(folder, old);
        const FullCard& card = *made;
        if (!card.SkipReason().empty())
            GTEST_SKIP() << card.SkipReason();
        ASSERT_EQ(card.FillError(), "");
        const std::set<std::string> names = Names(card.Root());

        bool finished = false;
        bool failed = false;
        const int failedBefore = FailedParts();
        for (int n = 1; !finished && n <= kMostCalls; ++n) {
            SCOPED_TRACE("killed at call " + std::to_string(n));
            const testsupport::KilledRun run = testsupport::RunKilledAtSyscall(
                [&] { return WriteModel(card.File(), c.newModel) ? 0 : 1; }, n);
            ASSERT_NE(run.end, testsupport::KilledRun::End::CannotTrace) << "the write could not be traced";
            if (run.end == testsupport::KilledRun::End::Finished) {
                EXPECT_EQ(run.exitCode, 0) << "the whole write failed";
                finished = true;
            }

            const std::string model = ReadModel(card.Listed());
            EXPECT_TRUE(model == c.oldModel || model == c.newModel) << model;
            const std::string bytes = ReadWholeFile(card.Listed());
            EXPECT_TRUE(bytes == old || bytes == written) << "neither the old file nor the new one:\n"
                                                          << bytes;

            ASSERT_TRUE(WriteModel(card.File(), c.newModel));
            EXPECT_EQ(ReadWholeFile(card.File()), written);
            card.WaitForReleases();
            EXPECT_EQ(Names(card.Root()), names) << "a temporary file was left behind";
            EXPECT_EQ(JournalFolderNames(), std::set<std::string>()) << "a journal was left behind";
            // The old bytes again, for the next kill (in place, as the card is full).
            const UniqueFd setup(
                ::open(card.File().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(setup && posix::ReplaceFileAt(setup.Get(), "setup.ini", old));
            failed = FailedParts() != failedBefore;
            if (failed)
                break; // one kill point that fails says enough; the rest would repeat it
        }
        EXPECT_TRUE(finished || failed) << "the write never ran to its end";
    }
}

// A write killed while the file is neither old nor new leaves its journal. Another card mounted at the
// same place, whose file has other bytes or exactly the bytes the first card was left with, is read as
// it is and keeps its bytes, and the journal stays for the first card: once that is back at the place,
// the next read puts its old bytes back. So does another file on the same card whose path differs in
// case alone (a file system that tells case apart). The file itself written since with other bytes keeps
// them; its journal is set aside and no longer stands in the way of a write in place.
TEST_F(IniWriteCutShort, AJournalTouchesNoOtherFile) {
    const std::string old = Settings("PELVARN-PX-12V", 700);
    const std::string other = Settings("PELVARN-MX-5V", 650);
    const fs::path place = m_dir.Path() / "card";
    enum class Then { OtherCardOtherBytes, OtherCardSameBytes, OtherCaseSameBytes, FileWrittenSince };
    struct Case {
        const char* what;
        Then then;
    };
    const Case cases[] = {{"another card with other bytes", Then::OtherCardOtherBytes},
                          {"another card with the same bytes", Then::OtherCardSameBytes},
                          {"another file in other case with the same bytes", Then::OtherCaseSameBytes},
                          {"the file written since", Then::FileWrittenSince}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FullMemoryCard first(place, old);
        if (!first.SkipReason().empty())
            GTEST_SKIP() << first.SkipReason();
        ASSERT_EQ(first.FillError(), "");

        const std::string halfDone = HalfWrite(first.File(), old);
        ASSERT_EQ(halfDone.size(), old.size()) << "the file was cut already";
        const std::set<std::string> journals = Journals();
        ASSERT_EQ(journals.size(), 1u);

        if (c.then == Then::FileWrittenSince) {
            WriteWholeFile(first.File(), other); // in place: the same file
            EXPECT_EQ(ReadModel(first.File()), "PELVARN-MX-5V");
            EXPECT_EQ(ReadWholeFile(first.File()), other);
            EXPECT_EQ(Journals(), std::set<std::string>()) << "the journal was not set aside";
            EXPECT_EQ(JournalFolderNames(), std::set<std::string>{*journals.begin() + ".stale"});
            ASSERT_TRUE(WriteModel(first.File(), "DRUSK-S"));
            EXPECT_EQ(ReadModel(first.File()), "DRUSK-S");
            continue;
        }
        if (c.then == Then::OtherCaseSameBytes) {
            fs::remove(first.Root() / "filler");
            const fs::path twin = first.Root() / "SETUP" / "SETUP.INI";
            WriteWholeFile(twin, halfDone);
            ReadModel(twin);
            EXPECT_EQ(ReadWholeFile(twin), halfDone);
            EXPECT_EQ(Journals(), journals) << "the journal was taken for the other file's";
        } else {
            const testsupport::MemoryFileSystem card(place, "64k");
            ASSERT_FALSE(card.Path().empty()) << card.SkipReason();
            const std::string bytes = c.then == Then::OtherCardSameBytes ? halfDone : other;
            WriteWholeFile(card.Path() / "setup" / "setup.ini", bytes);
            const std::string model = ReadModel(card.Path() / "setup" / "setup.ini");
            EXPECT_EQ(ReadWholeFile(card.Path() / "setup" / "setup.ini"), bytes);
            if (c.then == Then::OtherCardOtherBytes) {
                EXPECT_EQ(model, "PELVARN-MX-5V");
            }
            EXPECT_EQ(Journals(), journals) << "the first card's journal was dropped";
        }
        EXPECT_EQ(ReadModel(first.File()), "PELVARN-PX-12V");
        EXPECT_EQ(ReadWholeFile(first.File()), old);
        EXPECT_EQ(JournalFolderNames(), std::set<std::string>());
    }
}

// A file left neither old nor new by a rewrite in place whose journal its writer still holds (the
// rewrite runs now), or whose old bytes cannot be put back (the file has a second name, which a write in
// place would change as well): the INI layer reads none of its values and writes nothing, and a
// replacement of the file is refused; the file and its journal stay as they are.
TEST_F(IniWriteCutShort, AFileWhoseRewriteRunsOrWasNotUndoneIsNeitherReadNorWritten) {
    enum class Rewrite { Runs, NotUndone };
    const struct {
        const char* what;
        Rewrite rewrite;
    } cases[] = {{"a rewrite that runs now", Rewrite::Runs}, {"a rewrite not undone", Rewrite::NotUndone}};
    const std::string old = Settings("PELVARN-PX-12V", 700);
    std::string written = old;
    written.replace(written.find("PELVARN-PX-12V"), 14, "DRUSK-S");
    // What a cut leaves: the shorter new bytes over the old ones, which still go on beyond them.
    const std::string half = written + old.substr(written.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = m_dir.Path() / (c.rewrite == Rewrite::Runs ? "runs" : "not-undone");
        fs::create_directories(folder);
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        const fs::path file = folder / "setup.ini";
        WriteWholeFile(file, old);
        const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folderFd);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        std::optional<posix::RewriteJournal> journal =
            posix::RewriteJournal::Begin(folderFd.Get(), "setup.ini", st, old, written);
        ASSERT_TRUE(journal);
        {
            const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC)); // in place: the same file
            ASSERT_TRUE(fd && ::pwrite(fd.Get(), written.data(), written.size(), 0) ==
                                  static_cast<ssize_t>(written.size()));
        }
        ASSERT_EQ(ReadWholeFile(file), half);
        if (c.rewrite == Rewrite::NotUndone) {
            journal.reset(); // its writer is gone, and left its journal
            ASSERT_EQ(::link(file.c_str(), (folder / "second-name.ini").c_str()), 0);
        }
        const std::set<std::string> journals = Journals();
        ASSERT_EQ(journals.size(), 1u);

        std::string model;
        CIniFile::ReadEntry("5", model, CIniFile(file.string()), "SYSTEM", "MODEL");
        EXPECT_EQ(model, "5") << "a value was read from a file that may be half written";
        EXPECT_FALSE(WriteModel(file, "VARN-3"));
        EXPECT_FALSE(posix::ReplaceFileAt(folderFd.Get(), "setup.ini", old));
        EXPECT_EQ(ReadWholeFile(file), half);
        EXPECT_EQ(Journals(), journals) << "the journal holds the old bytes";
    }
}

// A journal of an older version, named after the path as it was spelled (here a name no journal of this
// version would have), is found by what it holds: the next read puts the old bytes back and it goes.
TEST_F(IniWriteCutShort, AJournalUnderAnOlderNameIsSettledAllTheSame) {
    const std::string old = Settings("PELVARN-PX-12V", 700);
    FullMemoryCard card(m_dir.Path() / "card", old);
    if (!card.SkipReason().empty())
        GTEST_SKIP() << card.SkipReason();
    ASSERT_EQ(card.FillError(), "");
    ASSERT_EQ(HalfWrite(card.File(), old).size(), old.size()) << "no kill left the file half written";
    const std::set<std::string> journals = Journals();
    ASSERT_EQ(journals.size(), 1u);
    const fs::path folder = posix::RewriteJournal::Folder();
    fs::rename(folder / *journals.begin(), folder / "rewrite-0123456789abcdef-fedcba9876543210.journal");

    EXPECT_EQ(ReadModel(card.File()), "PELVARN-PX-12V");
    EXPECT_EQ(ReadWholeFile(card.File()), old);
    EXPECT_EQ(JournalFolderNames(), std::set<std::string>());
}

// A FIFO in the settings file's place: a read answers the default and a write fails, at once, without
// waiting for a writer to open it; it stays a FIFO. Run in a child, ended when it outlives the deadline.
TEST_F(IniWriteCutShort, AFifoIsRefusedWithoutWaiting) {
    const fs::path fifo = m_dir.Path() / "setup.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string out;
        CIniFile::ReadEntry("5", out, CIniFile(fifo.string()), "SYSTEM", "MODEL");
        const bool written = WriteModel(fifo, "DRUSK-S");
        _exit(out == "5" && !written ? 0 : 1);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the read of a FIFO is still waiting for a writer";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the FIFO was not answered as an unreadable file";
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace
