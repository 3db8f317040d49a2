#pragma once

#include "platform/paths/SystemRoots.h"
#include "viewer/recording/BoundedReads.h"

#include <string>
#include <vector>

// A drive the disk manager offers: a mounted volume, named by its mount point, with the device
// that holds it beside; or an unmounted card whose format stopped, named by its device alone.
struct CardDrive {
    // What a card whose format stopped shows for its file system: it has none a reader mounts.
    static constexpr const char* kFormatStopped = "format stopped";

    std::string root;           // mount point with a trailing '/', as the card services name a card
    std::string mountPoint;     // without the trailing '/': what the user sees; empty when not mounted
    std::string device;         // the block device, e.g. /dev/sdb1
    std::string fileSystem;     // "FAT32", "NTFS", "exFAT", ..., or kFormatStopped
    int hotplugKind = 0;        // GetHotplugKind: 1 hot-pluggable fixed disk, 2 removable medium
    bool formatStopped = false; // unmounted, its first sector the FAT32 writer's marker

    // "/media/user/CARD (/dev/sdb1)": the mount point with the device beside it; the device alone when
    // the volume is not mounted, "/dev/sdb1 (format stopped)" for a card whose format stopped.
    std::string DisplayText() const;
};

enum class CardDriveKind {
    RecorderCards, // the play list's drives: recorder cards (FindRecorderCards)
    Removable,     // the format and check pages' drives: hot-pluggable FAT32, NTFS or exFAT volumes
};

// How long a list of the cards waits for a card's first sector, or a mounted card's volume.
constexpr int kFirstSectorWaitMs = kCardAnswerWaitMs;

// The drives of a kind, sorted by mount point. Reads the mount table once. Only the file systems of
// the hot-pluggable volumes whose type may be listed are looked at (LookAtMountedVolumes), each
// waited for waitMs at most: one that has not answered by then is left out.
std::vector<CardDrive> ListCardDrives(CardDriveKind kind, const SystemRoots& roots = {},
                                      int waitMs = kFirstSectorWaitMs);

// The cards a format of the viewer stopped on: hot-pluggable block devices (whole disks and their
// partitions, from roots.sys's block folder) whose node under roots.dev this user may read and whose
// first sector is the FAT32 writer's marker. No reader mounts such a card, so no mount table lists it;
// formatting it again puts its kept settings file back. Sorted by device. The first sectors are read
// all at once, off the calling thread (see BoundedReads), and waited for waitMs at most: a device
// that has not answered by then is left out, as one that cannot be read, and the listing returns.
std::vector<CardDrive> ListStoppedFormats(const SystemRoots& roots = {}, int waitMs = kFirstSectorWaitMs);
