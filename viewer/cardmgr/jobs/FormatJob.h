#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CardMounter;

// The format job: lays a fresh FAT32 volume on a recorder card and keeps the recorder's settings file
// across it. The steps, in order (FormatJob.cpp names each):
//   which card this is   - its mount point, size and first sector (serial, kind of volume);
//   what settings it has - its own setup/setup.ini, read whole and checked against its size;
//   keep                 - the settings that go back, kept as a copy with a record of the card in the
//                          keep folder, and the new volume's serial chosen, under the folder's lock;
//   unmount              - out of the file-system tree, then wait until no one holds the device, hold
//                          it to the end, and make sure it is still the card that was read;
//   write                - CFat32Format, whose first write puts the new serial on the card;
//   put back             - the recorder's folders and the settings file written into the unmounted
//                          volume (mtools), read back and compared, the volume checked by fsck.fat -n;
//   let go               - the copy deleted once it is back, the card mounted again.
//
// Which settings go back: the copy whose record names the serial in the card's first sector (a serial
// only a format of the viewer wrote, for a copy whose write-back was never verified), whatever the
// card's settings file is then: it is that write-back's debris, or, when it reads whole and is no
// debris, a file the recorder may have written since, which is kept beside the copy. Otherwise the
// card's own readable settings file (a copy equal to it is superseded); otherwise the default file.
// SettingsPlan decides it from what the job found; a copy another running job holds that would go back
// or be superseded refuses the format (CFat32Format::kCannotLock), naming it, until that job has ended.
// Nothing on the card is changed before every tool is there, the label fits a FAT volume, the card's
// size and sectors suit the writer, its settings are read whole and kept, and it is unmounted, released,
// held by the job and found to be the card that was read. A volume that can be read but whose files cannot
// (exFAT or NTFS, unmounted) is refused.
//
// Run it on a worker thread (it blocks on the tools); the callbacks run on that thread. Any number of
// jobs may run at once, in any number of processes, against one keep folder, on different cards: a
// second job on a card that a job is formatting refuses at once.
class FormatJob {
public:
    // Outcome codes besides 0 and CFat32Format's own (negative): the writer's code is passed on when it
    // refused; these are the job's own steps.
    static constexpr int kStopped = -99; // stopped before anything was done
    static constexpr int kSettingsNotKept =
        -20;                                   // the settings file could not be read or kept: nothing changed
    static constexpr int kToolMissing = -21;   // a tool is missing: nothing changed
    static constexpr int kBadLabel = -24;      // the label cannot be given to a FAT volume: nothing changed
    static constexpr int kRestoreFailed = -23; // formatted, but the settings file is not back on the card
    static constexpr int kDriveChanged = -25;  // the listed mount point holds another volume now
    // The volume can be read but its files cannot (exFAT or NTFS while unmounted): nothing changed.
    static constexpr int kFilesUnreadable = -26;
    // Formatted and the settings file is back, but fsck.fat -n finds faults on the new volume.
    static constexpr int kVolumeUnclean = -27;

    static constexpr size_t kMaxSettingsBytes = 1u << 20; // a larger "settings file" is refused, not cut
    // How long the job waits for the last other holder of the device (after an unmount, a FUSE server
    // still writing) before it refuses.
    static constexpr int kReleaseDeadlineMs = 10000;
    // Waiting copies named by name in an outcome; the rest are counted.
    static constexpr size_t kNamedWaitingCopies = 3;
    static constexpr int kDefaultSettingsResource = 335;
    // How long one mtools run (minfo, mdir, mcopy, mmd) may take before the job ends it: a card that
    // fails in the reader can hang a read for ever; a healthy one answers in well under a second.
    static constexpr int kToolTimeoutMs = 60000;

    struct Options {
        std::string device;     // the card's block device (a partition, or a whole card), or an image file
        // Where the drive list saw it mounted. The job looks the device up in the mount table at the
        // start; this only tells a card that has left its mount point from one another volume took.
        std::string mountPoint;
        std::string label;      // the volume label as typed (see TakeVolumeLabel)
        std::optional<uint32_t> volumeId; // the new volume's serial; from the clock when not given
        std::string keepFolder; // where the settings file's copy is kept; the user's state folder when empty
        std::vector<std::string> toolFolders; // where the tools are looked for; the system's when empty
        // Called after the steps "kept", "unmounted" and "formatted" (tests end the process there to
        // see what a job killed at that point leaves).
        std::function<void(const std::string& step)> afterStep;
        // How long the job waits for other processes to let go of the device before it writes.
        int releaseDeadlineMs = kReleaseDeadlineMs;
        // How long one mtools run may take (fsck.fat's check has a longer limit of its own).
        int toolTimeoutMs = kToolTimeoutMs;
    };

    struct Outcome {
        int code = kStopped;           // 0 when everything succeeded
        std::string detail;            // what went wrong (or a note on success), naming the device
        std::string keptCopy;          // the settings file's kept copy, when it had to stay
        std::string restoredCopy;      // the copy an earlier format kept that went back onto the card
        // The card's own settings file, kept beside the copy that went back over it: it differed from
        // that copy and may have been written by the recorder since.
        std::string cardFileCopy;
        std::string mountPoint;        // where the card is mounted afterwards, when it was mounted again
        bool settingsRestored = false; // the new volume holds the settings file (read back and compared)
        bool Succeeded() const { return code == 0; }
    };

    using Progress = std::function<void(int percent)>;
    using StopRequested = std::function<bool()>;

    explicit FormatJob(CardMounter& mounter) : m_mounter(mounter) {}

    // Runs the whole job. stopRequested is honoured until the format starts, also by a tool reading
    // the card (a read that hangs on a failing card); after that the job finishes putting the settings
    // back, each tool under its time-out.
    Outcome Run(const Options& options, const Progress& progress = {},
                const StopRequested& stopRequested = {});

    // The label taken from the label edit: at most 9 characters; when a character above U+00FF is
    // among them, the label ends 5 characters after the first such one. UTF-8 in and out.
    static std::string TakeVolumeLabel(const std::string& editText);

    // The label as a FAT volume holds it: 11 bytes of code page 850, padded with blanks; empty for an
    // empty label. False, with the reason in problem, for a label FAT cannot hold (a character it
    // forbids, or one code page 850 does not have).
    static bool EncodeVolumeLabel(const std::string& label, std::string& encoded, std::string& problem);

    // The folder kept copies go to when the options name none: $XDG_STATE_HOME/Talvorix, or
    // ~/.local/state/Talvorix.
    static std::string DefaultKeepFolder();

private:
    CardMounter& m_mounter;
};
