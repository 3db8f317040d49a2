#pragma once
// Test support: file systems without a free block, as a recorder leaves its card. A filler file takes
// whatever room a folder's file system has left; a memory file system (tmpfs) of a few KiB is mounted
// for one test and taken down again when its owner goes.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testsupport {

// Free blocks of the file system that holds the path (root's reserve included); -1 when unknown.
inline long long FreeBlocks(const std::filesystem::path& path) {
    struct statvfs fs {};
    return ::statvfs(path.c_str(), &fs) == 0 ? static_cast<long long>(fs.f_bfree) : -1;
}

// Writes the file (a new one) until its file system takes no more; answers an empty text when the
// file system then has no free block, else what went wrong.
inline std::string FillFileSystem(const std::filesystem::path& filler) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot make " + filler.string() + ": " + std::strerror(errno);
    const std::string chunk(64 * 1024, '\x5a');
    for (;;) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    ::fsync(fd);
    ::close(fd);
    const long long free = FreeBlocks(filler.parent_path());
    return free == 0 ? std::string()
                     : std::to_string(free) + " blocks are still free after filling " + filler.string();
}

// A tmpfs of the given size ("8k") mounted on the folder (made when missing). Path() is empty when it
// could not be mounted, and SkipReason() says why (mounting needs root).
class MemoryFileSystem {
public:
    MemoryFileSystem(const std::filesystem::path& mountPoint, const std::string& size) {
        if (::geteuid() != 0) {
            m_skipReason = "mounting a tmpfs needs root";
            return;
        }
        std::filesystem::create_directories(mountPoint);
        if (::mount("ostrakel-test", mountPoint.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            m_skipReason = "a tmpfs cannot be mounted here: " + std::string(std::strerror(errno));
            return;
        }
        m_path = mountPoint;
    }
    ~MemoryFileSystem() {
        if (!m_path.empty())
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    MemoryFileSystem(const MemoryFileSystem&) = delete;
    MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    const std::string& SkipReason() const { return m_skipReason; }

private:
    std::filesystem::path m_path;
    std::string m_skipReason;
};

} // namespace testsupport
