// Discovery of recorder cards among the mounted volumes. A card is named by its root: the mount
// point with a trailing '/'.
#pragma once

#include "platform/paths/MountTable.h"
#include "platform/paths/SystemRoots.h"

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

// Appends the root of every recorder card, sorted by name: a mounted volume other than the system's
// root whose folder can be read, whose GetHotplugKind is not 0, whose file system is exactly FAT32
// or NTFS, and whose root holds an entry (folder or file) named vorlanth.
void FindRecorderCards(std::vector<std::string>& out, const SystemRoots& roots = {});
void FindRecorderCards(std::vector<std::string>& out, const MountTable& table, const SystemRoots& roots);
