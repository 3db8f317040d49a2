#pragma once

#include <functional>
#include <string>
#include <vector>

class CardMounter;

// The error check: the file system's checker (dosfstools' fsck.fat for FAT32) run as a child process on
// the card's unmounted device, which the job holds exclusively meanwhile so that nothing mounts or
// formats it under the checker. Its lines are handed over as they come; the progress follows the
// checker's phases. A mounted card is unmounted first and mounted again afterwards when the disk
// service took it out.
//
// Run it on a worker thread; the callbacks run on that thread. A stop request ends the checker
// (terminated, then killed) and the job returns promptly.
class CardCheckJob {
public:
    struct Options {
        std::string device;                   // the card's block device, or an image file
        std::string mountPoint; // where the drive list saw it; the job looks the device up itself
        std::string fileSystem = "FAT32";     // "FAT32", "exFAT" or "NTFS" (the name the drive list shows)
        bool fix = true;                      // repair what the check finds
        bool scan = false;                    // look for bad clusters too (only while repairing)
        std::vector<std::string> toolFolders; // where the checker is looked for; the system's when empty
    };

    struct Outcome {
        bool success = false; // the file system is clean (after repair, when fixing)
        bool cancelled = false;
        bool repaired = false;  // the checker changed the file system
        int exitCode = -1;      // the checker's exit code, -1 when it did not run to the end
        std::string detail;     // why the check did not run or did not finish, naming device or tool
        std::string mountPoint; // where the card is mounted afterwards, when it was mounted again
    };

    using Progress = std::function<void(int percent)>;
    using LineCallback = std::function<void(const std::string& line)>; // trimmed, never empty
    using StopRequested = std::function<bool()>;

    explicit CardCheckJob(CardMounter& mounter) : m_mounter(mounter) {}

    Outcome Run(const Options& options, const Progress& progress, const LineCallback& onLine,
                const StopRequested& stopRequested = {});

    // The checker and its arguments for a file system and the two choices: check only, repair, and the
    // bad-cluster scan (which the FAT checker can only do while repairing, so it is left out without).
    static std::vector<std::string> CheckCommand(const std::string& fileSystem, bool fix, bool scan,
                                                 const std::string& device);

    // The progress a checker line moves the bar to, or -1 for a line that starts no phase.
    static int PhaseProgress(const std::string& line);

private:
    CardMounter& m_mounter;
};
