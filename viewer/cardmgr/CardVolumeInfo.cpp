#include "CardVolumeInfo.h"

#include "MountTable.h"
#include "RecorderCards.h"

#include <cstdio>
#include <sys/statvfs.h>

bool CardVolumeInfo::Read(const std::string& root, const SystemRoots& roots) {
    const auto mount = MountTable::Read(roots.mountInfo).MountAt(root);
    if (!mount)
        return false;
    struct statvfs volume {};
    if (::statvfs(mount->mountPoint.c_str(), &volume) != 0)
        return false;
    fileSystem = VolumeFileSystemName(root, roots);
    kind = KindOf(fileSystem);
    totalBytes = static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize;
    clusterBytes = static_cast<uint32_t>(volume.f_bsize); // vfat, exfat and ntfs report their cluster size here
    return true;
}

int CardVolumeInfo::KindOf(const std::string& name) {
    if (name.find("NTFS") != std::string::npos)
        return kKindNtfs;
    if (name.find("exFAT") != std::string::npos)
        return kKindExfat;
    return kKindOther;
}

std::string CardVolumeInfo::CapacityText() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(totalBytes) / (1024.0 * 1024.0 * 1024.0));
    return text;
}

std::string CardVolumeInfo::ClusterSizeText() const {
    return std::to_string(clusterBytes >> 10) + " KB";
}

std::string FormatWarningText(int kind, const std::function<std::string(const std::string& key)>& captions) {
    const int lines = kind == CardVolumeInfo::kKindExfat ? 5 : 2;
    const std::string prefix = kind == CardVolumeInfo::kKindExfat ? "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_"
                                                                   : "IDS_CAPTION_DISK_FORMAT_WARNING_";
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        if (i > 1)
            text += "\n";
        text += captions(prefix + std::to_string(i));
    }
    return text;
}
