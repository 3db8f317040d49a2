#include "CardVolumeInfo.h"

#include "MountTable.h"
#include "RecorderCards.h"

#include <cstdio>
#include <span>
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
    clusterBytes =
        static_cast<uint32_t>(volume.f_bsize); // vfat, exfat and ntfs report their cluster size here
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
    static const char* const kExfatLines[] = {
        "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_1", "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_2",
        "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_3", "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_4",
        "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_5"};
    static const char* const kLines[] = {"IDS_CAPTION_DISK_FORMAT_WARNING_1",
                                         "IDS_CAPTION_DISK_FORMAT_WARNING_2"};
    const std::span<const char* const> keys = kind == CardVolumeInfo::kKindExfat
                                                  ? std::span<const char* const>(kExfatLines)
                                                  : std::span<const char* const>(kLines);
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += captions(keys[i]);
    }
    return text;
}
