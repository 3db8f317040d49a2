// Writing one of the viewer's own files (a page, a table, a picture it makes) where it has chosen to
// keep it. The file is opened in place, never through a link at the end of its path, and only a
// regular file of this user's with no other name is changed: whatever else lies there (a link to
// one of the user's files, a second name of such a file, a pipe, another user's file) is refused
// and left as it is. The checks are made on the opened descriptor, so what is checked is what is
// written.
#pragma once

#include "UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

// Opens name in the open folder (AT_FDCWD: name is a path) for writing, emptied, creating it with
// mode when missing; an empty descriptor when it is refused or cannot be opened (errno says why;
// EPERM for a file that is not this user's own regular file of one name).
inline UniqueFd OpenOwnFileForWriting(int folderFd, const std::string& name, mode_t mode) {
    // No O_TRUNC: nothing is cut before the descriptor has shown what it is. Never waits at the open
    // for a pipe's reader.
    UniqueFd fd(::openat(folderFd, name.c_str(),
                         O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd)
        return fd;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return UniqueFd();
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        errno = EPERM;
        return UniqueFd();
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd.Get(), 0) != 0)
        return UniqueFd();
    return fd;
}

inline UniqueFd OpenOwnFileForWriting(const std::string& path, mode_t mode) {
    return OpenOwnFileForWriting(AT_FDCWD, path, mode);
}

} // namespace posix
