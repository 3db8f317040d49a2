/*
 * Unit tests for the path helpers and the mount table. They cover splitting and joining path text,
 * checking file names, making folders and reporting which one failed, probing whether a folder
 * takes a file, finding the program and capture folders, and parsing mountinfo text to decide
 * whether a path is on a local disk. Tests that touch the disk work inside a fresh temporary
 * folder from TempFolder or ScratchDir, so the only system paths they depend on are the few they
 * name.
 */
#include "platform/paths/MountTable.h"
#include "platform/paths/PathParts.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Makes a uniquely named folder under the system temp folder for one test, and removes it with
// everything in it when the test ends.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "paths_test_XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so afterwards the pattern
        // string holds the created name.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PathParts, SplitsNativePaths) {
    struct Case {
        std::string path, folderPart, lastComponent, withoutFileName;
    };
    // Each row gives the input, then its folder part, last component and path without the file
    // name. A trailing separator makes the last folder the component but keeps it in the
    // file-name-less path. Text with no separator comes back whole from all three. "/" alone has
    // an empty folder part and component.
    const Case cases[] = {
        {"/media/card/vorlanth/16/", "/media/card/vorlanth/16", "16", "/media/card/vorlanth/16/"},
        {"/media/card/vorlanth/16", "/media/card/vorlanth", "16", "/media/card/vorlanth/"},
        {"file.avi", "file.avi", "file.avi", "file.avi"},
        {"/rec/20160315_120005_PSB.avi", "/rec", "20160315_120005_PSB.avi", "/rec/"},
        {"/home/u/영상/클립.avi", "/home/u/영상", "클립.avi", "/home/u/영상/"},
        {"/", "", "", "/"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetFolderPart(c.path), c.folderPart);
        EXPECT_EQ(LastPathComponent(c.path), c.lastComponent);
        // Starting from a non-empty value checks that RemoveFileName replaces its output rather
        // than appending to it.
        std::string out = "stale";
        RemoveFileName(out, c.path);
        EXPECT_EQ(out, c.withoutFileName);
    }
}

TEST(PathParts, JoinsAFolderAndANameWithOneSeparator) {
    // An empty folder still gets the separator, so the name lands at the root.
    const std::array<std::array<std::string, 3>, 4> cases{{
        {"/home/u/keep", "setup-1.ini", "/home/u/keep/setup-1.ini"},
        {"/home/u/keep/", "setup-1.ini", "/home/u/keep/setup-1.ini"},
        {"/", "setup", "/setup"},
        {"", "setup", "/setup"},
    }};
    for (const auto& [folder, name, joined] : cases)
        EXPECT_EQ(JoinPath(folder, name), joined) << folder;
}

TEST(PathParts, ValidFileNamesRejectReservedCharacters) {
    // Non-ASCII letters, spaces and the empty string pass; each of the reserved characters listed
    // fails on its own.
    const std::pair<std::string, bool> cases[] = {
        {"capture", true}, {"cap?ture", false}, {"a*b", false},  {"a/b", false},      {"a<b", false},
        {"a>b", false},    {"a|b", false},      {"a\"b", false}, {"영상 2016", true}, {"", true},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidFileName(text), valid) << text;
}

TEST(PathParts, CreatePathFoldersStopsBeforeTheLastComponentUnlessItEndsWithASeparator) {
    TempFolder tmp;
    const std::string root = tmp.path();

    // The trailing separator makes the whole path a folder; without one, as in the next call, the
    // last component is taken as a file name and is not made.
    EXPECT_TRUE(CreatePathFolders(root + "/card/vorlanth/"));
    EXPECT_TRUE(fs::is_directory(root + "/card/vorlanth"));

    EXPECT_TRUE(CreatePathFolders(root + "/Talvorix/capture"));
    EXPECT_TRUE(fs::is_directory(root + "/Talvorix"));
    EXPECT_FALSE(fs::exists(root + "/Talvorix/capture"));

    // Doubled separators and folders that already exist are fine.
    EXPECT_TRUE(CreatePathFolders(root + "//card//setup/"));
    EXPECT_TRUE(fs::is_directory(root + "/card/setup"));

    // A file in the way is a failure, not a silent success.
    WriteFile(root + "/blocker", "x");
    // blocker is a regular file, so nothing can be made under it and the call must fail.
    EXPECT_FALSE(CreatePathFolders(root + "/blocker/sub/"));
}

