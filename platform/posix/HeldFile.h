// Files that stand for a piece of work while it runs: a temporary file being written, a journal, a
// format job's reservation. Their maker holds an exclusive flock on each from the moment it is made
// until the work is done, and the kernel lets go of a lock when its process ends, however it ends. So
// whether the work still runs is told by the lock alone, never by a process id in the file's name (a
// process of a crashed session has its id given to another soon after a restart).
#pragma once

#include "FileIdentity.h"
#include "UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>

namespace posix {

// Whether the descriptor's file is the one the folder names: a file swept away (or replaced) between
// being made and being locked is not.
inline bool NamedInFolder(int folderFd, const std::string& name, int fd) {
    const FileIdentity named = FileIdentity::OfEntry(folderFd, name);
    return named.Known() && named == FileIdentity::OfDescriptor(fd);
}

// Makes the file name in the folder (it must not exist yet), opened for writing, and locks it for as
// long as the descriptor stays open. An invalid descriptor, with errno set, when it cannot be made or
// locked (EEXIST: the name is taken). A sweeper that takes the new file for a leftover in the moment
// between its making and its locking removes it: the caller then sees EAGAIN and may try another name.
inline UniqueFd CreateHeldFile(int folderFd, const std::string& name, mode_t mode = 0600) {
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd)
        return fd;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || !NamedInFolder(folderFd, name, fd.Get())) {
        const int error = errno == EWOULDBLOCK || errno == ENOENT || errno == 0 ? EAGAIN : errno;
        if (NamedInFolder(folderFd, name, fd.Get()))
            ::unlinkat(folderFd, name.c_str(), 0);
        fd.Reset();
        errno = error;
    }
    return fd;
}

// The letters CreateHeldTemporary puts in a name, so that a sweep can tell its names.
inline constexpr char kTemporaryLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The same for a new name: pattern with its last "XXXXXX" replaced by letters chosen at random, tried
// anew while a name is taken (EEXIST; on FAT also in another case) or swept away before it was held
// (EAGAIN). name is the one made.
inline UniqueFd CreateHeldTemporary(int folderFd, const std::string& pattern, std::string& name,
                                    mode_t mode = 0600) {
    const size_t at = pattern.rfind("XXXXXX");
    if (at == std::string::npos) {
        errno = EINVAL;
        return UniqueFd();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return UniqueFd();
        name = pattern;
        for (size_t i = 0; i < sizeof random; ++i)
            name[at + i] = kTemporaryLetters[random[i] % (sizeof kTemporaryLetters - 1)];
        UniqueFd fd = CreateHeldFile(folderFd, name, mode);
        if (fd || (errno != EEXIST && errno != EAGAIN))
            return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

// Whether the work the file stands for has ended: the file is a regular file and no process holds its
// lock. Anything that cannot be looked at (another user's file, a link, a pipe, a file system without
// locks) counts as still in use and is left alone. Never blocks.
inline bool LeftBehind(int folderFd, const std::string& name) {
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
}

// Removes the file when it was left behind. The lock is held across the removal: a maker that locks
// its new file only after a sweeper took it finds the file gone from its name (CreateHeldFile), and a
// file under the name is never removed while its maker holds it. True when it was removed.
inline bool RemoveIfLeftBehind(int folderFd, const std::string& name) {
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 ||
        !NamedInFolder(folderFd, name, fd.Get()))
        return false;
    return ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

} // namespace posix
