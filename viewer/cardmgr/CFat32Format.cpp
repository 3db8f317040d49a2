#include "CFat32Format.h"

#include "platform/volume/RawVolume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t kRootCluster = 2;
constexpr uint32_t kFsInfoSector = 1;
constexpr uint32_t kBackupBootSector = 6;
constexpr uint32_t kFatEntryBytes = 4;
constexpr uint32_t kMaxClusters = 0x0FFFFFFF;
// One cluster's bytes plus one FAT entry in each FAT: what each cluster costs.
constexpr uint64_t kBytesPerClusterWithEntries =
    CFat32Format::kSectorsPerCluster * CFat32Format::kBytesPerSector +
    kFatEntryBytes * CFat32Format::kFatCount;

// Zeros for the reserved area, the FATs and the root directory; never written to, so never allocated.
const std::array<uint8_t, CFat32Format::kZeroChunkSectors * CFat32Format::kBytesPerSector> kZeroChunk{};

void Put16(CFat32Format::Sector& s, size_t offset, uint32_t value) {
    s[offset] = static_cast<uint8_t>(value);
    s[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(CFat32Format::Sector& s, size_t offset, uint32_t value) {
    Put16(s, offset, value & 0xFFFF);
    Put16(s, offset + 2, value >> 16);
}

void PutText(CFat32Format::Sector& s, size_t offset, const char* text, size_t length) {
    std::memcpy(s.data() + offset, text, length);
}

} // namespace

uint32_t CFat32Format::MakeVolumeId(const LocalTime& t) {
    const uint32_t low =
        static_cast<uint32_t>(t.day + t.month * 256 + t.millisecond / 10 + t.second * 256) & 0xFFFF;
    const uint32_t high = static_cast<uint32_t>(t.minute + t.hour * 256 + t.year) & 0xFFFF;
    return high << 16 | low;
}

namespace {

// The PC's local time now, to the millisecond.
CFat32Format::LocalTime LocalTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    CFat32Format::LocalTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return t;
}

} // namespace

uint32_t CFat32Format::MakeVolumeId() {
    return MakeVolumeId(LocalTimeNow());
}

int CFat32Format::PlanLayout(uint64_t totalSectors, Layout& out) {
    out = Layout{};
    if (totalSectors >= (uint64_t{1} << 32))
        return kTooLarge;
    if (totalSectors < kMinSectors)
        return kTooSmall;
    if (totalSectors == 0xFFFFFFFF)
        return kTooLarge;
    const uint64_t available = totalSectors - kReservedSectors;
    uint64_t fatSectors = kFatEntryBytes * available / kBytesPerClusterWithEntries + 1;
    auto clustersFor = [&](uint64_t fat) {
        return (totalSectors - kFatCount * fat - kReservedSectors) / kSectorsPerCluster;
    };
    uint64_t clusters = clustersFor(fatSectors);
    // The estimate above leaves out the two reserved entries at the head of the FAT, so for some sizes
    // the last cluster would have no entry (fsck.fat refuses such a volume). Grow the FAT until every
    // cluster, plus entries 0 and 1, fits; this never takes more than a sector, and other sizes keep
    // the estimate.
    while ((clusters + 2) * kFatEntryBytes > fatSectors * kBytesPerSector) {
        ++fatSectors;
        clusters = clustersFor(fatSectors);
    }
    if (clusters < kMinClusters)
        return kTooSmall;
    if (clusters > kMaxClusters)
        return kTooManyClusters;
    if (((clusters + 2) * kFatEntryBytes + kBytesPerSector - 1) / kBytesPerSector > fatSectors)
        return kFatTooSmall;
    out.totalSectors = static_cast<uint32_t>(totalSectors);
    out.fatSectors = static_cast<uint32_t>(fatSectors);
    out.clusters = static_cast<uint32_t>(clusters);
    return kOk;
}