TEST(PathParts, CreatePathFoldersHasNoLengthLimit) {
    TempFolder tmp;
    std::string path = tmp.path();
    // Each step appends 42 characters, so the path ends at 1,200 characters or a little more, well
    // past the 259 checked below.
    while (path.size() < 1200)
        path += "/folder_with_a_rather_long_name_0123456789";
    path += "/";
    ASSERT_GT(path.size(), 259u);
    EXPECT_TRUE(CreatePathFolders(path));
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(PathParts, CreateDirectoriesMakesTheWholeChain) {
    TempFolder tmp;
    const std::string path = tmp.path() + "/a/영상/c";
    EXPECT_TRUE(CreateDirectories(path));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(CreateDirectories(path + "/")); // already there
    WriteFile(tmp.path() + "/file", "x");
    // The chain fails at file because it is a regular file.
    EXPECT_FALSE(CreateDirectories(tmp.path() + "/file/sub"));
}

// A folder that cannot be made names the folder on the way that stopped it and why, as the system
// gives it; root meets each of these too.
TEST(PathParts, CreateDirectoriesNamesTheFolderThatCouldNotBeMade) {
    testsupport::ScratchDir dir("paths-create-directories");
    WriteFile(dir.File("file"), "x");
    const std::string longName = dir.File(std::string(300, 'n'));
    struct Case {
        const char* what;
        std::string path;
        FolderProblem want;
    };
    // Each row gives the path asked for and the expected problem: the part that stopped it,
    // whether that part exists as a non-folder, and the errno. A 300-character name exceeds the
    // usual 255-byte name limit, and the kernel file system under /sys refuses new folders even to
    // root.
    const Case cases[] = {
        {"a file in the way", dir.File("file/a/b"), {dir.File("file"), true, EEXIST}},
        {"a name too long", longName + "/sub", {longName, false, ENAMETOOLONG}},
        {"a kernel file system", "/sys/tvx-folder/sub", {"/sys/tvx-folder", false, EPERM}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderProblem problem;
        EXPECT_FALSE(CreateDirectories(c.path, &problem));
        EXPECT_EQ(problem.part, c.want.part);
        EXPECT_EQ(problem.notAFolder, c.want.notAFolder);
        // When a file is in the way, only the part and the flag are compared, not the error
        // number.
        if (!c.want.notAFolder) {
            EXPECT_EQ(problem.error, c.want.error) << std::strerror(problem.error);
        }
        std::error_code ec;
        // A failed call must leave nothing of the requested path behind.
        EXPECT_FALSE(fs::exists(c.path, ec));
    }
    // With a file in the way, the text names the full target and the blocking part; otherwise it
    // names the part and the system's text for the error.
    EXPECT_EQ(FolderCreationErrorText("/m/a/b", FolderProblem{"/m/a", true, EEXIST}),
              "Cannot create the folder /m/a/b: /m/a is a file, not a folder");
    EXPECT_EQ(FolderCreationErrorText("/m/a/b", FolderProblem{"/m/a", false, EROFS}),
              "Cannot create the folder /m/a: Read-only file system");
    // Made with the mode asked for, less the umask.
    const mode_t mask = ::umask(022);
    EXPECT_TRUE(CreateDirectories(dir.File("own/inner"), nullptr, 0700));
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("own/inner").c_str(), &st), 0);
    // Only the permission bits are compared, since st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Whether a file can be made in a folder, by making one: nothing is left there afterwards.
TEST(PathParts, FileCreationErrorSaysWhyAFolderTakesNoFile) {
    TempFolder tmp;
    fs::create_directory(tmp.path() + "/open");
    fs::create_directory(tmp.path() + "/closed");
    // 0555 leaves the folder readable and searchable but not writable, so for non-root users a new
    // file in it fails with EACCES.
    fs::permissions(tmp.path() + "/closed", fs::perms(0555));
    WriteFile(tmp.path() + "/file", "x");
    struct Case {
        std::string folder;
        int error;
    };
    // Each row pairs a folder with the errno FileCreationError should return, where 0 means a file
    // could be made; a trailing separator makes no difference.
    const Case cases[] = {
        {tmp.path() + "/open", 0},
        {tmp.path() + "/open/", 0},
        {tmp.path() + "/closed", ::geteuid() == 0 ? 0 : EACCES}, // root may write any folder
        {tmp.path() + "/missing", ENOENT},
        {tmp.path() + "/file", ENOTDIR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileCreationError(c.folder), c.error) << c.folder;
    }
    // The probe removes what it created, so the folders where it succeeded stay empty.
    EXPECT_TRUE(fs::is_empty(tmp.path() + "/open"));
    EXPECT_TRUE(fs::is_empty(tmp.path() + "/closed"));
    // A folder that takes no file from anybody, root included.
    EXPECT_NE(FileCreationError("/proc/self/fdinfo"), 0);
}

TEST(PathParts, ProgramAndCaptureFolders) {
    std::string folder;
    GetModuleFolder(folder);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The module folder ends with a separator, so adding the file name back gives the module path
    // exactly.
    EXPECT_EQ(folder + LastPathComponent(GetModulePath()), GetModulePath());
    // GetProgramFolderPath is the same folder without the trailing separator.
    EXPECT_EQ(GetProgramFolderPath() + "/", folder);
    EXPECT_TRUE(fs::is_regular_file(GetModulePath()));

    const char* oldHome = std::getenv("HOME");
    // The pointer from getenv may not survive setenv, so the old value is copied first. Afterwards
    // it is restored, or HOME is removed if it was unset.
    const std::string saved = oldHome ? oldHome : "";
    ::setenv("HOME", "/home/driver/", 1);
    std::string capture;
    GetDefaultCaptureFolder(capture);
    // HOME is given with a trailing separator, yet the result still has single separators between
    // components.
    EXPECT_EQ(capture, "/home/driver/Talvorix/capture");
    if (oldHome)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
}

// Lines follow the mountinfo layout: mount ID, parent ID, major:minor, root, mount point, options,
// optional fields, a dash, file system type, source and super options. The \040 escape stands for
// a space in the mount point. One line is not a mount and must be skipped, and the last two lines
// mount on the same point.
const char* const kMountInfo = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                               "23 22 0:5 / /proc rw shared:2 - proc proc rw\n"
                               "24 22 0:30 / /tmp rw shared:3 - tmpfs tmpfs rw\n"
                               "25 22 8:3 / /home rw,relatime shared:4 - ext4 /dev/sda3 rw\n"
                               "26 25 0:40 / /home/u/net rw shared:5 - nfs4 server:/export rw\n"
                               "27 22 8:17 / /media/u/MY\\040CARD rw shared:6 - vfat /dev/sdb1 rw\n"
                               "this line is not a mount\n"
                               "28 22 8:33 / /media/u/usb rw - exfat /dev/sdc1 rw\n"
                               "29 22 8:33 / /media/u/usb rw - vfat /dev/sdc1 rw\n";

TEST(MountTable, ParsesMountInfoWithEscapesAndOvermounts) {
    const MountTable table = MountTable::Parse(kMountInfo);
    // Nine lines, less the one that is not a mount.
    ASSERT_EQ(table.Entries().size(), 8u);
    // The escaped name matches a query containing a real space, and the trailing separator on the
    // query is ignored.
    const auto card = table.MountAt("/media/u/MY CARD/");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->major, 8u);
    EXPECT_EQ(card->minor, 17u);
    EXPECT_EQ(card->fsType, "vfat");
    EXPECT_EQ(card->source, "/dev/sdb1");
    // The later mount on the same point is the one seen.
    EXPECT_EQ(table.MountAt("/media/u/usb")->fsType, "vfat");
    const auto visible = table.VisibleMounts();
    // Eight entries, less the exfat mount hidden by the later vfat mount on /media/u/usb. The
    // expected ends fit an ordering by mount point text rather than table order.
    ASSERT_EQ(visible.size(), 7u);
    EXPECT_EQ(visible.front().mountPoint, "/");
    EXPECT_EQ(visible.back().mountPoint, "/tmp");

    // MountOf picks the deepest mount point that is a whole-component prefix: /homework falls
    // under / and not /home, /home/u/net beats /home, and a mount point matches itself.
    const std::pair<std::string, std::string> owners[] = {
        {"/home/u/Talvorix/capture", "/home"},
        {"/home/u/net/x", "/home/u/net"},
        {"/homework", "/"},
        {"/media/u/MY CARD/vorlanth", "/media/u/MY CARD"},
        {"/home", "/home"},
    };
    for (const auto& [path, mount] : owners)
        EXPECT_EQ(table.MountOf(path)->mountPoint, mount) << path;
    // A relative path has no owning mount, and a missing table file gives an empty table rather
    // than an error.
    EXPECT_FALSE(table.MountOf("relative/path"));
    EXPECT_TRUE(MountTable::Read("/nonexistent/mountinfo").Entries().empty());
}

