// Replacing a file on file systems and in namespaces that cannot hold its owner or mode: the data
// still lands, whatever of owner, group and mode can be kept is kept, and a failed write of the data
// leaves the old file whole.

#include "platform/posix/ReplaceFile.h"
#include "platform/posix/UniqueFd.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/FuseFatMount.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ReadWholeFile;
using testsupport::RunTool;

namespace {

// Exit codes of a child that runs one write.
constexpr int kWritten = 0;
constexpr int kRefused = 1;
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
    static bool Replace(const fs::path& folder, const std::string& name, const std::string& bytes) {
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return fd && posix::ReplaceFileAt(fd.Get(), name, bytes);
    }
    static struct stat Stat(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st;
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

// A write of the data that fails (a card that fills up half-way) reports failure and leaves the old
// file whole, with no temporary file beside it.
TEST_F(ReplaceFile, FailedDataWriteLeavesTheOldFileWhole) {
    const fs::path file = m_dir.Path() / "setup.ini";
    const std::string old(100, 'o');
    std::ofstream(file) << old;
    ::chmod(file.c_str(), 0640);
    const int result = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{500, 500};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return Replace(m_dir.Path(), "setup.ini", std::string(5000, 'n')) ? kWritten : kRefused;
    });
    EXPECT_EQ(result, kRefused);
    EXPECT_EQ(ReadWholeFile(file), old);
    EXPECT_EQ(Stat(file).st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(m_dir.Path()), 1u) << "a temporary file was left behind";
}

} // namespace
