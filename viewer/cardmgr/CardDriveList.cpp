/*
 * Builds the disk manager's two drive lists. ListCardDrives reads the mount table once and picks
 * mount points either from FindRecorderCards or from hot-plug mounts holding FAT32, NTFS or exFAT
 * that answered LookAtMountedVolumes within waitMs, then fills each CardDrive from the table.
 * ListStoppedFormats walks sysfs's block folder instead, keeps hot-pluggable devices by their
 * major:minor numbers, reads all their first sectors at once under the same bound, and keeps only
 * those whose sector is the FAT32 writer's marker. DisplayText turns either kind into the user's
 * text.
 */
#include "CardDriveList.h"

#include "platform/paths/MountTable.h"
#include "platform/posix/FileIo.h"
#include "viewer/cardmgr/CardIdentity.h"
#include "viewer/recording/BoundedReads.h"
#include "viewer/recording/RecorderCards.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

// sysfs's "major:minor\n" of a block device.
bool ReadDeviceNumbers(const fs::path& sysFolder, unsigned& major, unsigned& minor) {
    // At most 64 bytes are read. The text must hold a colon with a newline after it, or the
    // numbers are refused: "8:17\n" gives colon 1 and end 4.
    const std::string text = posix::ReadFileUpTo((sysFolder / "dev").string(), 64);
    const size_t colon = text.find(':');
    const size_t end = text.find('\n');
    if (colon == std::string::npos || end == std::string::npos || end < colon)
        return false;
    // Each parse must stop exactly at the colon and at the newline. "8x:17\n" and an empty field
    // therefore fail instead of giving a partial number, and "8:17\n" gives 8 and 17.
    const auto [majorEnd, majorError] = std::from_chars(text.data(), text.data() + colon, major);
    const auto [minorEnd, minorError] = std::from_chars(text.data() + colon + 1, text.data() + end, minor);
    return majorError == std::errc() && majorEnd == text.data() + colon && minorError == std::errc() &&
           minorEnd == text.data() + end;
}

} // namespace

std::string CardDrive::DisplayText() const {
    // A card with no mount point is shown by its device, with the stopped-format text added when
    // that applies.
    if (mountPoint.empty())
        return formatStopped ? device + " (" + kFormatStopped + ")" : device;
    // A mounted volume whose device is unknown is shown by its mount point alone.
    return device.empty() ? mountPoint : mountPoint + " (" + device + ")";
}

std::vector<CardDrive> ListCardDrives(CardDriveKind kind, const SystemRoots& roots, int waitMs) {
    const MountTable table = MountTable::Read(roots.mountInfo);
    // Which volumes may be listed is known from the mount table and sysfs; only theirs are looked at,
    // and none is waited for longer than the bound.
    std::vector<std::string> listed;
    if (kind == CardDriveKind::RecorderCards) {
        std::vector<std::string> cards;
        FindRecorderCards(cards, table, roots, waitMs);
        for (const std::string& root : cards)
            listed.push_back(root.substr(0, root.size() - 1));
    } else {
        std::vector<std::string> mountPoints;
        for (const auto& mount : HotplugMounts(table, roots)) {
            const std::string fileSystem = VolumeFileSystemName(mount.mountPoint, table, roots);
            if (fileSystem == "FAT32" || fileSystem == "NTFS" || fileSystem == "exFAT")
                mountPoints.push_back(mount.mountPoint);
        }
        // looks is read index for index with mountPoints, and a volume that did not answer within
        // waitMs is left out.
        const std::vector<MountedVolumeLook> looks = LookAtMountedVolumes(mountPoints, waitMs);
        for (size_t i = 0; i < mountPoints.size(); ++i)
            if (looks[i].answered)
                listed.push_back(mountPoints[i]);
    }

    std::vector<CardDrive> drives;
    for (const std::string& mountPoint : listed) {
        const auto mount = table.MountAt(mountPoint);
        // A listed path the mount table does not resolve is skipped rather than shown half-filled.
        if (!mount)
            continue;
        CardDrive drive;
        drive.root = mountPoint + "/";
        drive.mountPoint = mount->mountPoint;
        drive.device = mount->source;
        drive.fileSystem = VolumeFileSystemName(mountPoint, table, roots);
        drive.hotplugKind = GetHotplugKind(mountPoint, table, roots);
        drives.push_back(std::move(drive));
    }
    return drives;
}

std::vector<CardDrive> ListStoppedFormats(const SystemRoots& roots, int waitMs) {
    // Every disk, and every partition in its folder, named as their nodes are.
    std::vector<std::pair<std::string, fs::path>> devices;
    std::error_code ec;
    // Errors go to ec, so an unreadable sysfs yields an empty list instead of an exception;
    // partitions are the subfolders holding a "partition" file.
    for (const fs::directory_entry& disk : fs::directory_iterator(fs::path(roots.sys) / "block", ec)) {
        devices.emplace_back(disk.path().filename().string(), disk.path());
        std::error_code partEc;
        for (const fs::directory_entry& part : fs::directory_iterator(disk.path(), partEc))
            if (fs::exists(part.path() / "partition", partEc))
                devices.emplace_back(part.path().filename().string(), part.path());
    }
    // Which are hot-pluggable is known from sysfs alone; only their first sectors come from the media.
    std::vector<std::pair<std::string, int>> candidates; // node, hot-plug kind
    for (const auto& [name, folder] : devices) {
        unsigned major = 0;
        unsigned minor = 0;
        // A device whose dev file cannot be parsed is skipped.
        if (!ReadDeviceNumbers(folder, major, minor))
            continue;
        // A hot-plug kind of 0 means not hot-pluggable, so such devices never have their media
        // read.
        if (const int hotplugKind = GetHotplugKind(major, minor, roots); hotplugKind != 0)
            candidates.emplace_back((fs::path(roots.dev) / name).string(), hotplugKind);
    }
    std::vector<BoundedRead<CardIdentity::BootSector>> reads;
    for (const auto& candidate : candidates)
        reads.push_back(
            {candidate.first, [node = candidate.first] { return CardIdentity::ReadBootSector(node); }});
    // sectors runs parallel to candidates; an entry is empty when its read failed or did not
    // finish within waitMs.
    const std::vector<std::optional<CardIdentity::BootSector>> sectors =
        BoundedReads(std::move(reads), waitMs);
    std::vector<CardDrive> drives;
    for (size_t i = 0; i < candidates.size(); ++i) {
        // A card that has not answered is left out, as one that cannot be read: the page must not wait.
        if (!sectors[i] || sectors[i]->volume != CardIdentity::Volume::Marker)
            continue;
        CardDrive drive;
        drive.device = candidates[i].first;
        drive.fileSystem = CardDrive::kFormatStopped;
        drive.hotplugKind = candidates[i].second;
        drive.formatStopped = true;
        drives.push_back(std::move(drive));
    }
    // Sorting by the node text gives a fixed order, e.g. /dev/sdb, /dev/sdb1, /dev/sdc.
    std::sort(drives.begin(), drives.end(),
              [](const CardDrive& a, const CardDrive& b) { return a.device < b.device; });
    return drives;
}