// A table is read whole, however long, up to its limit of 4 MiB: 65,536 lines of 64 bytes.
TEST(MountTable, ReadsTheWholeTableUpToFourMebibytes) {
    TempFolder tmp;
    const std::string path = tmp.path() + "/mountinfo";
    // Every line is exactly 64 bytes. The zero-padded number serves both as the mount ID and in
    // the mount point, so the last entry kept can be checked by its number.
    const auto line = [](int i) {
        char text[80];
        std::snprintf(text, sizeof text, "%06d 22 8:17 / /run/media/u/card%06d rw - vfat /dev/sdb1 rw\n", i,
                      i);
        return std::string(text);
    };
    ASSERT_EQ(line(0).size(), 64u);
    // Each pair gives the lines written and the entries expected. 64 lines make exactly 4,096
    // bytes, and 65 lines one line more. 70,000 lines make 4,480,000 bytes, cut at 4,194,304 bytes
    // or 65,536 lines, so the last entry kept is number 65,535.
    const std::pair<int, size_t> kCases[] = {{0, 0},   {1, 1},           {64, 64},
                                             {65, 65}, {20'000, 20'000}, {70'000, 65'536}};
    for (const auto& [lines, entries] : kCases) {
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += line(i);
        WriteFile(path, text);
        const MountTable table = MountTable::Read(path);
        ASSERT_EQ(table.Entries().size(), entries) << lines << " lines";
        if (entries > 0) {
            EXPECT_EQ(table.Entries().back().mountPoint,
                      "/run/media/u/card" + line(static_cast<int>(entries) - 1).substr(0, 6));
        }
    }
}

TEST(PathParts, PathOnDiskNeedsALocalDiskAndAValidName) {
    TempFolder tmp;
    SystemRoots roots;
    // Pointing roots at a written copy of kMountInfo makes the result independent of the machine's
    // real mounts.
    roots.mountInfo = tmp.path() + "/mountinfo";
    WriteFile(roots.mountInfo, kMountInfo);
    // Per kMountInfo, /home and the vfat card are local disks, while the nfs4, tmpfs and proc
    // mounts are not. The ".." row shows the path is judged after the ".." is taken out, which
    // lands it on /home.
    const std::pair<std::string, bool> cases[] = {
        {"/home/u/capture", true},
        {"/media/u/MY CARD/capture", true},
        {"/home/u/cap?ture", false},
        {"/home/u/net/capture", false}, // network file system
        {"/home/u/net/../capture", true},
        {"/tmp/capture", false}, // memory-backed
        {"/proc/capture", false},
        {"capture", false}, // not absolute
        {"", false},
    };
    for (const auto& [path, onDisk] : cases)
        EXPECT_EQ(IsPathOnDisk(path, roots), onDisk) << path;
}

} // namespace
