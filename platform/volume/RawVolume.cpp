#include "RawVolume.h"

#include "platform/paths/MountTable.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Heads and sectors per track that formatters use when a device reports no geometry.
constexpr uint32_t kFallbackHeads = 255;
constexpr uint32_t kFallbackSectorsPerTrack = 63;

// The partition's first sector on its disk, from sysfs; 0 for a whole disk (no "start" there).
bool ReadPartitionStart(dev_t device, uint64_t& startSectors) {
    startSectors = 0;
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/start", major(device), minor(device));
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "re"), &std::fclose);
    if (!f)
        return true;
    unsigned long long value = 0;
    if (std::fscanf(f.get(), "%llu", &value) != 1)
        return false;
    startSectors = value;
    return true;
}

} // namespace

RawVolume::~RawVolume() {
    Close();
}

bool RawVolume::Fail() {
    m_lastError = errno;
    return false;
}

RawVolume::OpenResult RawVolume::Open(const std::string& path) {
    return OpenVolume(path, true);
}

RawVolume::OpenResult RawVolume::OpenToInspect(const std::string& path) {
    return OpenVolume(path, false);
}

RawVolume::OpenResult RawVolume::OpenVolume(const std::string& path, bool forWriting) {
    Close();
    m_lastError = 0;
    std::string device = path;
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        m_lastError = errno;
        return OpenResult::CannotOpen;
    }
    if (S_ISDIR(st.st_mode)) {
        device = DeviceOfMountPoint(path);
        if (device.empty() || ::stat(device.c_str(), &st) != 0) {
            m_lastError = ENODEV;
            return OpenResult::CannotOpen;
        }
    }
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
        m_lastError = ENODEV;
        return OpenResult::CannotOpen;
    }
    const bool block = S_ISBLK(st.st_mode);
    // O_EXCL without O_CREAT asks a block device for exclusive use: the kernel answers EBUSY while it
    // is mounted or held. Regular files ignore it and are locked below.
    const int exclusive = block && forWriting ? O_EXCL : 0;
    bool readOnly = false;
    int fd = -1;
    if (forWriting) {
        fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC | exclusive);
        if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
            fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | exclusive);
            readOnly = true;
        }
    } else {
        fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        // Whether the later exclusive open will get write access: a read-only file system or a file
        // this user may not write.
        readOnly = fd >= 0 && !block && ::faccessat(AT_FDCWD, device.c_str(), W_OK, AT_EACCESS) != 0;
    }
    if (fd < 0) {
        m_lastError = errno;
        return errno == EBUSY ? OpenResult::Busy : OpenResult::CannotOpen;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || (opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
        m_lastError = ENODEV;
        ::close(fd);
        return OpenResult::CannotOpen;
    }
    if (block) {
        int roFlag = 0;
        if (::ioctl(fd, BLKROGET, &roFlag) == 0 && roFlag != 0)
            readOnly = true;
    } else if (forWriting && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_lastError = errno;
        ::close(fd);
        return m_lastError == EWOULDBLOCK ? OpenResult::Busy : OpenResult::CannotOpen;
    }
    m_fd = fd;
    m_blockDevice = block;
    m_readOnly = readOnly;
    m_locked = !block && forWriting;
    m_opened = posix::FileIdentity::OfDescriptor(fd);
    m_devicePath = device;
    return OpenResult::Opened;
}

bool RawVolume::ReadGeometry(Geometry& out) const {
    out = Geometry{512, kFallbackSectorsPerTrack, kFallbackHeads};
    if (m_fd < 0)
        return false;
    if (!m_blockDevice)
        return true;
    int sectorSize = 0;
    if (::ioctl(m_fd, BLKSSZGET, &sectorSize) != 0 || sectorSize <= 0)
        return false;
    out.bytesPerSector = static_cast<uint32_t>(sectorSize);
    hd_geometry geo{};
    if (::ioctl(m_fd, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
        out.heads = geo.heads;
        out.sectorsPerTrack = geo.sectors;
    }
    return true;
}

bool RawVolume::ReadLength(uint64_t& lengthBytes, uint32_t& hiddenSectors) const {
    lengthBytes = 0;
    hiddenSectors = 0;
    if (m_fd < 0)
        return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return false;
    if (!m_blockDevice) {
        lengthBytes = static_cast<uint64_t>(st.st_size);
        return true;
    }
    uint64_t size = 0;
    if (::ioctl(m_fd, BLKGETSIZE64, &size) != 0)
        return false;
    uint64_t start = 0;
    if (!ReadPartitionStart(st.st_rdev, start) || start > UINT32_MAX)
        return false;
    lengthBytes = size;
    hiddenSectors = static_cast<uint32_t>(start);
    return true;
}

bool RawVolume::ReadAt(uint64_t offsetBytes, void* data, size_t sizeBytes) {
    auto* bytes = static_cast<unsigned char*>(data);
    while (sizeBytes > 0) {
        if (offsetBytes > static_cast<uint64_t>(INT64_MAX)) {
            m_lastError = EFBIG;
            return false;
        }
        const ssize_t n = ::pread(m_fd, bytes, sizeBytes, static_cast<off_t>(offsetBytes));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail();
        }
        if (n == 0) {
            m_lastError = EIO;
            return false;
        }
        bytes += n;
        sizeBytes -= static_cast<size_t>(n);
        offsetBytes += static_cast<uint64_t>(n);
    }
    return true;
}

