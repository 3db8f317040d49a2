// The one answer to "is this the same file or device?": a file by its file system and inode, a block
// device by its device number, and a loop device by the file behind it (the image and its loop device
// are one card). For "which card", a partition also counts as its whole disk where sysfs says so.
// Names, descriptors and stat results all go through here, so that no two places decide it two ways.
#pragma once

#include "FileIo.h"
#include "UniqueFd.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace posix {

class FileIdentity {
public:
    FileIdentity() = default;

    // From a stat alone: a loop device stays its own device number (nothing is opened to ask it).
    static FileIdentity OfStat(const struct stat& st) {
        if (S_ISBLK(st.st_mode))
            return FileIdentity(Kind::Device, st.st_rdev, 0);
        return FileIdentity(Kind::File, st.st_dev, st.st_ino);
    }

    // The node the descriptor is open on, a loop device as its backing file.
    static FileIdentity OfDescriptor(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return {};
        return ThroughLoop(fd, OfStat(st));
    }

    // The node a name leads to (links followed), a loop device as its backing file.
    static FileIdentity OfPath(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return {};
        return S_ISBLK(st.st_mode) ? ThroughLoopAt(path, OfStat(st)) : OfStat(st);
    }

    // The entry in the folder itself, never through a link.
    static FileIdentity OfEntry(int folderFd, const std::string& name) {
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        return OfStat(st);
    }

    // Which card a name leads to: as OfPath, but a partition is its whole disk where sysfs (under
    // sysRoot) says so; a loop device's partition answers for the loop device it is on.
    static FileIdentity CardOf(const std::string& path, const std::string& sysRoot = "/sys") {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return {};
        if (!S_ISBLK(st.st_mode))
            return OfStat(st);
        const dev_t disk = WholeDisk(st.st_rdev, sysRoot);
        const FileIdentity device(Kind::Device, disk, 0);
        return major(disk) == LOOP_MAJOR ? ThroughLoopAt(path, device) : device;
    }

    bool Known() const { return m_kind != Kind::None; }
    bool IsDevice() const { return m_kind == Kind::Device; }
    bool operator==(const FileIdentity&) const = default;

    // "b<device number>" or "f<file system>-<inode>" in hex, empty when unknown: the text the keep
    // folder's lock files and records hold.
    std::string Key() const {
        char key[64] = {};
        if (m_kind == Kind::Device)
            std::snprintf(key, sizeof key, "b%llx", static_cast<unsigned long long>(m_device));
        else if (m_kind == Kind::File)
            std::snprintf(key, sizeof key, "f%llx-%llx", static_cast<unsigned long long>(m_device),
                          static_cast<unsigned long long>(m_inode));
        return key;
    }

private:
    enum class Kind { None, File, Device };
    FileIdentity(Kind kind, uint64_t device, uint64_t inode)
        : m_kind(kind), m_device(device), m_inode(inode) {}

    // A loop device is the file behind it; any other node stays as it is.
    static FileIdentity ThroughLoop(int fd, const FileIdentity& node) {
        loop_info64 info{};
        if (node.m_kind != Kind::Device || ::ioctl(fd, LOOP_GET_STATUS64, &info) != 0)
            return node;
        return FileIdentity(Kind::File, info.lo_device, info.lo_inode);
    }

    // The same for the device node at path, opened to ask it; node as it is when it cannot be opened.
    static FileIdentity ThroughLoopAt(const std::string& path, const FileIdentity& node) {
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        return fd ? ThroughLoop(fd.Get(), node) : node;
    }

    // The disk a partition is on (the device itself for a whole disk): the system names a partition's
    // disk as the folder above the partition's own.
    static dev_t WholeDisk(dev_t device, const std::string& sysRoot) {
        const std::string node =
            sysRoot + "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
        if (ReadFileUpTo(node + "/partition", 32).empty())
            return device;
        unsigned diskMajor = 0;
        unsigned diskMinor = 0;
        if (std::sscanf(ReadFileUpTo(node + "/../dev", 32).c_str(), "%u:%u", &diskMajor, &diskMinor) != 2)
            return device;
        return makedev(diskMajor, diskMinor);
    }

    Kind m_kind = Kind::None;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
};

} // namespace posix
