// Writing the viewer's own files in place: a new file is made, an own file is emptied and written,
// and whatever else lies at the name is refused without a byte of it, or of what it leads to, changed.

#include "platform/posix/OwnFileWrite.h"
#include "platform/posix/FileIo.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each case puts something at the name f beside a file of the user's own, then opens f for
// writing; only a missing name or an own regular file of one name may be opened, and nothing else
// may change.
TEST(OwnFileWrite, WritesOnlyThisUsersRegularFileOfOneName) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path& dir)> before; // false: the case cannot be set up here
        bool written;
        // False only for the dangling link: the refused open must not create the missing target
        // through it.
        bool targetThere = true; // the file of the user's beside it is still there afterwards
    };
    const Case cases[] = {
        {"missing: made", [](const fs::path&) { return true; }, true},
        {"own file, longer than the new bytes: emptied first",
         [](const fs::path& d) {
             // A hundred bytes against the three written below: reading back exactly "new" shows
             // the open emptied the file first.
             testsupport::WriteWholeFile(d / "f", std::string(100, 'o'));
             return true;
         },
         true},
        {"link to an own file",
         [](const fs::path& d) {
             fs::create_symlink(d / "target", d / "f");
             return true;
         },
         false},
        {"link to a missing file",
         [](const fs::path& d) {
             fs::remove(d / "target");
             fs::create_symlink(d / "target", d / "f");
             return true;
         },
         false, false},
        {"second name of an own file",
         [](const fs::path& d) {
             // f and target become one inode with two names; this case expects refusal.
             fs::create_hard_link(d / "target", d / "f");
             return true;
         },
         false},
        {"pipe", [](const fs::path& d) { return ::mkfifo((d / "f").c_str(), 0600) == 0; }, false},
        {"folder", [](const fs::path& d) { return fs::create_directory(d / "f"); }, false},
        {"another user's file",
         [](const fs::path& d) {
             testsupport::WriteWholeFile(d / "f", "theirs");
             // Only root can give the file to id 65534; elsewhere this answers false and the case
             // is skipped.
             return ::geteuid() == 0 && ::chown((d / "f").c_str(), 65534, 65534) == 0;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so nothing from an earlier case lies at f.
        testsupport::ScratchDir dir("own-file-write");
        testsupport::WriteWholeFile(dir.Path() / "target", "the user's own");
        if (!c.before(dir.Path())) {
            std::cout << "skipped (needs root): " << c.what << "\n";
            continue;
        }
        const std::string path = (dir.Path() / "f").string();
        std::string before;
        // symlink_status does not follow f, so bytes are kept only when f itself is a regular
        // file; a second name of target reads the target's bytes.
        if (fs::is_regular_file(fs::symlink_status(path)))
            before = testsupport::ReadWholeFile(path);
        UniqueFd fd = posix::OpenOwnFileForWriting(path, 0644);
        EXPECT_EQ(static_cast<bool>(fd), c.written);
        if (fd) {
            ASSERT_TRUE(posix::WriteAll(fd.Get(), std::string_view("new")));
            // Reset answers close()'s result, so a failed close fails the case.
            ASSERT_EQ(fd.Reset(), 0);
            EXPECT_EQ(testsupport::ReadWholeFile(path), "new");
        } else if (!before.empty()) {
            EXPECT_EQ(testsupport::ReadWholeFile(path), before);
        }
        ASSERT_EQ(fs::exists(dir.Path() / "target"), c.targetThere)
            << "a link's missing target is never made";
        if (c.targetThere) {
            EXPECT_EQ(testsupport::ReadWholeFile(dir.Path() / "target"), "the user's own");
        }
    }
}

} // namespace
