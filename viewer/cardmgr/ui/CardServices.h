// What the disk manager's pages reach outside themselves: the drives they offer, the backend that
// takes a card out of the file-system tree for a format or a check, and where the jobs look for their
// tools and keep the settings file. The program uses System(); tests give image files and tool folders.
#pragma once

#include "viewer/cardmgr/CardDriveList.h"
#include "viewer/cardmgr/CardMounter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CardServices {
    // The drives of a kind: recorder cards for the play list, removable volumes for format and check.
    std::function<std::vector<CardDrive>(CardDriveKind)> listDrives;
    // The unmounted cards whose format stopped, which the format page offers after the mounted ones.
    std::function<std::vector<CardDrive>()> listStoppedFormats;
    // A new unmount and mount backend for one job (used on the job's worker thread).
    std::function<std::unique_ptr<CardMounter>()> makeMounter;
    std::vector<std::string> toolFolders; // where the jobs look for their tools; the system's when empty
    std::string keepFolder;               // where a format keeps the settings file; the user's when empty
    std::optional<uint32_t> volumeId;     // the new volume's serial; from the clock when not given
    // Tests only: runs on a format's worker thread before the job, so that a test can hold the job
    // while it looks at the dialog.
    std::function<void()> beforeFormatJob;

    // The machine's own: the mount table and sysfs, UDisks2 or the unmount call.
    static CardServices System();
};
