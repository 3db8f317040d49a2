#include "ReplaceFile.h"
#include "FileIo.h"
#include "UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

// Answers of fchown and fchmod by which a file system or a user namespace says it cannot hold that
// owner or mode, rather than that the file is in trouble: FAT through FUSE has no setattr at all
// (ENOSYS), the kernel's FAT refuses modes and owners its mount options do not give (EPERM), an id not
// mapped into our user namespace cannot be set (EINVAL), and some file systems have no owners
// (EOPNOTSUPP).
bool CannotHold(int error) {
    return error == EPERM || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

void SyncFolder(int folderFd) {
    // Makes the new name last; a folder some file systems cannot sync is no failure of the data.
    ::fsync(folderFd);
}

bool CreateFile(int folderFd, const std::string& name, std::string_view bytes) {
    UniqueFd fd(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd)
        return false;
    if (!WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0) {
        ::unlinkat(folderFd, name.c_str(), 0);
        return false;
    }
    SyncFolder(folderFd);
    return true;
}

// A new file beside the old one, name.XXXXXX, created with the old mode (the umask may only narrow it),
// so that no reader sees the new bytes under wider rights than the old file gave, even where the mode
// cannot be set afterwards.
UniqueFd CreateTemporary(int folderFd, const std::string& name, mode_t mode, std::string& tempName) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return UniqueFd();
        tempName = name + '.';
        for (const unsigned char r : random)
            tempName += kLetters[r % (sizeof kLetters - 1)];
        UniqueFd fd(
            ::openat(folderFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd || errno != EEXIST)
            return fd;
    }
    return UniqueFd();
}

// Gives the new file the old one's owner, group and mode: a write by root (or by a member of the
// file's group) never takes a user's settings from them. This is best effort where the file system or
// namespace cannot hold them; the group alone is still kept when only the owner change is refused
// (another user's file that our group may write). The mode is set last, as a change of owner clears
// the set-id bits.
bool KeepOwnerAndMode(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        if (!CannotHold(errno))
            return false;
        if (now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 &&
            !CannotHold(errno))
            return false;
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0 || CannotHold(errno);
}

} // namespace

bool ReplaceFileAt(int folderFd, const std::string& name, std::string_view bytes) {
    struct stat old {};
    if (::fstatat(folderFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && CreateFile(folderFd, name, bytes);
    if (!S_ISREG(old.st_mode))
        return false;
    // The rename below would replace a file we may not write (it only needs the folder's right), so
    // such a file is refused as a read-only one is.
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::faccessat(folderFd, name.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    std::string tempName;
    UniqueFd fd = CreateTemporary(folderFd, name, old.st_mode & 0777, tempName);
    if (!fd)
        return false;
    const bool ok = KeepOwnerAndMode(fd.Get(), old) && WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0 &&
                    ::close(fd.Release()) == 0 &&
                    ::renameat(folderFd, tempName.c_str(), folderFd, name.c_str()) == 0;
    if (!ok) {
        ::unlinkat(folderFd, tempName.c_str(), 0);
        return false;
    }
    SyncFolder(folderFd);
    return true;
}

} // namespace posix