const char* CFat32Format::ResultText(int code) {
    switch (code) {
    case kOk:
        return "The card was formatted.";
    case kCannotOpen:
        return "The card cannot be opened.";
    case kCannotLock:
        return "The card is in use (mounted, or opened by another program).";
    case kNoGeometry:
    case kNoPartitionInfo:
        return "The size of the card cannot be read.";
    case kBadSectorSize:
        return "The card does not use 512-byte sectors.";
    case kTooSmall:
        return "The card is too small for FAT32 with 32 KB clusters: it needs at least 65,525 clusters "
               "(about 2 GiB).";
    case kTooLarge:
    case kTooManyClusters:
    case kFatTooSmall:
        return "The card is too large for FAT32 with 32 KB clusters.";
    case kNoMemory:
        return "Out of memory.";
    case kWriteFailed:
        return "The card is read-only (write-protected).";
    case kCannotDismount:
    case kCannotUnlock:
        return "The card cannot be released after formatting.";
    case kWriteStopped:
        return "Writing to the card stopped part-way (the card was taken out, or a write failed): it holds "
               "no usable file system now.";
    case kNothingWritten:
        return "The card took no write (it was taken out, or it fails every write): nothing on it was "
               "changed.";
    default:
        return "The card cannot be formatted.";
    }
}

void CFat32Format::FillBootSector(Sector& s, const Layout& layout, uint32_t sectorsPerTrack, uint32_t heads,
                                  uint32_t hiddenSectors, uint32_t volumeId) {
    s.fill(0);
    s[0] = 0xEB; // jump over the parameter block
    s[1] = 0x5A;
    s[2] = 0x90;
    PutText(s, 3, "MSWIN4.1", 8);
    Put16(s, 11, kBytesPerSector);
    s[13] = kSectorsPerCluster;
    Put16(s, 14, kReservedSectors);
    s[16] = kFatCount;
    // 17: root directory entries, 19: 16-bit total sectors, 22: 16-bit FAT size: all 0 on FAT32.
    s[21] = 0xF8; // fixed disk
    Put16(s, 24, sectorsPerTrack & 0xFFFF);
    Put16(s, 26, heads & 0xFFFF);
    Put32(s, 28, hiddenSectors);
    Put32(s, 32, layout.totalSectors);
    Put32(s, 36, layout.fatSectors);
    // 40: extended flags (both FATs mirrored), 42: version 0.0.
    Put32(s, 44, kRootCluster);
    Put16(s, 48, kFsInfoSector);
    Put16(s, 50, kBackupBootSector);
    s[64] = 0x80; // drive number
    s[66] = 0x29; // extended boot signature: id, label and type follow
    Put32(s, 67, volumeId);
    PutText(s, 71, "NO NAME    ", 11);
    PutText(s, 82, "FAT32   ", 8);
    s[510] = 0x55;
    s[511] = 0xAA;
}

void CFat32Format::FillFsInfoSector(Sector& s, const Layout& layout) {
    s.fill(0);
    Put32(s, 0, 0x41615252);
    Put32(s, 484, 0x61417272);
    Put32(s, 488, layout.clusters - 1); // all free but the root directory's cluster
    Put32(s, 492, kRootCluster + 1);
    Put32(s, 508, 0xAA550000);
}

void CFat32Format::FillFatSector(Sector& s) {
    s.fill(0);
    Put32(s, 0, 0x0FFFFFF8); // entry 0: the media byte
    Put32(s, 4, 0x0FFFFFFF); // entry 1
    Put32(s, 8, 0x0FFFFFFF); // entry 2: the root directory, one cluster, end of chain
}

void CFat32Format::FillMarkerSector(Sector& s, uint32_t volumeId) {
    Layout none;
    FillBootSector(s, none, 0, 0, 0, volumeId);
    // Bytes per sector 0 and no parameter block at all: every FAT reader refuses the sector.
    std::fill(s.begin() + 11, s.begin() + 64, uint8_t{0});
}

