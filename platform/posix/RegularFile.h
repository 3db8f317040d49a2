// Reading a small file whole from a folder others may write into (a keep folder, a mounted card): it
// never follows a link at its end, never blocks on a FIFO or a device, reads regular files only, and
// answers Read only when it got exactly the size the file's inode gives.
#pragma once

#include "UniqueFd.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace posix {

enum class RegularFileRead {
    Read,
    Missing,    // no such file (or a folder on the way is missing)
    NotRegular, // a link, FIFO, device, socket or folder
    TooLarge,   // more than the limit
    Failed,     // it cannot be opened or read, or fewer bytes came than its size
};

enum class LinkAtEnd { Refused, Followed };

// Reads the file at path, of at most limitBytes, into out; error says why when it answers other than
// Read (naming the file as `shown`). A link at the end of path is refused unless the caller takes
// the file it names as the one meant. ReadRegularFileAt takes path from the folder open as folderFd.
template <class Bytes>
RegularFileRead ReadRegularFileAt(int folderFd, const std::string& path, size_t limitBytes, Bytes& out,
                                  std::string& error, const std::string& shown,
                                  LinkAtEnd link = LinkAtEnd::Refused) {
    out.clear();
    const int noFollow = link == LinkAtEnd::Refused ? O_NOFOLLOW : 0;
    UniqueFd fd(::openat(folderFd, path.c_str(), O_RDONLY | O_CLOEXEC | noFollow | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        const int openError = errno;
        if (openError == ENOENT || openError == ENOTDIR)
            return RegularFileRead::Missing;
        if (openError == ELOOP || openError == ENXIO || openError == EISDIR) {
            error = shown + " is no regular file";
            return RegularFileRead::NotRegular;
        }
        error = shown + ": " + std::strerror(openError);
        return RegularFileRead::Failed;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        error = shown + ": " + std::strerror(errno);
        return RegularFileRead::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = shown + " is no regular file";
        return RegularFileRead::NotRegular;
    }
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limitBytes) {
        error = shown + " is larger than " + std::to_string(limitBytes) + " bytes";
        return RegularFileRead::TooLarge;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    out.resize(size + 1); // one byte more: a file that grew since fstat is noticed
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.Get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = shown + ": " + std::strerror(errno);
            out.clear();
            return RegularFileRead::Failed;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got != size) {
        error = shown + ": read " + std::to_string(got) + " bytes of " + std::to_string(size);
        out.clear();
        return RegularFileRead::Failed;
    }
    out.resize(size);
    return RegularFileRead::Read;
}

template <class Bytes>
RegularFileRead ReadRegularFile(const std::string& path, size_t limitBytes, Bytes& out, std::string& error,
                                const std::string& shown, LinkAtEnd link = LinkAtEnd::Refused) {
    return ReadRegularFileAt(AT_FDCWD, path, limitBytes, out, error, shown, link);
}

} // namespace posix