bool RawVolume::WriteAt(uint64_t offsetBytes, const void* data, size_t sizeBytes) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (sizeBytes > 0) {
        if (offsetBytes > static_cast<uint64_t>(INT64_MAX)) {
            m_lastError = EFBIG;
            return false;
        }
        const ssize_t written = ::pwrite(m_fd, bytes, sizeBytes, static_cast<off_t>(offsetBytes));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Fail();
        }
        if (written == 0) {
            m_lastError = EIO;
            return false;
        }
        bytes += written;
        sizeBytes -= static_cast<size_t>(written);
        offsetBytes += static_cast<uint64_t>(written);
    }
    return true;
}

bool RawVolume::Flush() {
    return ::fsync(m_fd) == 0 || Fail();
}

bool RawVolume::Stat(struct stat& st) const {
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0;
}

bool RawVolume::SyncAndDropCache() {
    if (m_fd < 0 || !Flush())
        return false;
    // Clean pages only go; every page is clean once the sync has succeeded. A regular file on a
    // memory file system keeps its pages: they are its medium.
    const int error = ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED);
    if (error != 0) {
        m_lastError = error;
        return false;
    }
    return true;
}

bool RawVolume::StillWhatWasOpened() const {
    return m_fd >= 0 && m_opened.Known() && posix::FileIdentity::OfDescriptor(m_fd) == m_opened;
}

bool RawVolume::ReadFromMedium(uint64_t offsetBytes, void* data, size_t sizeBytes) {
    if (m_fd < 0)
        return false;
    // A write that cannot reach the medium is SyncAndDropCache's to report: here only the read counts.
    ::fsync(m_fd);
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED);
    if (!ReadAt(offsetBytes, data, sizeBytes))
        return false;
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED);
    return true;
}

bool RawVolume::Dismount() {
    if (!m_blockDevice)
        return m_fd >= 0;
    if (::ioctl(m_fd, BLKFLSBUF, 0) == 0)
        return true;
    // Dropping the cache needs CAP_SYS_ADMIN; without it the kernel reads the card afresh once the
    // last writer has closed it, which is what an unprivileged user gets.
    return errno == EPERM || errno == EACCES || Fail();
}

bool RawVolume::Unlock() {
    if (m_fd < 0)
        return false;
    if (!m_locked)
        return true;
    if (::flock(m_fd, LOCK_UN) != 0)
        return Fail();
    m_locked = false;
    return true;
}

void RawVolume::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_blockDevice = false;
    m_readOnly = false;
    m_locked = false;
    m_opened = {};
    m_devicePath.clear();
}

std::string RawVolume::DeviceOfMountPoint(const std::string& mountPoint, const std::string& mountInfo) {
    std::string wanted = mountPoint;
    if (char* real = ::realpath(mountPoint.c_str(), nullptr)) {
        wanted = real;
        std::free(real);
    }
    const std::optional<MountTable::Entry> mount = MountTable::Read(mountInfo).MountAt(wanted);
    if (!mount)
        return {};
    // The table names the source as it was mounted ("/dev/sdb1", or "/dev/root" and the like); the
    // device numbers decide which node is meant.
    const dev_t device = makedev(mount->major, mount->minor);
    for (const std::string& node :
         {mount->source, "/dev/block/" + std::to_string(mount->major) + ":" + std::to_string(mount->minor)}) {
        struct stat st {};
        if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device)
            return node;
    }
    return {};
}
