#pragma once
// Test support: a fresh folder under the build tree for one test, removed again at its end. Made
// readable by everyone (0755) so that a test may look at it as another user too.

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& name) {
        m_path = std::filesystem::path(OSTRAKEL_BINARY_DIR) / "scratch" /
                 (name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
        ::chmod(m_path.c_str(), 0755);
        ::chmod(m_path.parent_path().c_str(), 0755);
    }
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
