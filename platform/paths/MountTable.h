// The mounted volumes, read from a mount table in the kernel's mountinfo format.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MountTable {
public:
    struct Entry {
        unsigned major = 0; // device numbers of the mounted volume
        unsigned minor = 0;
        std::string mountPoint; // without a trailing '/', except the root "/"
        std::string fsType;     // the kernel's file-system type: vfat, exfat, ntfs3, ext4, ...
        std::string source;     // the mounted device or server, e.g. /dev/sdb1
    };

    // Reads and parses a mountinfo file; an unreadable file gives an empty table. Lines that do not
    // parse are skipped. At most the first 4 MiB are read.
    static MountTable Read(const std::string& mountInfoPath);
    static MountTable Parse(std::string_view text);

    // The visible mounts: for a mount point mounted more than once, the last mount (the one on top).
    // Sorted by mount point.
    std::vector<Entry> VisibleMounts() const;

    // The visible mount that holds the absolute path (compared as text, component by component), or
    // nothing when the path is not absolute.
    std::optional<Entry> MountOf(const std::string& absolutePath) const;

    // The visible mount whose mount point is exactly the given folder (a trailing '/' is ignored).
    std::optional<Entry> MountAt(const std::string& mountPoint) const;

    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries; // in the table's order
};

// True for file systems that are not a local disk: network file systems and memory-backed or kernel
// ones. A folder on them does not count as "on disk".
bool IsRemoteOrVirtualFileSystem(const std::string& fsType);
