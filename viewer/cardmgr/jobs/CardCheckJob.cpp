/*
 * Runs a file system checker on the card as a child process and turns its output into progress and
 * line callbacks. Run looks the tool up, unmounts the card if it is mounted now, and holds the raw
 * device open while the command from CheckCommand runs. A repair that exits with 1 is followed by
 * a read-only run of the same tool. The card is mounted again only when this job unmounted it.
 */
#include "CardCheckJob.h"

#include "ToolProcess.h"
#include "platform/volume/RawVolume.h"
#include "viewer/cardmgr/CardMounter.h"

#include <algorithm>
#include <cctype>

namespace {

// Cuts whitespace at both ends; the cast to unsigned char keeps bytes above 127 valid arguments to
// isspace, and an all-blank line gives an empty string.
std::string Trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

std::vector<std::string> CardCheckJob::CheckCommand(const std::string& fileSystem, bool fix, bool scan,
                                                    const std::string& device) {
    if (fileSystem == "NTFS")
        return fix ? std::vector<std::string>{"ntfsfix", "--", device}
                   : std::vector<std::string>{"ntfsfix", "-n", "--", device};
    if (fileSystem == "exFAT")
        return {"fsck.exfat", "-v", fix ? "-y" : "-n", "--", device};
    std::vector<std::string> command{"fsck.fat", "-v", fix ? "-a" : "-n"};
    if (fix && scan)
        command.push_back("-t");
    command.push_back("--");
    command.push_back(device);
    return command;
}

int CardCheckJob::PhaseProgress(const std::string& line) {
    static const std::pair<const char*, int> kPhases[] = {
        {"Checking we can access the last sector", 10},
        {"Boot sector contents", 20},
        {"Checking for bad clusters", 30},
        {"Checking file ", 50},
        {"Checking for unused clusters", 70},
        {"Reclaiming unconnected clusters", 70},
        {"Checking free cluster summary", 90},
        {"Starting verification pass", 95},
    };
    // The first table entry found in the line wins, in table order; a line such as "Checking file
    // /DCIM" gives 50.
    for (const auto& [text, percent] : kPhases)
        if (line.find(text) != std::string::npos)
            return percent;
    return -1;
}

CardCheckJob::Outcome CardCheckJob::Run(const Options& options, const Progress& progress,
                                        const LineCallback& onLine, const StopRequested& stopRequested) {
    Outcome outcome;
    // The last percent reported, clamped to 0..100; handLine compares phases against it so the bar
    // never moves back.
    int position = 0;
    const auto report = [&](int percent) {
        position = std::clamp(percent, 0, 100);
        if (progress)
            progress(position);
    };
    // An empty stop callback means the run is never stopped.
    const auto stopped = [&] { return stopRequested && stopRequested(); };
    report(0);

    ToolProcess tools;
    tools.SetToolFolders(options.toolFolders);
    const std::vector<std::string> command =
        CheckCommand(options.fileSystem, options.fix, options.scan, options.device);
    // A missing tool ends the job before the card is touched, with success false and exitCode -1.
    if (tools.FindTool(command.front()).empty()) {
        outcome.detail = command.front() + " was not found: install the package that provides it.";
        return outcome;
    }

    // Where the card is now, not where the drive list saw it: an earlier format or check, or the
    // user, may have taken it out since.
    const std::string mountPoint = m_mounter.MountPointOf(options.device);
    // Records that this job took the card out, so remount leaves alone a card that was not mounted
    // to begin with.
    bool unmounted = false;
    if (!mountPoint.empty()) {
        const CardMounter::Result result = m_mounter.Unmount(options.device, mountPoint);
        if (!result.ok) {
            outcome.detail = result.detail;
            return outcome;
        }
        unmounted = true;
    }
    // Appends its note to detail after a space, so a failed remount follows any earlier reason
    // instead of replacing it; outcome.mountPoint is handed to Mount.
    const auto remount = [&] {
        if (!unmounted)
            return;
        std::string note;
        if (!m_mounter.CanMount()) {
            note = options.device + " is not mounted now: mount it again in the file manager.";
        } else if (const CardMounter::Result result = m_mounter.Mount(options.device, outcome.mountPoint);
                   !result.ok) {
            note = result.detail;
        }
        if (!note.empty())
            outcome.detail += (outcome.detail.empty() ? "" : " ") + note;
    };

    {
        // Held for the whole check: the kernel refuses to mount the device, and the formatter refuses it.
        RawVolume hold;
        const RawVolume::OpenResult opened = hold.Open(options.device);
        if (opened != RawVolume::OpenResult::Opened) {
            outcome.detail = opened == RawVolume::OpenResult::Busy
                                 ? options.device + " is in use (mounted, or held by another program)."
                                 : options.device +
                                       " cannot be opened: the check needs read access to the device" +
                                       std::string(options.fix ? " and write access to repair it." : ".");
            remount();
            return outcome;
        }

        const auto handLine = [&](const std::string& raw) {
            const std::string line = Trimmed(raw);
            if (line.empty())
                return;
            // Only a later phase moves the bar: a "Reclaiming unconnected clusters" line at 70
            // after "Checking for unused clusters" reports nothing.
            if (const int phase = PhaseProgress(line); phase > position)
                report(phase);
            if (onLine)
                onLine(line);
        };
        const ToolProcess::Result run =
            tools.Run(command.front(), {command.begin() + 1, command.end()}, handLine, stopped);
        outcome.cancelled = run.cancelled;
        // Not started, not exited normally, or stopped: exitCode stays -1 and success false.
        if (!run.started || !run.exitedNormally || run.cancelled) {
            outcome.detail = run.cancelled ? "The check of " + options.device + " was stopped."
                                           : run.Describe(command.front());
        } else {
            outcome.exitCode = run.exitCode;
            // Without repair, any nonzero code, 1 included, counts as not clean.
            outcome.success = run.exitCode == 0;
            // A repair that changed something ends with 1: clean only if a read-only pass then finds nothing.
            if (options.fix && run.exitCode == 1) {
                // exitCode keeps the repair's 1, while success comes from the read-only pass,
                // which CheckCommand builds with both fix and scan off.
                outcome.repaired = true;
                const std::vector<std::string> verify =
                    CheckCommand(options.fileSystem, false, false, options.device);
                const ToolProcess::Result again =
                    tools.Run(verify.front(), {verify.begin() + 1, verify.end()}, handLine, stopped);
                outcome.cancelled = again.cancelled;
                outcome.success = again.Succeeded();
            }
        }
    }
    // A failed or stopped check leaves the bar at the last phase it reached.
    if (outcome.success)
        report(100);
    // Runs outside the block that held the device, so the mount is tried only after that hold's
    // scope has ended.
    remount();
    return outcome;
}
