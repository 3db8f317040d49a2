#pragma once

#include <string>

// Takes a card's volume out of the file-system tree before a format or a check writes it raw, and
// puts it back afterwards. The real backends are the desktop's disk service (UDisks2, which a desktop
// user may use without root) and the unmount system call; tests on image files use one that has
// nothing to unmount.
//
// Called on the job's worker thread.
class CardMounter {
public:
    struct Result {
        bool ok = false;
        bool busy = false;  // the volume is in use (open files, a shell inside it)
        std::string detail; // what failed, for the message, naming the device or folder
    };

    virtual ~CardMounter() = default;

    // Where device is mounted now (by the mount table, not by what a drive list said earlier); empty
    // when it is not mounted.
    virtual std::string MountPointOf(const std::string& device) const;
    // The source of what is mounted at mountPoint now; empty when nothing is.
    virtual std::string SourceMountedAt(const std::string& mountPoint) const;

    // Unmounts the volume of device mounted at mountPoint. Nothing mounted there is success.
    virtual Result Unmount(const std::string& device, const std::string& mountPoint) = 0;

    // Whether Mount can put a volume back (true only for the backend that took it out that way).
    virtual bool CanMount() const = 0;
    // Mounts device again; mountPoint receives where it now is.
    virtual Result Mount(const std::string& device, std::string& mountPoint) = 0;
};

// The unmount system call: works where the process may unmount (root, or a user mount), and says so
// plainly otherwise. It cannot mount a card again: that is for the desktop's disk service.
class SystemCardMounter : public CardMounter {
public:
    explicit SystemCardMounter(std::string mountInfo = "/proc/self/mountinfo")
        : m_mountInfo(std::move(mountInfo)) {}
    std::string MountPointOf(const std::string& device) const override;
    std::string SourceMountedAt(const std::string& mountPoint) const override;
    Result Unmount(const std::string& device, const std::string& mountPoint) override;
    bool CanMount() const override { return false; }
    Result Mount(const std::string& device, std::string& mountPoint) override;

private:
    std::string m_mountInfo;
};

// Where device is mounted now, from the mount table; empty when it is not (or is no block device).
std::string MountPointOfDevice(const std::string& device,
                               const std::string& mountInfo = "/proc/self/mountinfo");
