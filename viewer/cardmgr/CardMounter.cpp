/*
 * Finds where a card's device is mounted, and what is mounted at a folder, by reading the kernel's
 * mount table; it unmounts a volume with the unmount system call. The base class always reads
 * /proc/self/mountinfo. SystemCardMounter reads the table path it was built with, so a prepared
 * table can stand in for it. Unmount rereads the table on each call, checks that the folder still
 * holds the expected device, and only then unmounts. Mount never succeeds here and only says why.
 */
#include "CardMounter.h"

#include "platform/paths/MountTable.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

std::string CardMounter::MountPointOf(const std::string& device) const {
    return MountPointOfDevice(device);
}

std::string CardMounter::SourceMountedAt(const std::string& mountPoint) const {
    const auto mount = MountTable::Read("/proc/self/mountinfo").MountAt(mountPoint);
    return mount ? mount->source : std::string();
}

std::string SystemCardMounter::MountPointOf(const std::string& device) const {
    return MountPointOfDevice(device, m_mountInfo);
}

std::string SystemCardMounter::SourceMountedAt(const std::string& mountPoint) const {
    const auto mount = MountTable::Read(m_mountInfo).MountAt(mountPoint);
    return mount ? mount->source : std::string();
}

CardMounter::Result SystemCardMounter::Unmount(const std::string& device, const std::string& mountPoint) {
    Result result;
    const auto mount = MountTable::Read(m_mountInfo).MountAt(mountPoint);
    if (!mount) {
        result.ok = true; // nothing there: an image file, or a card already taken out
        return result;
    }
    // A source text that differs from device is still accepted when the device's major and minor
    // numbers lead to this same mount point. Otherwise the folder holds another volume and is left
    // alone.
    if (!device.empty() && mount->source != device) {
        const std::string mounted = MountPointOfDevice(device, m_mountInfo);
        if (mounted.empty() || mounted != mount->mountPoint) {
            result.detail = mountPoint + " holds " + mount->source + ", not " + device;
            return result;
        }
    }
    // UMOUNT_NOFOLLOW refuses a mount point that is a symbolic link, so the call acts on the
    // folder named in the table.
    if (::umount2(mount->mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0) {
        result.ok = true;
        return result;
    }
    // errno is saved at once, before the message building below can change it.
    const int error = errno;
    result.busy = error == EBUSY;
    if (error == EPERM)
        result.detail = "Not permitted to unmount " + mount->mountPoint + " (" + mount->source +
                        "): unmount the card in the file manager first, then try again.";
    else
        result.detail =
            "Cannot unmount " + mount->mountPoint + " (" + mount->source + "): " + std::strerror(error);
    return result;
}

CardMounter::Result SystemCardMounter::Mount(const std::string& device, std::string& mountPoint) {
    mountPoint.clear();
    Result result;
    result.detail =
        "Cannot mount " + device + " again: no disk service runs; open the card in the file manager.";
    return result;
}

// Matches by device number, not by name. stat gives the block device's major and minor numbers,
// and the first visible mount with the same pair wins, so any path that names the same device
// finds its mount.
std::string MountPointOfDevice(const std::string& device, const std::string& mountInfo) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return {};
    for (const auto& e : MountTable::Read(mountInfo).VisibleMounts())
        if (e.major == ::major(st.st_rdev) && e.minor == ::minor(st.st_rdev))
            return e.mountPoint;
    return {};
}
