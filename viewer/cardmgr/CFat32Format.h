#pragma once

#include "platform/volume/RawVolume.h"

#include <array>
#include <cstdint>
#include <string>

// Lays down an empty FAT32 file system on a whole volume by writing its reserved sectors, FSInfo
// sector and FATs straight to the raw volume: 512-byte sectors, 64 sectors (32 KB) per cluster,
// 32 reserved sectors and two FATs, whatever the card's size, as the recorder expects.
//
// The work runs plan -> safety gates -> write -> sync: the layout is computed with no I/O, a volume
// that is busy, mounted, read-only or of the wrong shape is refused before its first byte is written,
// every write is checked, and the volume is synced before success is reported.
//
// The first write, made durable before any other, puts the new volume's serial into sector 0 inside a
// marker sector that no reader takes for a file system (see FillMarkerSector). The zeroing and the
// other structures follow, made durable in turn, and the real boot sector replaces the marker last. A
// card whose writes stop at any point after the first therefore names the serial of the format that
// wrote it, and never shows a boot sector over stale FATs.
//
// No state of its own; safe to call from a worker thread. FormatFat32 returns 0 or one of the codes.
class CFat32Format {
public:
    static constexpr int kOk = 0;
    static constexpr int kCannotOpen = -1;
    static constexpr int kCannotLock = -2; // mounted, or in use by someone else
    static constexpr int kNoGeometry = -3;
    static constexpr int kNoPartitionInfo = -4;
    static constexpr int kBadSectorSize = -5; // logical sectors other than 512 bytes
    static constexpr int kTooSmall = -6;      // fewer than 65,536 sectors, or fewer than 65,525 clusters
    static constexpr int kTooLarge = -7;      // 0xFFFFFFFF sectors or more
    static constexpr int kNoMemory = -8;      // kept for callers; the buffers are fixed, so it does not arise
    static constexpr int kTooManyClusters = -9;
    static constexpr int kFatTooSmall = -10;
    static constexpr int kWriteFailed = -11; // the volume may only be read: refused, nothing written
    static constexpr int kCannotDismount = -12;
    static constexpr int kCannotUnlock = -13;
    // A write or the final sync failed after writing had begun (the card was pulled, or is failing):
    // the old file system is gone and the new one is incomplete.
    static constexpr int kWriteStopped = -14;
    // The card took not even its first write, and its first sector reads as it did before: the card
    // is unchanged (a file-size limit of 0, a card that fails every write).
    static constexpr int kNothingWritten = -15;

    static constexpr uint32_t kBytesPerSector = 512;
    static constexpr uint32_t kSectorsPerCluster = 64;
    static constexpr uint32_t kReservedSectors = 32;
    static constexpr uint32_t kFatCount = 2;
    static constexpr uint32_t kMinSectors = 65536;
    // Readers tell FAT12, FAT16 and FAT32 apart by the count of data clusters alone: below this many
    // they take the volume for FAT16 whatever its boot sector says. At 32 KB per cluster that is a
    // volume of at least 4,194,656 sectors (about 2 GiB); smaller ones are refused as too small
    // rather than written in a form other systems misread.
    static constexpr uint32_t kMinClusters = 65525;
    static constexpr uint32_t kZeroChunkSectors = 128; // 64 KiB per write while zeroing

    using Sector = std::array<uint8_t, kBytesPerSector>;

    // The local time the volume id is made from (full year, month 1-12).
    struct LocalTime {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    };

    // Where everything goes on a volume of totalSectors sectors.
    struct Layout {
        uint32_t totalSectors = 0;
        uint32_t fatSectors = 0; // one FAT
        uint32_t clusters = 0;   // data clusters, the first of which (cluster 2) is the root directory
        // Reserved sectors, both FATs and the root directory's cluster: everything zeroed.
        uint32_t ZeroedSectors() const {
            return kFatCount * fatSectors + kReservedSectors + kSectorsPerCluster;
        }
        uint32_t FirstFatSector() const { return kReservedSectors; }
        uint32_t SecondFatSector() const { return kReservedSectors + fatSectors; }
    };

    // `volume` is a card's block device, an image file, or a mounted card's mount point (which is
    // then refused as busy). The volume id comes from the local time.
    int FormatFat32(const std::string& volume);
    int FormatFat32(const std::string& volume, uint32_t volumeId);
    // The same, with the volume label laid down too: `label` is the label's 11 bytes in the volume's
    // code page, padded with blanks (see FormatJob::EncodeVolumeLabel); empty leaves the volume without one.
    int FormatFat32(const std::string& volume, uint32_t volumeId, const std::string& label);
    // The same on a volume the caller holds open for writing (RawVolume::Open): the caller keeps it,
    // exclusively, after the format; the writer drops only what the kernel cached of it.
    int FormatFat32(RawVolume& held, uint32_t volumeId, const std::string& label);

    // Whether a result of FormatFat32 means the volume was written to: success, a write that stopped
    // part-way, or a failure to release a volume written whole. Every other code is a refusal that left
    // the volume exactly as it was.
    static bool ChangedVolume(int code);

    // The gates FormatFat32 passes before its first write, run on a volume that may still be mounted
    // and in use: it can be opened, has 512-byte sectors, a size FAT32 with 32 KB clusters can cover,
    // and may be written. 0 or the code FormatFat32 would refuse it with; lengthBytes receives its
    // length. Reads nothing but the volume's size; writes nothing.
    static int CheckVolume(const std::string& volume, uint64_t& lengthBytes);

    // The root directory's entry that carries a volume label of 11 bytes, dated `time`.
    static void FillLabelEntry(Sector& sector, const std::string& label, const LocalTime& time);

    static uint32_t MakeVolumeId();
    static uint32_t MakeVolumeId(const LocalTime& time);

    // The layout of a volume of `totalSectors` 512-byte sectors: 0, or kTooSmall, kTooLarge,
    // kTooManyClusters or kFatTooSmall. No I/O.
    static int PlanLayout(uint64_t totalSectors, Layout& out);

    // What a result code of FormatFat32 means, in words for the user.
    static const char* ResultText(int code);

    static void FillBootSector(Sector& sector, const Layout& layout, uint32_t sectorsPerTrack, uint32_t heads,
                               uint32_t hiddenSectors, uint32_t volumeId);
    static void FillFsInfoSector(Sector& sector, const Layout& layout);
    // The sector written first: the boot sector's serial, label and type fields with an empty
    // parameter block (0 bytes per sector), so that no reader mounts the half-written volume while
    // its serial still tells which format wrote it (CardIdentity reads it).
    static void FillMarkerSector(Sector& sector, uint32_t volumeId);
    static void FillFatSector(Sector& sector);

    // Writes one 512-byte sector at sector number x 512 from the volume's start.
    static bool WriteSector(uint32_t sectorNumber, RawVolume& volume, const Sector& sector);
    // Zeroes `sectorCount` sectors from firstSector on, at most 64 KiB per write.
    static bool ZeroSectors(RawVolume& volume, uint32_t sectorCount, uint32_t firstSector = 0);

private:
    // Gates, writes and sync on an opened volume; the caller releases it.
    static int WriteVolume(RawVolume& volume, RawVolume::OpenResult opened, uint32_t volumeId,
                           const std::string& label);
};
