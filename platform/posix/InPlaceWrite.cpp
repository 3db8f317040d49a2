#include "InPlaceWrite.h"
#include "FileIdentity.h"
#include "FileIo.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

bool ReadWhole(int fd, size_t size, std::string& held) {
    held.resize(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, held.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    char more = 0;
    ssize_t n = 0;
    do
        n = ::pread(fd, &more, 1, static_cast<off_t>(size));
    while (n < 0 && errno == EINTR);
    return n == 0;
}

void AskSizeAnew(int fd) {
    struct statx sx {};
    ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx);
}

UniqueFd OpenCheckedFile(int folderFd, const std::string& name, const struct stat& old, int access,
                         struct stat& now) {
    UniqueFd fd(::openat(folderFd, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd)
        AskSizeAnew(fd.Get());
    if (!fd || ::fstat(fd.Get(), &now) != 0 || !S_ISREG(now.st_mode) ||
        FileIdentity::OfStat(now) != FileIdentity::OfStat(old) || now.st_nlink != 1)
        return UniqueFd();
    return fd;
}

// Each step opens the file anew: fusefat keeps a position and a length per open file, so that one
// descriptor never goes back to an earlier offset and a write after a truncation through it puts the
// old length back.

bool WriteFromStart(int folderFd, const std::string& name, const struct stat& old, std::string_view bytes) {
    struct stat now {};
    UniqueFd fd = OpenCheckedFile(folderFd, name, old, O_WRONLY, now);
    return fd && WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0 && fd.Reset() == 0;
}

// Only a longer file is cut: fusefat refuses, on a full card, a truncation to the length a file has
// and one that lengthens it.
bool CutTo(int folderFd, const std::string& name, const struct stat& old, size_t size) {
    struct stat now {};
    UniqueFd fd = OpenCheckedFile(folderFd, name, old, O_WRONLY, now);
    return fd &&
           (static_cast<uint64_t>(now.st_size) <= size ||
            (::ftruncate(fd.Get(), static_cast<off_t>(size)) == 0 && ::fsync(fd.Get()) == 0)) &&
           fd.Reset() == 0;
}

} // namespace posix
