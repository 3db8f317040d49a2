// Files that stand for a piece of work while it runs (a temporary file, a journal, a job's lock file),
// flocked by their maker until the work is done. The kernel lets the lock go when the process ends,
// however it ends: whether the work runs is told by the lock alone, never by a process id, which a
// restart soon gives to another process.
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
    // errno is read only right after the call that failed: a later call may leave another.
    int error = 0;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        error = errno == EWOULDBLOCK ? EAGAIN : errno;
    else if (!NamedInFolder(folderFd, name, fd.Get()))
        error = EAGAIN; // swept away, or another file put in its place, before it was locked
    if (error == 0)
        return fd;
    if (NamedInFolder(folderFd, name, fd.Get()))
        ::unlinkat(folderFd, name.c_str(), 0);
    fd.Reset();
    errno = error;
    return fd;
}

// The letters CreateHeldTemporary puts in a name, so that a sweep can tell its names.
inline constexpr char kTemporaryLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The same under a new name: pattern's last "XXXXXX" becomes random letters, tried anew while the name
// is taken (EEXIST; on FAT also in another case) or swept before it was held (EAGAIN). name is the one
// made.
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

// The file opened and locked when the work it stands for has ended: a regular file no process holds
// the lock of. Anything that cannot be looked at (another user's file, a link, a pipe, a file system
// without locks) counts as still in use. Never blocks.
inline UniqueFd LockIfLeftBehind(int folderFd, const std::string& name) {
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return UniqueFd();
    return fd;
}

// Whether the work the file stands for has ended (LockIfLeftBehind).
inline bool LeftBehind(int folderFd, const std::string& name) {
    return static_cast<bool>(LockIfLeftBehind(folderFd, name));
}

// Removes the file when it was left behind. The lock is held across the removal: a maker that locks
// its new file only after a sweeper took it finds the file gone from its name (CreateHeldFile), and a
// file under the name is never removed while its maker holds it. True when it was removed.
inline bool RemoveIfLeftBehind(int folderFd, const std::string& name) {
    const UniqueFd fd = LockIfLeftBehind(folderFd, name);
    return fd && NamedInFolder(folderFd, name, fd.Get()) && ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

} // namespace posix
