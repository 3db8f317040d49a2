/*
 * Finds recorder cards among mounted volumes by combining the mount table, sysfs and udev's data
 * files under the paths in SystemRoots. HotplugKindOf resolves a device's sysfs folder and looks
 * for a hot-plug bus along its path. FileSystemNameOf turns the kernel's type into the name shown
 * to users, asking udev where the type is ambiguous. FindRecorderCards filters the hot-pluggable
 * mounts by file system before LookAtMountedVolumes touches them on bounded threads, so a stalled
 * volume costs at most waitMs. Each form that takes no MountTable reads the table and delegates to
 * the form that takes one.
 */
#include "RecorderCards.h"

#include "platform/paths/MountTable.h"
#include "platform/posix/FileIo.h"

#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxAttributeBytes = 64 * 1024;

std::string ReadSmallFile(const fs::path& path) {
    return posix::ReadFileUpTo(path.string(), kMaxAttributeBytes);
}

// sysfs values end with a newline, so "1\n" must become "1" before the comparison in
// HotplugKindOf.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Gives "major:minor", the name used under sysfs's dev/block. For example, 8 and 1 give "8:1".
std::string DeviceName(unsigned major, unsigned minor) {
    return std::to_string(major) + ":" + std::to_string(minor);
}

// A property "E:NAME=value" of udev's record for the block device, or empty.
std::string UdevProperty(const MountTable::Entry& e, const SystemRoots& roots, const std::string& name) {
    // udev names a block device's record "b" plus major:minor, for example b8:1.
    std::string fileName = "b";
    fileName += DeviceName(e.major, e.minor);
    const std::string text = ReadSmallFile(fs::path(roots.udevData) / fileName);
    const std::string prefix = "E:" + name + "=";
    size_t pos = 0;
    // Walks the text line by line. A last line without a newline ends at text.size(), and empty
    // text skips the loop and gives an empty result.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(pos, prefix.size(), prefix) == 0)
            return text.substr(pos + prefix.size(), end - pos - prefix.size());
        pos = end + 1;
    }
    return {};
}

// rfind at position 0 tests only the prefix, so a component such as "usb1" or "mmc0:0001" counts.
bool IsHotplugBus(const std::string& component) {
    for (const char* bus : {"usb", "mmc", "memstick", "firewire", "pcmcia"})
        if (component.rfind(bus, 0) == 0)
            return true;
    return false;
}

int HotplugKindOf(unsigned major, unsigned minor, const SystemRoots& roots) {
    std::error_code ec;
    // Canonicalising the root lets lexically_relative below strip it from the device's resolved
    // path, even when roots.sys is itself a link. Any filesystem error gives 0 instead of
    // throwing.
    const fs::path sysRoot = fs::weakly_canonical(roots.sys, ec);
    if (ec)
        return 0;
    // The dev/block entry is a link into the device tree. Resolving it gives a path whose
    // components name the buses the device hangs from.
    const fs::path device = fs::canonical(sysRoot / "dev" / "block" / DeviceName(major, minor), ec);
    if (ec)
        return 0;
    // A partition's flags are its disk's: the folder above it.
    const fs::path disk = fs::exists(device / "partition", ec) ? device.parent_path() : device;
    bool hotplug = false;
    bool cardSlot = false;
    // Every component below the sysfs root is tested, so a USB or card-reader controller anywhere
    // above the disk marks it. mmc and memstick also mark a card slot regardless of the removable
    // flag.
    for (const fs::path& part : device.lexically_relative(sysRoot)) {
        const std::string name = part.string();
        hotplug = hotplug || IsHotplugBus(name);
        cardSlot = cardSlot || name.rfind("mmc", 0) == 0 || name.rfind("memstick", 0) == 0;
    }
    if (!hotplug)
        return 0;
    const bool removable = Trimmed(ReadSmallFile(disk / "removable")) == "1";
    // A USB reader with removable 1 gives 2, a USB disk with removable 0 gives 1, and an mmc slot
    // gives 2 whatever removable says.
    return removable || cardSlot ? 2 : 1;
}

std::string FileSystemNameOf(const MountTable::Entry& e, const SystemRoots& roots) {
    std::string type = e.fsType;
    if (type == "fuseblk") {
        // ntfs-3g and exfat-fuse both mount as fuseblk; udev knows which it is.
        type = UdevProperty(e, roots, "ID_FS_TYPE");
        if (type.empty())
            return e.fsType;
    }
    if (type == "vfat" || type == "msdos") {
        // Without udev's record the version is unknown; recorder cards are FAT32.
        const std::string version = UdevProperty(e, roots, "ID_FS_VERSION");
        // An ID_FS_VERSION of FAT16 gives "FAT"; FAT32, any other version or an empty one gives
        // "FAT32".
        return version == "FAT12" || version == "FAT16" ? "FAT" : "FAT32";
    }
    if (type == "exfat")
        return "exFAT";
    if (type == "ntfs" || type == "ntfs3")
        return "NTFS";
    return type;
}