bool CFat32Format::WriteSector(uint32_t sectorNumber, RawVolume& volume, const Sector& sector) {
    return volume.WriteAt(uint64_t{sectorNumber} * kBytesPerSector, sector.data(), sector.size());
}

bool CFat32Format::ZeroSectors(RawVolume& volume, uint32_t sectorCount, uint32_t firstSector) {
    uint64_t offsetBytes = uint64_t{firstSector} * kBytesPerSector;
    uint64_t remaining = uint64_t{sectorCount} * kBytesPerSector;
    while (remaining > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, kZeroChunk.size()));
        if (!volume.WriteAt(offsetBytes, kZeroChunk.data(), chunk))
            return false;
        offsetBytes += chunk;
        remaining -= chunk;
    }
    return true;
}

bool CFat32Format::ChangedVolume(int code) {
    return code == kOk || code == kWriteStopped || code == kCannotDismount || code == kCannotUnlock;
}

namespace {

// What the writer learns of an opened volume before writing: its geometry, where it lies on its disk,
// and its layout; 0 or the code it is refused with.
struct Inspection {
    RawVolume::Geometry geometry;
    uint64_t lengthBytes = 0;
    uint32_t hiddenSectors = 0;
    CFat32Format::Layout layout;
};

int Inspect(RawVolume& volume, RawVolume::OpenResult opened, Inspection& out) {
    switch (opened) {
    case RawVolume::OpenResult::Opened:
        break;
    case RawVolume::OpenResult::Busy:
        return CFat32Format::kCannotLock;
    case RawVolume::OpenResult::CannotOpen:
        return CFat32Format::kCannotOpen;
    }
    if (!volume.ReadGeometry(out.geometry))
        return CFat32Format::kNoGeometry;
    if (!volume.ReadLength(out.lengthBytes, out.hiddenSectors))
        return CFat32Format::kNoPartitionInfo;
    if (out.geometry.bytesPerSector != CFat32Format::kBytesPerSector)
        return CFat32Format::kBadSectorSize;
    return CFat32Format::PlanLayout(out.lengthBytes / CFat32Format::kBytesPerSector, out.layout);
}

} // namespace

int CFat32Format::CheckVolume(const std::string& volumePath, uint64_t& lengthBytes) {
    RawVolume volume;
    Inspection inspection;
    const int code = Inspect(volume, volume.OpenToInspect(volumePath), inspection);
    lengthBytes = inspection.lengthBytes;
    if (code != kOk)
        return code;
    return volume.IsReadOnly() ? kWriteFailed : kOk;
}

int CFat32Format::FormatFat32(const std::string& volume) {
    return FormatFat32(volume, MakeVolumeId());
}

int CFat32Format::FormatFat32(const std::string& volumePath, uint32_t volumeId) {
    return FormatFat32(volumePath, volumeId, std::string());
}

void CFat32Format::FillLabelEntry(Sector& s, const std::string& label, const LocalTime& time) {
    s.fill(0);
    std::memcpy(s.data(), label.data(), std::min<size_t>(label.size(), 11));
    if (s[0] == 0xE5)
        s[0] = 0x05; // 0xE5 first marks a deleted entry; the character itself is stored as 0x05
    s[11] = 0x08;    // volume label
    const uint32_t dosTime = static_cast<uint32_t>(time.hour << 11 | time.minute << 5 | time.second / 2);
    const uint32_t dosDate =
        static_cast<uint32_t>(std::max(time.year - 1980, 0) << 9 | time.month << 5 | time.day);
    Put16(s, 14, dosTime); // created
    Put16(s, 16, dosDate);
    Put16(s, 18, dosDate); // last access
    Put16(s, 22, dosTime); // written
    Put16(s, 24, dosDate);
}

