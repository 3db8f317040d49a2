#include "CardDriveList.h"

#include "platform/paths/MountTable.h"
#include "viewer/recording/RecorderCards.h"

#include <sys/statvfs.h>

std::string CardDrive::DisplayText() const {
    return device.empty() ? mountPoint : mountPoint + " (" + device + ")";
}

std::vector<CardDrive> ListCardDrives(CardDriveKind kind, const SystemRoots& roots) {
    std::vector<std::string> candidates;
    if (kind == CardDriveKind::RecorderCards)
        FindRecorderCards(candidates, roots);
    else
        ListLogicalDrives(candidates, roots);

    const MountTable table = MountTable::Read(roots.mountInfo);
    std::vector<CardDrive> drives;
    for (const std::string& root : candidates) {
        if (root == "/")
            continue;
        const auto mount = table.MountAt(root);
        if (!mount)
            continue;
        CardDrive drive;
        drive.root = root;
        drive.mountPoint = mount->mountPoint;
        drive.device = mount->source;
        drive.fileSystem = VolumeFileSystemName(root, roots);
        drive.hotplugKind = GetHotplugKind(root, roots);
        if (kind == CardDriveKind::Removable) {
            struct statvfs volume {};
            if (::statvfs(mount->mountPoint.c_str(), &volume) != 0 || drive.hotplugKind == 0)
                continue;
            if (drive.fileSystem != "FAT32" && drive.fileSystem != "NTFS" && drive.fileSystem != "exFAT")
                continue;
        }
        drives.push_back(std::move(drive));
    }
    return drives;
}
