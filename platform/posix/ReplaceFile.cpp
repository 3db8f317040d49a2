#include "ReplaceFile.h"
#include "FileIo.h"
#include "HeldFile.h"
#include "InPlaceWrite.h"
#include "RewriteJournal.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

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

bool CreateFile(int folderFd, const std::string& name, std::string_view bytes) {
    UniqueFd fd(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd)
        return false;
    if (!WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0 || fd.Reset() != 0) {
        fd.Reset(); // closed before it goes, as a FUSE server keeps an open file removed
        ::unlinkat(folderFd, name.c_str(), 0);
        return false;
    }
    return SyncFolder(folderFd);
}

// Our temporary files are <name>.tvx-XXXXXX, each held (HeldFile.h) by the process that writes it until
// it is renamed or removed, so that one left by a process that was killed is known for ours and taken
// away at the next write into its folder. Older versions named them <name>.tvx-<pid>-XXXXXX and held
// none: one of those is a leftover too unless a process holds it.
constexpr std::string_view kTemporaryTag = ".tvx-";
constexpr size_t kRandomLetters = 6; // CreateHeldTemporary's "XXXXXX"

// Whether the name is one of our temporary files', of this version or an older one.
bool IsOurTemporary(std::string_view name) {
    const size_t tag = name.rfind(kTemporaryTag);
    if (tag == std::string_view::npos || tag == 0)
        return false;
    std::string_view rest = name.substr(tag + kTemporaryTag.size());
    const size_t dash = rest.find('-');
    if (dash != std::string_view::npos) { // an older version's process id
        if (dash == 0 || rest.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        rest.remove_prefix(dash + 1);
    }
    return rest.size() == kRandomLetters && rest.find_first_not_of(kTemporaryLetters) == std::string_view::npos;
}

// Takes away our temporary files in the folder that no process holds (their writer was killed between
// making one and renaming or removing it); another program's files, and ours that are held, stay.
void RemoveLeftoverTemporaries(int folderFd) {
    std::vector<std::string> names;
    ListFolder(folderFd, names);
    bool removed = false;
    for (const std::string& name : names) {
        if (IsOurTemporary(name) && RemoveIfLeftBehind(folderFd, name))
            removed = true;
    }
    if (removed)
        SyncFolder(folderFd);
}

// A new file beside the old one, <name>.tvx-XXXXXX, held from its making, created with the old mode (the
// umask may only narrow it), so that no reader sees the new bytes under wider rights than the old file
// gave, even where the mode cannot be set afterwards.
UniqueFd CreateTemporary(int folderFd, const std::string& name, mode_t mode, std::string& tempName) {
    return CreateHeldTemporary(folderFd, name + std::string(kTemporaryTag) + "XXXXXX", tempName, mode);
}

// Closes a second descriptor of the file: the file system reports there what it could not write (a
// FUSE server's flush, NFS), while the held descriptor keeps the lock. False when it reports a failure.
bool FlushedAtClose(int fd) {
    UniqueFd second(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return second && second.Reset() == 0;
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

// The most old bytes a rewrite in place holds in memory; card and settings files are a few KiB, and
// a file far larger than any of them is not read whole on a card's word.
constexpr size_t kMaxHeldBytes = 16u << 20;

// Whether making the new file failed for want of room: the file system said so (ENOSPC, EDQUOT), or it
// answered EPERM, as fusefat answers every write and every new name on a full FAT card, while it has
// less free room than the new file needs. Asked once the temporary file is gone, so that clusters it
// took while it was written count as free.
bool ForWantOfRoom(int error, int folderFd, size_t needed) {
    if (error == ENOSPC || error == EDQUOT)
        return true;
    struct statvfs fs {};
    if (error != EPERM || ::fstatvfs(folderFd, &fs) != 0)
        return false;
    const uint64_t freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    return freeBytes < std::max<uint64_t>(needed, 1);
}

enum class Replaced { Yes, NoRoom, Failed };

// Writes the new file beside the old one and renames it over it. NoRoom when the new file could not
// be made for want of room; the old file is untouched in every case but Yes.
Replaced ThroughTemporary(int folderFd, const std::string& name, const struct stat& old,
                          std::string_view bytes) {
    std::string tempName;
    UniqueFd fd = CreateTemporary(folderFd, name, old.st_mode & 0777, tempName);
    if (!fd)
        return ForWantOfRoom(errno, folderFd, bytes.size()) ? Replaced::NoRoom : Replaced::Failed;
    const bool made = KeepOwnerAndMode(fd.Get(), old);
    errno = 0;
    const bool written =
        made && WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0 && FlushedAtClose(fd.Get());
    // Held until it is renamed, so that no sweep takes it for a leftover before.
    if (!written || ::renameat(folderFd, tempName.c_str(), folderFd, name.c_str()) != 0) {
        const int error = errno;
        // Closed before it goes: a FUSE server keeps a file that is removed while open under a
        // hidden name, with its clusters, until it is closed. A sweep that takes it in between
        // removes no more than we would.
        fd.Reset();
        ::unlinkat(folderFd, tempName.c_str(), 0);
        return made && !written && ForWantOfRoom(error, folderFd, bytes.size()) ? Replaced::NoRoom
                                                                                : Replaced::Failed;
    }
    fd.Reset();
    return SyncFolder(folderFd) ? Replaced::Yes : Replaced::Failed;
}

// Rewrites the old file in place, for a file system without room for a second copy beside it (as a
// recorder leaves its card). It is overwritten from the start and cut to the new length only then, so
// that new bytes that fit in the room the old file holds find it. The old bytes are held in memory and
// put back when any step fails, as one does when the new bytes need more room than the file system
// has: the file is cut to the old length first, which frees whatever the new bytes took beyond it,
// then written from the start. Before the first write they are also kept in a journal, which puts
// them back at the next read or write of the file when this process never gets to the end.
bool RewriteInPlace(int folderFd, const std::string& name, const struct stat& old, std::string_view bytes) {
    if (old.st_nlink != 1)
        return false;
    std::string held;
    {
        struct stat now {};
        const UniqueFd reader = OpenCheckedFile(folderFd, name, old, O_RDONLY, now);
        if (!reader || now.st_size < 0 || static_cast<uint64_t>(now.st_size) > kMaxHeldBytes ||
            !ReadWhole(reader.Get(), static_cast<size_t>(now.st_size), held))
            return false;
    }
    std::optional<RewriteJournal> journal = RewriteJournal::Begin(folderFd, name, old, held, bytes);
    if (!journal)
        return false;
    if (WriteFromStart(folderFd, name, old, bytes) && CutTo(folderFd, name, old, bytes.size())) {
        journal->Finish();
        return true;
    }
    // Should the old bytes not go back, the journal stays, unheld once this ends, and the next read or
    // write of the file tries again.
    if (CutTo(folderFd, name, old, held.size()) && WriteFromStart(folderFd, name, old, held))
        journal->Finish();
    return false;
}

} // namespace

bool ReplaceFileAt(int folderFd, const std::string& name, std::string_view bytes) {
    RemoveLeftoverTemporaries(folderFd);
    // A file whose rewrite runs now, or was cut short and could not be undone, is not written over:
    // its journal holds the old bytes, which a new file would leave without a file to go back to.
    if (SettleRewriteAt(folderFd, name) != Settled::Whole)
        return false;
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
    switch (ThroughTemporary(folderFd, name, old, bytes)) {
    case Replaced::Yes:
        return true;
    case Replaced::NoRoom:
        return RewriteInPlace(folderFd, name, old, bytes);
    case Replaced::Failed:
        break;
    }
    return false;
}

} // namespace posix
