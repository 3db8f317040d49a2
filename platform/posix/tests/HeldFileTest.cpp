// Making a held file when the folder changes under the maker: what happens to the name between the
// making and the locking is done by the test, which stops the maker (traced) as it enters its flock.

#include "platform/posix/HeldFile.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs make in a traced child and calls atFlock in this process as the child enters its first flock.
// The child's exit code: 0 when make answered a held file, else the errno it left. -1 when the child
// cannot be traced here.
int RunStoppedAtFlock(const std::function<bool()>& make, const std::function<void()>& atFlock) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(255);
        ::raise(SIGSTOP);
        _exit(make() ? 0 : errno);
    }
    int status = 0;
    const auto wait = [&] {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    };
    if (!wait() || !WIFSTOPPED(status))
        return WIFEXITED(status) && WEXITSTATUS(status) == 255 ? -1 : -2;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool stopped = false;
    int signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0 ||
            !wait())
            return -2;
        if (WIFEXITED(status))
            return stopped ? WEXITSTATUS(status) : -3;
        if (WIFSIGNALED(status))
            return -2;
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info {};
        if (!stopped &&
            ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
            info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_flock) {
            stopped = true;
            atFlock();
        }
    }
}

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
        const int code = RunStoppedAtFlock(
            [&] {
                const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                // Left by an earlier call that failed: never the answer for this one.
                errno = E2BIG;
                return static_cast<bool>(posix::CreateHeldFile(folderFd.Get(), "job"));
            },
            c.atFlock);
        if (code == -1)
            GTEST_SKIP() << "processes cannot be traced here (ptrace is not allowed)";
        EXPECT_EQ(code, EAGAIN) << (code > 0 ? std::strerror(code) : "the child did not run to its end");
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
