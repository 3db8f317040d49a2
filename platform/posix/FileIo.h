// Whole writes on POSIX descriptors: a write may be interrupted or come back short (a card that is
// nearly full, a pipe), so callers that need every byte use these and get one answer.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace posix {

// Writes size bytes at the descriptor's position; false when any of them could not be written.
inline bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool WriteAll(int fd, std::string_view bytes) {
    return WriteAll(fd, bytes.data(), bytes.size());
}

inline bool WriteAll(int fd, std::span<const unsigned char> bytes) {
    return WriteAll(fd, bytes.data(), bytes.size());
}

// Writes size bytes at offset without moving the descriptor's position.
inline bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Makes the names in an open folder last (a new, renamed or removed file). True when they are on the
// medium, or when the file system keeps no folder to sync (it answers EINVAL, ENOSYS or EOPNOTSUPP, as
// some FUSE servers and pseudo file systems do); false when the sync failed.
inline bool SyncFolder(int folderFd) {
    return ::fsync(folderFd) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
}

// The same for the folder at path; false also when it cannot be opened.
inline bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = SyncFolder(fd);
    ::close(fd);
    return synced;
}

// The names in the folder open as folderFd, without "." and "..". The listing goes through a
// descriptor of its own, so the caller's keeps its place. False, with errno set, when the folder cannot
// be read to its end.
inline bool ListFolder(int folderFd, std::vector<std::string>& names) {
    names.clear();
    const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (listed >= 0) {
            ::close(listed);
        }
        errno = error;
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

// The same for the folder at path.
inline bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool listed = ListFolder(fd, names);
    const int error = errno;
    ::close(fd);
    errno = error;
    return listed;
}

// At most limit bytes from the start of a file (system tables and small attribute files, which
// outside programs write); empty when it cannot be opened. The buffer grows with what the file holds,
// so a generous limit costs nothing for a small file.
inline std::string ReadFileUpTo(const std::string& path, size_t limit) {
    constexpr size_t kFirstChunk = 4096;
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    size_t got = 0;
    while (got < limit) {
        if (got == text.size()) {
            text.resize(std::min(limit, std::max(kFirstChunk, text.size() * 2)));
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

} // namespace posix
