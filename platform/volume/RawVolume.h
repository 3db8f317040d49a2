#pragma once

#include "platform/posix/FileIdentity.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

// Exclusive raw access to one volume: a card's block device (a partition or a whole card without a
// partition table) or an image file of one, so that everything that writes a card runs on images too.
//
// A block device is opened with O_EXCL: the kernel refuses it while it is mounted or held by anyone
// else, which is how a busy card is told apart. An image file is locked with flock(LOCK_EX) instead.
// A volume that may only be read (a write-protected card, a read-only image) is still opened, read-only,
// so that the caller can refuse it before its first write instead of failing half-way.
//
// One thread uses an object at a time; it owns its descriptor and closes it when destroyed.
class RawVolume {
public:
    enum class OpenResult {
        Opened,
        CannotOpen, // missing, not a block device or regular file, no access, unknown mount point
        Busy,       // mounted, or held exclusively by someone else
    };

    struct Geometry {
        uint32_t bytesPerSector = 0; // the logical sector size
        uint32_t sectorsPerTrack = 0;
        uint32_t heads = 0;
    };

    RawVolume() = default;
    ~RawVolume();
    RawVolume(const RawVolume&) = delete;
    RawVolume& operator=(const RawVolume&) = delete;

    // `path` names a block device, an image file, or a mount point, whose device is looked up in the
    // mount table (and is then refused as busy, since it is mounted).
    OpenResult Open(const std::string& path);
    // Opens the volume to read only, beside whoever else uses it (a mounted card included): enough to
    // learn its sector size, length and boot sector before deciding to take it for writing. Whether it
    // may be written is still told by IsReadOnly.
    OpenResult OpenToInspect(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    bool IsBlockDevice() const { return m_blockDevice; }
    bool IsReadOnly() const { return m_readOnly; }
    // The device path that was opened (the mount point resolved), for messages.
    const std::string& DevicePath() const { return m_devicePath; }

    // Logical sector size and the drive geometry. Devices without a geometry (loop devices, card
    // readers that give none) and image files get the usual 255 heads and 63 sectors per track.
    bool ReadGeometry(Geometry& out) const;
    // The volume's length and the sectors in front of it on its disk (a partition's start, 0 for a
    // whole device or an image).
    bool ReadLength(uint64_t& lengthBytes, uint32_t& hiddenSectors) const;

    // Reads exactly sizeBytes at offsetBytes; false on a failure or a short read (past the end).
    bool ReadAt(uint64_t offsetBytes, void* data, size_t sizeBytes);
    // Writes all of `data` at `offsetBytes`, going on after short writes; false when a write fails or
    // makes no progress.
    bool WriteAt(uint64_t offsetBytes, const void* data, size_t sizeBytes);
    // Makes every write so far durable on the medium.
    bool Flush();
    // The opened file's state (the device node's, for a block device).
    bool Stat(struct stat& st) const;
    // The open descriptor, for a tool to reach the volume through (ToolProcess::PassDescriptor); it
    // stays this object's.
    int Descriptor() const { return m_fd; }
    // Whether the descriptor still reaches what was opened (posix::FileIdentity): the same file, the
    // same device, a loop device still over the same file.
    bool StillWhatWasOpened() const;
    // Makes every write to the volume so far durable, whoever made it (a tool that reached it through
    // this descriptor or the device node shares its cache), then drops the cached pages, so that the
    // next read of any reader comes from the medium itself. False, with LastError, when a write could
    // not reach the medium.
    bool SyncAndDropCache();
    // Reads exactly sizeBytes at offsetBytes from the medium itself: the cache synced and dropped before
    // the read, and dropped again after it, so that no tool that follows writes a stale cached page back
    // over a medium changed meanwhile.
    bool ReadFromMedium(uint64_t offsetBytes, void* data, size_t sizeBytes);
    // Has the kernel drop what it cached of the device, so the next reader sees the new contents.
    // Without the privilege to do so the call is a no-op: the card is then read afresh when next used.
    bool Dismount();
    // Gives up the exclusive use; the descriptor stays open until Close.
    bool Unlock();
    void Close();

    // errno of the last call that failed.
    int LastError() const { return m_lastError; }

    // The block device mounted at `mountPoint` (with or without a trailing '/'), from a mount table in
    // the kernel's mountinfo format; empty when nothing, or no local block device, is mounted there.
    static std::string DeviceOfMountPoint(const std::string& mountPoint,
                                          const std::string& mountInfo = "/proc/self/mountinfo");

private:
    OpenResult OpenVolume(const std::string& path, bool forWriting);
    bool Fail();

    int m_fd = -1;
    bool m_blockDevice = false;
    bool m_readOnly = false;
    bool m_locked = false;
    posix::FileIdentity m_opened; // what the descriptor reached when it was opened
    int m_lastError = 0;
    std::string m_devicePath;
};
