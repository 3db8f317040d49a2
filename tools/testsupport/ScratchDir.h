#pragma once
// Test support: folders of a test's own under the build tree. Every folder gets a name no other test,
// and no other run of the suite on this machine, can have (mkdtemp), so runs never collide. Made
// readable by everyone (0755) so that a test may look at it as another user too.

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// A new folder <build>/scratch/<name>-XXXXXX; the caller removes it.
inline std::filesystem::path MakeUniqueDir(const std::string& name) {
    const std::filesystem::path parent = std::filesystem::path(OSTRAKEL_BINARY_DIR) / "scratch";
    std::filesystem::create_directories(parent);
    ::chmod(parent.c_str(), 0755);
    std::string pattern = (parent / (name + "-XXXXXX")).string();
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

// One folder for one test, removed again at its end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name) : m_path(MakeUniqueDir(name)) {}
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
