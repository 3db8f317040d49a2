#pragma once

#include "ToolProcess.h"
#include "platform/posix/RewriteJournal.h"
#include "viewer/cardmgr/CardSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reading a card through its tools, for the format job: the FAT volume of an unmounted card through
// mtools (minfo, mdir, mcopy), its check through fsck.fat -n, setup/setup.ini of a mounted card
// through its folders, and the processes that hold its device. Every tool runs under a time-out, so
// that a card failing in the reader cannot hang the job; the reads before the format also end at the
// job's stop request. Names are matched as FAT and the recorder match them: without regard to case.
// Any thread.
class CardTools {
public:
    // How long fsck.fat -n may read a card: both FATs and every folder of the largest cards.
    static constexpr int kCheckTimeoutMs = 600000;
    // The settings file in mtools' notation.
    static constexpr const char* kSettingsOnCard = "::/setup/setup.ini";

    // toolFolders: where the tools are looked for (the system's when empty); timeoutMs: how long any
    // one mtools run may take before it is ended.
    CardTools(std::vector<std::string> toolFolders, int timeoutMs);

    // The same tools, each reaching the card through heldFd (a descriptor the caller holds open
    // meanwhile) rather than by its name: a card that another file or device takes the name of is
    // neither read nor written. `device` arguments below then only name the card in messages; an
    // argument list given to Run names it by CardArgument.
    CardTools Through(int heldFd) const;
    // What names the card on a tool's command line: `device`, or the held descriptor's name.
    std::string CardArgument(const std::string& device) const {
        return m_held ? ToolProcess::kPassedPath : device;
    }

    // Full path of the tool, or empty when it is not there.
    std::string FindTool(const std::string& program) const { return m_tools.FindTool(program); }

    // Runs an mtools program on the card, ended after the time-out or when stop answers true.
    ToolProcess::Result Run(const std::string& program, const std::vector<std::string>& args,
                            const ToolProcess::StopRequested& stop = {}) const;

    // minfo of the volume on `device`: whether mtools takes it for a FAT volume.
    ToolProcess::Result ReadVolumeInfo(const std::string& device,
                                       const ToolProcess::StopRequested& stop) const;

    // setup/setup.ini of an unmounted FAT volume, read whole into memory: its size from its directory
    // entry (mdir, hidden and system files too), its bytes from mcopy, and any message of either a
    // failure. mcopy says nothing and exits 0 when the file's cluster chain is cut short; the size
    // catches that.
    CardSettings ReadSettingsFromVolume(const std::string& device,
                                        const ToolProcess::StopRequested& stop = {}) const;

    // What a rewrite in place of setup/setup.ini, made while the card was mounted and cut short, left in
    // settings read from the card unmounted (serial: its volume's, where its first sector names one).
    // Bytes that journal proves half written become its old bytes; a rewrite that runs now, or journals
    // that disagree, leave the settings Failed. The card is not written: the answer names the journal,
    // which posix::SettleReplaced settles once the format has replaced the file.
    static posix::VolumeRewrite UndoCutRewrite(CardSettings& settings, const std::string& device,
                                               std::optional<uint32_t> serial);

    // setup/setup.ini in the folder a card is mounted at, found without regard to case (a card file
    // system such as ntfs-3g may tell SETUP from setup): two names that differ only in case refuse,
    // naming both. Only the card's own folders: no link is followed, only a regular file is read, and
    // nothing blocks (a FIFO in the file's place). A rewrite in place of it that was cut short is undone
    // first, whatever spelling it was written by (RewriteJournal.h); one that runs now or could not be
    // undone leaves the file Failed, as it may be half written.
    static CardSettings ReadSettingsFromMount(const std::string& mountPoint);

    // Whether fsck.fat -n finds the volume clean; its findings in problem otherwise. A label holding
    // letters beyond ASCII, which dosfstools 4.2 takes for invalid although FAT allows them, is no fault.
    bool VolumeIsClean(const std::string& device, std::string& problem) const;

    // "fsck.fat (pid 123)" for each process but this one that holds `device` open (by /proc/*/fd;
    // only the processes this user may look into).
    static std::vector<std::string> HoldersOf(const std::string& device);

    // What an mtools run wrote to its error output, less the note it writes on every block device that
    // gives no disk geometry (a loop device, many card readers), which changes nothing it reads.
    static std::string Complaints(const ToolProcess::Result& run);

private:
    ToolProcess m_tools;
    int m_timeoutMs;
    bool m_held = false;
};
