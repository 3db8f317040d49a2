// Discovery of recorder cards among the mounted volumes. A card is named by its root: the mount
// point with a trailing '/'.
#pragma once

#include "platform/paths/MountTable.h"
#include "platform/paths/SystemRoots.h"
#include "viewer/recording/BoundedReads.h"

#include <string>
#include <vector>

// The functions below that take no MountTable read roots.mountInfo each time; a caller that asks about
// many volumes reads the table once and passes it to the forms that take it.

// The roots of the mounted volumes (mount point with a trailing '/'), sorted by name.
void ListLogicalDrives(std::vector<std::string>& out, const SystemRoots& roots = {});
void ListLogicalDrives(std::vector<std::string>& out, const MountTable& table);

// Whether the volume mounted at root sits on a hot-pluggable device: 0 when it does not (or the
// volume is unknown), 2 when the medium is removable (a card in a USB or built-in card reader), 1 for
// a hot-pluggable device with fixed media (a USB disk).
int GetHotplugKind(const std::string& root, const SystemRoots& roots = {});
int GetHotplugKind(const std::string& root, const MountTable& table, const SystemRoots& roots);
// The same for a block device named by its device numbers (a partition counts as its disk).
int GetHotplugKind(unsigned major, unsigned minor, const SystemRoots& roots);

// The volume's file-system name as the recorder's PC tools show it: "FAT32", "FAT" (FAT12/16),
// "exFAT", "NTFS", or the kernel's type for anything else.
std::string VolumeFileSystemName(const std::string& root, const SystemRoots& roots = {});
std::string VolumeFileSystemName(const std::string& root, const MountTable& table, const SystemRoots& roots);

// The visible mounts other than the system's root that stand on a hot-pluggable block device (their
// GetHotplugKind is not 0), sorted by mount point. Known from the mount table and sysfs alone: no file
// system is touched, so a network or FUSE mount whose server does not answer holds nothing up.
std::vector<MountTable::Entry> HotplugMounts(const MountTable& table, const SystemRoots& roots);

// What a look at a mounted volume found.
struct MountedVolumeLook {
    bool answered = false;            // its volume's figures could be read (statvfs)
    bool holdsRecorderFolder = false; // its root holds an entry (folder or file) named vorlanth
};

// Looks at the volumes mounted at the mount points, on cardread threads, all at once (BoundedReads),
// waiting waitMs at most: a volume that has not answered by then is left as one that cannot be read.
std::vector<MountedVolumeLook> LookAtMountedVolumes(const std::vector<std::string>& mountPoints,
                                                    int waitMs = kCardAnswerWaitMs);

// Appends the root of every recorder card, sorted by name: a mounted volume other than the system's
// root whose GetHotplugKind is not 0, whose file system is exactly FAT32 or NTFS, whose folder can be
// read and whose root holds an entry (folder or file) named vorlanth. Only the file systems of the
// hot-pluggable FAT32 and NTFS volumes are looked at, and those through LookAtMountedVolumes.
void FindRecorderCards(std::vector<std::string>& out, const SystemRoots& roots = {});
void FindRecorderCards(std::vector<std::string>& out, const MountTable& table, const SystemRoots& roots,
                       int waitMs = kCardAnswerWaitMs);
