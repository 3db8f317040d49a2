/*
 * Fills a CardVolumeInfo in one of three ways: from the mount table and statvfs for a mounted
 * card, from the boot sector for an unmounted FAT32 device or image, or from a stopped format's
 * marker sector and the device length. Each reader writes the fields only after all its checks
 * pass, so a false return leaves the struct unchanged. The text helpers turn the fields into the
 * capacity and cluster size shown, and FormatWarningText picks and joins the warning captions by
 * kind.
 */
#include "CardVolumeInfo.h"

#include "platform/paths/MountTable.h"
#include "platform/volume/RawVolume.h"
#include "viewer/cardmgr/CardDriveList.h"
#include "viewer/cardmgr/CardIdentity.h"
#include "viewer/recording/RecorderCards.h"

#include "platform/posix/UniqueFd.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/statvfs.h>
#include <unistd.h>

bool CardVolumeInfo::Read(const std::string& root, const SystemRoots& roots) {
    // The root must appear as a mount point in the table; statvfs then uses the table's own
    // spelling of it.
    const MountTable table = MountTable::Read(roots.mountInfo);
    const auto mount = table.MountAt(root);
    if (!mount)
        return false;
    struct statvfs volume {};
    if (::statvfs(mount->mountPoint.c_str(), &volume) != 0)
        return false;
    fileSystem = VolumeFileSystemName(root, table, roots);
    kind = KindOf(fileSystem);
    // f_blocks counts fragments of f_frsize bytes. For example, 3,900,000 blocks of 4096 bytes is
    // 15,974,400,000 bytes, which CapacityText shows as "14.9 GB".
    totalBytes = static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize;
    clusterBytes =
        static_cast<uint32_t>(volume.f_bsize); // vfat, exfat and ntfs report their cluster size here
    return true;
}

bool CardVolumeInfo::ReadBootSector(const std::string& device) {
    UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    unsigned char boot[512];
    if (::pread(fd.Get(), boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot))
        return false;
    // Little-endian reads: le16(11) joins bytes 11 and 12, low byte first, and le32 joins two such
    // halves.
    const auto le16 = [&](int at) { return static_cast<uint32_t>(boot[at] | boot[at + 1] << 8); };
    const auto le32 = [&](int at) { return le16(at) | le16(at + 2) << 16; };
    const uint32_t bytesPerSector = le16(11);
    const uint32_t sectorsPerCluster = boot[13];
    // The 16-bit total at offset 19 is used when it is nonzero; otherwise the 32-bit total at
    // offset 32 is used.
    const uint32_t totalSectors = le16(19) != 0 ? le16(19) : le32(32);
    // Besides the 0x55 0xAA signature, the label at offset 82 must be "FAT32" padded to eight
    // bytes. The sector size must lie in 512..4096, and the cluster and total counts must not be
    // zero.
    if (boot[510] != 0x55 || boot[511] != 0xAA || std::memcmp(boot + 82, "FAT32   ", 8) != 0 ||
        bytesPerSector < 512 || bytesPerSector > 4096 || sectorsPerCluster == 0 || totalSectors == 0)
        return false;
    fileSystem = "FAT32";
    kind = kKindOther;
    totalBytes = uint64_t{totalSectors} * bytesPerSector;
    // For example, 512-byte sectors and 64 sectors per cluster give 32768 bytes, shown as "32 KB".
    clusterBytes = bytesPerSector * sectorsPerCluster;
    return true;
}

bool CardVolumeInfo::ReadStoppedFormat(const std::string& device) {
    // Only a first sector recognised as the marker passes. The length then comes from the raw
    // device, since no file system is there to ask.
    if (CardIdentity::ReadBootSector(device).volume != CardIdentity::Volume::Marker)
        return false;
    RawVolume volume;
    uint64_t lengthBytes = 0;
    uint32_t hiddenSectors = 0;
    if (volume.OpenToInspect(device) != RawVolume::OpenResult::Opened ||
        !volume.ReadLength(lengthBytes, hiddenSectors))
        return false;
    fileSystem = CardDrive::kFormatStopped;
    kind = kKindOther;
    totalBytes = lengthBytes;
    clusterBytes = 0;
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
    if (clusterBytes == 0)
        return {};
    // Shifting by 10 gives whole KiB rounded down, so a 512-byte cluster shows as "0 KB".
    return std::to_string(clusterBytes >> 10) + " KB";
}

std::string FormatWarningText(int kind, const std::function<std::string(const std::string& key)>& captions) {
    static const char* const kExfatLines[] = {
        "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_1", "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_2",
        "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_3", "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_4",
        "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_5"};
    static const char* const kLines[] = {"IDS_CAPTION_DISK_FORMAT_WARNING_1",
                                         "IDS_CAPTION_DISK_FORMAT_WARNING_2"};
    // Any kind but exFAT, NTFS included, gets the two general lines.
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
