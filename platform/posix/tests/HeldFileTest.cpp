// Making a held file when the folder changes under the maker: what happens to the name between the
// making and the locking is done by the test, which stops the maker (traced) as it enters its flock.

#include "platform/posix/HeldFile.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/KillAtSyscall.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// What CreateHeldFile says when its new file is no longer the one its name leads to once it holds it:
// the name was swept, or another file took it. It says EAGAIN (try another name), whatever errno an
// earlier call left, and never removes the file that now has the name.
TEST(HeldFile, ANameThatChangedBeforeTheLockAsksForAnother) {
    const testsupport::ScratchDir dir("held-file");
    const std::string folder = dir.Path().string();
    struct Case {
        const char* what;
        std::function<void()> atFlock;
        bool otherFileThere; // the other file has the name afterwards
    };
    const Case cases[] = {
        {"another file renamed onto the name",
         [&] {
             ASSERT_EQ(::rename(dir.File("other").c_str(), dir.File("job").c_str()), 0)
                 << std::strerror(errno);
         },
         true},
        {"the name swept away",
         [&] { ASSERT_EQ(::unlink(dir.File("job").c_str()), 0) << std::strerror(errno); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir.File("job"));
        testsupport::WriteWholeFile(dir.File("other"), std::string("another job's"));
        const testsupport::StoppedRun run = testsupport::RunStoppedAtCall(
            [&] {
                const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                // Left by an earlier call that failed: never the answer for this one.
                errno = E2BIG;
                return posix::CreateHeldFile(folderFd.Get(), "job") ? 0 : errno;
            },
            {SYS_flock}, c.atFlock);
        if (!run.stopped && run.exitCode == -1)
            GTEST_SKIP() << "processes cannot be traced here (ptrace is not allowed)";
        ASSERT_TRUE(run.stopped) << "the maker never locked its file";
        EXPECT_EQ(run.exitCode, EAGAIN)
            << (run.exitCode > 0 ? std::strerror(run.exitCode) : "the child did not run to its end");
        EXPECT_EQ(std::filesystem::exists(dir.File("job")), c.otherFileThere);
        if (c.otherFileThere) {
            EXPECT_EQ(testsupport::ReadWholeFile(dir.File("job")), "another job's");
        }
    }
}

// A name that is taken says so (EEXIST), and the file under it is left as it was.
TEST(HeldFile, ATakenNameSaysSo) {
    const testsupport::ScratchDir dir("held-file-taken");
    testsupport::WriteWholeFile(dir.File("job"), std::string("another job's"));
    const UniqueFd folderFd(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    errno = E2BIG;
    EXPECT_FALSE(posix::CreateHeldFile(folderFd.Get(), "job"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(testsupport::ReadWholeFile(dir.File("job")), "another job's");
}

} // namespace
