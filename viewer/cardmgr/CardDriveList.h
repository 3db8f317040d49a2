#pragma once

#include "platform/paths/SystemRoots.h"

#include <string>
#include <vector>

// A drive the disk manager offers: a mounted volume, named by its mount point, with the device
// that holds it beside.
struct CardDrive {
    std::string root;       // mount point with a trailing '/', as the card services name a card
    std::string mountPoint; // without the trailing '/': what the user sees
    std::string device;     // the mounted block device, e.g. /dev/sdb1
    std::string fileSystem; // "FAT32", "NTFS", "exFAT", ...
    int hotplugKind = 0;    // GetHotplugKind: 1 hot-pluggable fixed disk, 2 removable medium

    // "/media/user/CARD (/dev/sdb1)": the mount point with the device beside it.
    std::string DisplayText() const;
};

enum class CardDriveKind {
    RecorderCards, // the play list's drives: recorder cards (FindRecorderCards)
    Removable,     // the format and check pages' drives: hot-pluggable FAT32, NTFS or exFAT volumes
};

// The drives of a kind, sorted by mount point.
std::vector<CardDrive> ListCardDrives(CardDriveKind kind, const SystemRoots& roots = {});
