/*
 * Splits, joins and builds POSIX paths as text, makes folders and finds the program's, home, state
 * and capture folders. Most helpers only cut strings at '/'; IsPathOnDisk reads the mount table
 * named by SystemRoots, and the folder makers call mkdir and stat. GetModuleFolder and
 * GetProgramFolderPath derive from GetModulePath, and GetStateFolder and GetDefaultCaptureFolder
 * from GetHomeFolder, so an empty module path or home carries through to them.
 */
#include "PathParts.h"

#include "MountTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string GetFolderPart(const std::string& path) {
    // A path whose only '/' is the first gives an empty folder: "/file" gives "", "/a/b.txt" gives
    // "/a".
    const auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string LastPathComponent(const std::string& path) {
    // Trailing '/' are skipped by index first, so "/a/b//" gives "b"; an empty path or one of only
    // '/' gives an empty name.
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return {};
    const std::string trimmed = path.substr(0, end + 1);
    const auto pos = trimmed.rfind('/');
    return pos == std::string::npos ? trimmed : trimmed.substr(pos + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

void RemoveFileName(std::string& out, const std::string& path) {
    const auto pos = path.rfind('/');
    // Keeps the last '/', unlike GetFolderPart: "/a/b.txt" gives "/a/" and "/b" gives "/".
    out = pos == std::string::npos ? path : path.substr(0, pos + 1);
}

bool IsValidFileName(const std::string& text) {
    return text.find_first_of("\"*/<>?|") == std::string::npos;
}

bool IsPathOnDisk(const std::string& path, const SystemRoots& roots) {
    if (path.empty() || path.front() != '/' || path.find_first_of("\"*<>?|") != std::string::npos)
        return false;
    // MountOf compares as text, so "." and ".." are folded first: "/media/card/../x" is looked up
    // as "/media/x".
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    const auto mount = MountTable::Read(roots.mountInfo).MountOf(normal);
    return mount && !IsRemoteOrVirtualFileSystem(mount->fsType);
}

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    // An existing name counts only when it is a folder; stat follows links, so a link to a folder
    // counts too.
    return errno == EEXIST && IsDirectory(path);
}

} // namespace

bool CreateDirectories(const std::string& path, FolderProblem* problem, unsigned mode) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The search starts at 1 so a leading '/' ends no component; each pass tries one longer
    // prefix, and the pass with end at npos takes the whole path. For "/a/b": "/a", then "/a/b".
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0) {
            // The errno of this mkdir, taken before stat can change it: it is the reason the user sees.
            const int error = errno;
            struct stat st {};
            const bool there = ::stat(part.c_str(), &st) == 0;
            // A failing mkdir is accepted whenever a folder is there afterwards, whatever errno
            // said (EEXIST, or EACCES on an existing parent); only a missing name or a non-folder
            // stops the walk.
            if (!there || !S_ISDIR(st.st_mode)) {
                if (problem != nullptr)
                    *problem = FolderProblem{part, there, error};
                return false;
            }
        }
        if (end == std::string::npos)
            return !folder.empty();
    }
}

std::string FolderCreationErrorText(const std::string& folder, const FolderProblem& problem) {
    if (problem.notAFolder)
        return "Cannot create the folder " + folder + ": " + problem.part + " is a file, not a folder";
    return "Cannot create the folder " + problem.part + ": " + std::strerror(problem.error);
}

int FileCreationError(const std::string& folder) {
    // A new file made by name, as the picture itself is made, so the reason is the one its writing
    // meets (a nameless O_TMPFILE file meets other checks first on some file systems).
    std::string name =
        JoinPath(folder.empty() ? std::string("/") : folder, ".tvx-" + std::to_string(::getpid()) + "-XXXXXX");
    // mkostemp replaces the trailing XXXXXX in place, which needs the mutable string, and creates
    // the file exclusively so an existing name is never opened; the pid keeps processes apart.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(name.c_str());
    return 0;
}

std::string FileCreationErrorText(const std::string& folder, int error) {
    return "Cannot create a file in " + folder + ": " + std::strerror(error);
}

bool CreatePathFolders(const std::string& path) {
    bool allMade = true;
    for (size_t pos = path.find('/'); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        // The root and empty components ("a//b") name no new folder.
        if (pos == 0 || path[pos - 1] == '/')
            continue;
        // Unlike CreateDirectories a failure does not stop the walk: deeper folders are still
        // tried, and only the result tells of it.
        if (!MakeFolder(path.substr(0, pos)))
            allMade = false;
    }
    return allMade;
}

std::string GetModulePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink adds no terminating NUL and cuts silently, so a result that fills the buffer
        // may be cut short; the buffer is then doubled and the link read again.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

void GetModuleFolder(std::string& out) {
    RemoveFileName(out, GetModulePath());
}

std::string GetProgramFolderPath() {
    return GetFolderPart(GetModulePath());
}

std::string GetHomeFolder() {
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        struct passwd pw {};
        struct passwd* result = nullptr;
        // A lookup error or a missing entry (result null) leaves home empty.
        if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
            result->pw_dir)
            home = result->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

std::string GetStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string base =
        state != nullptr && state[0] == '/' ? std::string(state) : GetHomeFolder() + "/.local/state";
    return base + "/Talvorix";
}

void GetDefaultCaptureFolder(std::string& out) {
    const std::string home = GetHomeFolder();
    // The root home is treated as empty so the result is "/Talvorix/capture", not
    // "//Talvorix/capture".
    out = (home == "/" ? std::string() : home) + "/Talvorix/capture";
}
