#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CardMounter;

// The format job: lays a fresh FAT32 volume on a recorder card and keeps the recorder's settings file
// across it. In order: keep setup/setup.ini (in memory and as a copy in the keep folder, with a record
// of the card it belongs to), unmount the card, format and label it (CFat32Format), create the
// recorder's folders and write the settings file back onto the new volume without mounting it
// (mtools), read it back to be sure, then mount the card again when the disk service took it out.
//
// Nothing on the card is changed before every tool is known to be there, the label is known to fit a
// FAT volume, the card's size and sectors suit the writer, the settings file is kept and the card is
// unmounted. A kept copy is deleted only once it has been read back from its own card, or when the
// writer refused before its first write; otherwise it stays, and the next format of the same card,
// from any dialog, run of the program or device name, finds it by the card's size and volume serials
// and puts it back. A card with no readable volume is formatted too: it gets the copy that belongs to
// it, or the default settings file.
//
// Run it on a worker thread (it blocks on the tools); the callbacks run on that thread.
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

    static constexpr size_t kMaxSettingsBytes = 1u << 20; // a larger "settings file" is refused, not cut
    static constexpr int kDefaultSettingsResource = 335;

    struct Options {
        std::string device;     // the card's block device (a partition, or a whole card), or an image file
        // Where the drive list saw it mounted. The job looks the device up in the mount table at the
        // start; this only tells a card that has left its mount point from one another volume took.
        std::string mountPoint;
        std::string label;      // the volume label as typed (see TakeVolumeLabel)
        std::optional<uint32_t> volumeId; // the new volume's serial; from the clock when not given
        std::string keepFolder; // where the settings file's copy is kept; the user's state folder when empty
        std::vector<std::string> toolFolders; // where the tools are looked for; the system's when empty
    };

    struct Outcome {
        int code = kStopped;           // 0 when everything succeeded
        std::string detail;            // what went wrong (or a note on success), naming the device
        std::string keptCopy;          // the settings file's kept copy, when it had to stay
        std::string restoredCopy;      // the copy an earlier format kept that went back onto the card
        std::string mountPoint;        // where the card is mounted afterwards, when it was mounted again
        bool settingsRestored = false; // the new volume holds the settings file (read back and compared)
        bool Succeeded() const { return code == 0; }
    };

    using Progress = std::function<void(int percent)>;
    using StopRequested = std::function<bool()>;

    explicit FormatJob(CardMounter& mounter) : m_mounter(mounter) {}

    // Runs the whole job. stopRequested is honoured until the format starts; after that the job
    // finishes putting the settings back.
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
    Outcome RunSteps(const Options& options, const Progress& progress, const StopRequested& stopRequested);

    CardMounter& m_mounter;
};
