#pragma once

#include "platform/paths/SystemRoots.h"

#include <cstdint>
#include <functional>
#include <string>

// What the format options show of a mounted card before it is formatted: its file system, capacity
// and cluster size, and the confirmation text to ask with. No Qt; any thread.
struct CardVolumeInfo {
    static constexpr int kKindOther = 0; // FAT32, or anything that is not NTFS or exFAT
    static constexpr int kKindNtfs = 1;
    static constexpr int kKindExfat = 2;

    std::string fileSystem; // "FAT32", "NTFS", "exFAT", ...
    int kind = kKindOther;
    uint64_t totalBytes = 0;
    uint32_t clusterBytes = 0;

    // Reads the volume mounted at root (mount point, with or without '/'). False when nothing usable
    // is mounted there; the fields are then left as they were. Waits as long as the file system does
    // not answer: the format options read through BoundedReads.
    bool Read(const std::string& root, const SystemRoots& roots = {});

    // Reads an unmounted FAT32 volume (a card's device, or an image file) from its boot sector. False
    // when it holds no FAT32 boot sector; the fields are then left as they were.
    bool ReadBootSector(const std::string& device);

    // Reads a card whose format stopped (its first sector the FAT32 writer's marker): no file system
    // (CardDrive::kFormatStopped), no cluster size, and the device's length. False for any other
    // first sector; the fields are then left as they were.
    bool ReadStoppedFormat(const std::string& device);

    // "NTFS" anywhere in the name -> NTFS, else "exFAT" anywhere -> exFAT, else other.
    static int KindOf(const std::string& fileSystem);

    std::string CapacityText() const;    // "%.1f GB" of totalBytes / 2^30
    std::string ClusterSizeText() const; // "%d KB" of the current cluster size; empty when there is none
    // The cluster size after the format: always 32 KB, whatever the card holds now, since that is what
    // the writer lays down.
    static std::string NewClusterSizeText() { return "32 KB"; }
};

// The confirmation asked before a format: the five exFAT warning lines for an exFAT card, the two
// general ones otherwise, joined by "\n". captions: the language table's lookup.
std::string FormatWarningText(int kind, const std::function<std::string(const std::string& key)>& captions);