int CFat32Format::FormatFat32(const std::string& volumePath, uint32_t volumeId, const std::string& label) {
    RawVolume volume;
    const int code = WriteVolume(volume, volume.Open(volumePath), volumeId, label);
    if (code != kOk)
        return code;
    if (!volume.Unlock())
        return kCannotUnlock;
    volume.Close();
    return kOk;
}

int CFat32Format::FormatFat32(RawVolume& held, uint32_t volumeId, const std::string& label) {
    return WriteVolume(held,
                       held.IsOpen() ? RawVolume::OpenResult::Opened : RawVolume::OpenResult::CannotOpen,
                       volumeId, label);
}

int CFat32Format::WriteVolume(RawVolume& volume, RawVolume::OpenResult opened, uint32_t volumeId,
                              const std::string& label) {
    if (!label.empty() && label.size() != 11)
        return kCannotOpen;
    // Plan and gates: nothing is written until the volume is ours alone, has the expected shape and
    // may be written.
    Inspection inspection;
    if (const int code = Inspect(volume, opened, inspection); code != kOk) {
        if (code == kTooSmall || code == kTooLarge || code == kTooManyClusters || code == kFatTooSmall)
            std::fprintf(stderr, "fat32: %s: %llu sectors of 512 bytes: %s\n", volume.DevicePath().c_str(),
                         static_cast<unsigned long long>(inspection.lengthBytes / kBytesPerSector),
                         ResultText(code));
        return code;
    }
    const RawVolume::Geometry& geometry = inspection.geometry;
    const Layout& layout = inspection.layout;
    const uint32_t hiddenSectors = inspection.hiddenSectors;

    Sector boot{};
    Sector fsInfo{};
    Sector fat{};
    FillBootSector(boot, layout, geometry.sectorsPerTrack, geometry.heads, hiddenSectors, volumeId);
    FillFsInfoSector(fsInfo, layout);
    FillFatSector(fat);
    // The label sits in the boot sector and, as the entry readers look at, in the root directory.
    Sector labelEntry{};
    if (!label.empty()) {
        PutText(boot, 71, label.data(), 11);
        FillLabelEntry(labelEntry, label, LocalTimeNow());
    }
    if (volume.IsReadOnly())
        return kWriteFailed;
    Sector before{};
    const bool readBefore = volume.ReadAt(0, before.data(), before.size());

    // First write: the serial, in a marker no reader mounts, on the medium before anything else.
    Sector marker{};
    FillMarkerSector(marker, volumeId);
    if (!WriteSector(0, volume, marker)) {
        // A failed first write may still have changed the sector: "unchanged" only when it reads as
        // before.
        Sector now{};
        return readBefore && volume.ReadAt(0, now.data(), now.size()) && now == before ? kNothingWritten
                                                                                       : kWriteStopped;
    }
    // Then the whole reserved area but the marker, both FATs and the root directory are zeroed, so no
    // leftover of the old file system survives in them, and the new structures are written; the boot
    // sector goes over the marker only once all of that is on the medium. Once the first write was made
    // the old file system can no longer be counted on, whatever failed.
    const bool written =
        volume.Flush() && ZeroSectors(volume, layout.ZeroedSectors() - 1, 1) &&
        WriteSector(kFsInfoSector, volume, fsInfo) && WriteSector(kBackupBootSector, volume, boot) &&
        WriteSector(kBackupBootSector + kFsInfoSector, volume, fsInfo) &&
        WriteSector(layout.FirstFatSector(), volume, fat) &&
        WriteSector(layout.SecondFatSector(), volume, fat) &&
        (label.empty() || WriteSector(layout.SecondFatSector() + layout.fatSectors, volume, labelEntry)) &&
        volume.Flush() && WriteSector(0, volume, boot);
    // Sync: success only once the new file system is on the medium.
    if (!written || !volume.Flush())
        return kWriteStopped;
    if (!volume.Dismount())
        return kCannotDismount;
    return kOk;
}