std::string RootOf(const std::string& mountPoint) {
    // Appending '/' to "/" would give "//", so the system root keeps its single slash.
    return mountPoint == "/" ? mountPoint : mountPoint + "/";
}

} // namespace

void ListLogicalDrives(std::vector<std::string>& out, const SystemRoots& roots) {
    ListLogicalDrives(out, MountTable::Read(roots.mountInfo));
}

void ListLogicalDrives(std::vector<std::string>& out, const MountTable& table) {
    for (const auto& e : table.VisibleMounts())
        out.push_back(RootOf(e.mountPoint));
}

int GetHotplugKind(const std::string& root, const SystemRoots& roots) {
    return GetHotplugKind(root, MountTable::Read(roots.mountInfo), roots);
}

int GetHotplugKind(const std::string& root, const MountTable& table, const SystemRoots& roots) {
    const auto mount = table.MountAt(root);
    // A root with no mount entry gives 0 without touching sysfs.
    return mount ? HotplugKindOf(mount->major, mount->minor, roots) : 0;
}

int GetHotplugKind(unsigned major, unsigned minor, const SystemRoots& roots) {
    return HotplugKindOf(major, minor, roots);
}

std::string VolumeFileSystemName(const std::string& root, const SystemRoots& roots) {
    return VolumeFileSystemName(root, MountTable::Read(roots.mountInfo), roots);
}

std::string VolumeFileSystemName(const std::string& root, const MountTable& table, const SystemRoots& roots) {
    const auto mount = table.MountAt(root);
    return mount ? FileSystemNameOf(*mount, roots) : std::string();
}

void FindRecorderCards(std::vector<std::string>& out, const SystemRoots& roots) {
    FindRecorderCards(out, MountTable::Read(roots.mountInfo), roots);
}

std::vector<MountTable::Entry> HotplugMounts(const MountTable& table, const SystemRoots& roots) {
    // The system root is excluded even when it sits on a hot-pluggable device. Only sysfs is read,
    // never the mounted file systems.
    std::vector<MountTable::Entry> mounts;
    for (const auto& e : table.VisibleMounts())
        if (e.mountPoint != "/" && HotplugKindOf(e.major, e.minor, roots) != 0)
            mounts.push_back(e);
    return mounts;
}

std::vector<MountedVolumeLook> LookAtMountedVolumes(const std::vector<std::string>& mountPoints, int waitMs) {
    std::vector<BoundedRead<MountedVolumeLook>> reads;
    for (const std::string& mountPoint : mountPoints)
        reads.push_back({mountPoint, [mountPoint] {
                             MountedVolumeLook look;
                             struct statvfs volume {};
                             look.answered = ::statvfs(mountPoint.c_str(), &volume) == 0;
                             struct stat entry {};
                             // stat is tried only when statvfs answered, so a volume that did not
                             // respond is not probed a second time.
                             look.holdsRecorderFolder =
                                 look.answered && ::stat((mountPoint + "/vorlanth").c_str(), &entry) == 0;
                             return look;
                         }});
    std::vector<MountedVolumeLook> looks;
    for (const std::optional<MountedVolumeLook>& look : BoundedReads(std::move(reads), waitMs))
        looks.push_back(look.value_or(MountedVolumeLook{}));
    return looks;
}

void FindRecorderCards(std::vector<std::string>& out, const MountTable& table, const SystemRoots& roots,
                       int waitMs) {
    std::vector<std::string> mountPoints;
    // File-system names come from the mount table and udev, so volumes are filtered before any is
    // touched. exFAT and FAT12/16 volumes are skipped.
    for (const auto& e : HotplugMounts(table, roots)) {
        const std::string fsName = FileSystemNameOf(e, roots);
        if (fsName == "FAT32" || fsName == "NTFS")
            mountPoints.push_back(e.mountPoint);
    }
    const std::vector<MountedVolumeLook> looks = LookAtMountedVolumes(mountPoints, waitMs);
    // looks[i] is read as the answer for mountPoints[i]. Callers receive the root with a trailing
    // '/', not the bare mount point.
    for (size_t i = 0; i < mountPoints.size(); ++i)
        if (looks[i].holdsRecorderFolder)
            out.push_back(RootOf(mountPoints[i]));
}
