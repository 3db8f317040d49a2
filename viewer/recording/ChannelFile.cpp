#include "ChannelFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ChannelFile::Open(const std::string& path) {
    Close();
    // Without O_NONBLOCK a FIFO on the card would hold the open until a writer came. Only a regular
    // file is taken: a FIFO, a device or a folder with a recording's name is not a recording.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    // F_SETFL changes only the status flags, and O_NONBLOCK is the only one set at the open: setting
    // none clears it without asking for the flags first (an index load opens thousands of files).
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_sizeAtOpen = static_cast<uint64_t>(st.st_size);
    return true;
}

void ChannelFile::Close() {
    m_blockLength = 0;
    m_sizeAtOpen = 0;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

size_t ChannelFile::ReadAt(uint64_t offset, void* buffer, size_t size) const {
    if (m_fd < 0) {
        return 0;
    }
    // A regular file reads short only at its end, so one call is enough; asking again there would
    // cost a call for nothing.
    ssize_t n;
    do {
        n = ::pread(m_fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t ChannelFile::ReadAhead(uint64_t offset, void* buffer, size_t size) {
    if (size > kBlockBytes / 2) {
        return ReadAt(offset, buffer, size);
    }
    if (m_blockLength == 0 || offset < m_blockStart || offset + size > m_blockStart + m_blockLength) {
        if (!m_block) {
            m_block = std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes);
        }
        m_blockStart = offset;
        m_blockLength = ReadAt(offset, m_block.get(), kBlockBytes);
        if (m_blockLength == 0) {
            return 0;
        }
    }
    const size_t n = std::min<uint64_t>(size, m_blockStart + m_blockLength - offset);
    std::memcpy(buffer, m_block.get() + (offset - m_blockStart), n);
    return n;
}

uint64_t ChannelFile::Size() const {
    struct stat st{};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}
