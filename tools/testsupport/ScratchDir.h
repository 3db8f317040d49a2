#pragma once
// Test support: folders of a test's own, under the build tree unless said. Every folder gets a name
// no other test, and no other run of the suite on this machine, can have (mkdtemp), so runs never
// collide. Made readable by everyone (0755) so that a test may look at it as another user too.

#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <cstdlib>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Where a test's folder goes: the build tree's scratch folder, or the short one, directly in the
// temporary folder as /tmp/ostrakel-<name>-XXXXXX, for paths whose length has a bound (a local
// socket's address, a value of the settings file): the build tree may lie anywhere.
enum class ScratchPlace { BuildTree, Short };

// A new folder <build>/scratch/<name>-XXXXXX (or the short one); the caller removes it.
inline std::filesystem::path MakeUniqueDir(const std::string& name, ScratchPlace place = ScratchPlace::BuildTree) {
    std::filesystem::path parent = "/tmp";
    std::string stem = "ostrakel-" + name;
    if (place == ScratchPlace::BuildTree) {
        parent = std::filesystem::path(OSTRAKEL_BINARY_DIR) / "scratch";
        stem = name;
        std::filesystem::create_directories(parent);
        ::chmod(parent.c_str(), 0755);
    }
    std::string pattern = (parent / (stem + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

// A new folder like MakeUniqueDir's, removed when the test program ends normally.
inline std::filesystem::path NewProgramScratchDir(const std::string& name) {
    struct Made {
        std::mutex lock;
        std::vector<std::filesystem::path> dirs; // guarded by lock
        ~Made() {
            for (const auto& dir : dirs) {
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
        }
    };
    static Made made;
    std::filesystem::path dir = MakeUniqueDir(name);
    std::lock_guard guard(made.lock);
    made.dirs.push_back(dir);
    return dir;
}

// Whether the user uid (of the group gid) may enter the folder and every folder above it, by their
// modes and owners (a supplementary group of that user is not looked at).
inline bool UserMayEnter(const std::filesystem::path& folder, uid_t uid, gid_t gid) {
    if (uid == 0)
        return true;
    std::error_code ec;
    std::filesystem::path at = std::filesystem::absolute(folder, ec);
    if (ec)
        return false;
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        const mode_t bit = st.st_uid == uid ? S_IXUSR : st.st_gid == gid ? S_IXGRP : S_IXOTH;
        if ((st.st_mode & bit) == 0)
            return false;
        if (at == at.root_path())
            return true;
        at = at.parent_path();
    }
}

// A folder of a test's own for files that another user (a child process that dropped root) must
// reach. The build tree may lie in a folder only its owner may enter (a clone in a 0700 home folder
// or in a mktemp -d folder); the folder is then made in the temporary folder instead. Its mode lets
// that user in. A test that puts paths with a bound on their length below it gives the longest the
// folder's own path may be (the build tree's path may be long; the temporary folder's is short). Where
// no such place exists, Path() is empty and the test skips with SkipReason().
class ScratchDirForUser {
public:
    ScratchDirForUser(const std::string& name, uid_t uid, gid_t gid,
                      size_t longestPath = std::numeric_limits<size_t>::max()) {
        std::vector<std::filesystem::path> parents = {std::filesystem::path(OSTRAKEL_BINARY_DIR) / "scratch"};
        std::error_code ec;
        if (const auto temp = std::filesystem::temp_directory_path(ec); !ec)
            parents.push_back(temp);
        parents.push_back("/tmp");
        for (const auto& parent : parents) {
            std::filesystem::create_directories(parent, ec);
            if (!UserMayEnter(parent, uid, gid))
                continue;
            std::string pattern = (parent / ("ostrakel-" + name + "-XXXXXX")).string();
            if (pattern.size() > longestPath || ::mkdtemp(pattern.data()) == nullptr)
                continue;
            ::chmod(pattern.c_str(), 0755);
            m_path = pattern;
            return;
        }
        m_skipReason = "no folder here that user " + std::to_string(uid) + " may enter (the build tree and " +
                       "the temporary folder are closed to it";
        if (longestPath != std::numeric_limits<size_t>::max())
            m_skipReason += ", or their paths are longer than " + std::to_string(longestPath) + " characters";
        m_skipReason += ")";
    }
    ~ScratchDirForUser() {
        if (m_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDirForUser(const ScratchDirForUser&) = delete;
    ScratchDirForUser& operator=(const ScratchDirForUser&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const std::string& SkipReason() const { return m_skipReason; }

private:
    std::filesystem::path m_path;
    std::string m_skipReason;
};

// One folder for one test, removed again at its end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name, ScratchPlace place = ScratchPlace::BuildTree)
        : m_path(MakeUniqueDir(name, place)) {}
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace testsupport
