#include "FormatJob.h"

#include "CardTools.h"
#include "platform/paths/PathParts.h"
#include "platform/posix/FileIdentity.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/UniqueFd.h"
#include "platform/volume/RawVolume.h"
#include "viewer/cardmgr/CFat32Format.h"
#include "viewer/cardmgr/CardIdentity.h"
#include "viewer/cardmgr/CardMounter.h"
#include "viewer/cardmgr/KeptSettingsStore.h"
#include "viewer/cardmgr/SettingsPlan.h"
#include "viewer/res/TextResource.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kSettingsOnCard = CardTools::kSettingsOnCard;

// A FAT volume label is stored in an OEM code page; readers take it as 850 (Western European), which
// holds every letter up to U+00FF.
constexpr const char* kLabelCodePage = "CP850";
constexpr size_t kLabelBytes = 11;
// Characters a FAT label may not hold, besides control characters.
constexpr const char* kForbiddenInLabel = "*?.,;:/\\|+=<>[]\"";

struct IconvCloser {
    void operator()(void* descriptor) const { ::iconv_close(static_cast<iconv_t>(descriptor)); }
};

// Where each step leaves the progress bar.
constexpr int kProgressKept = 5;
constexpr int kProgressUnmounted = 10;
constexpr int kProgressFormatted = 70;
constexpr int kProgressFolders = 85;
constexpr int kProgressRestored = 95;
constexpr int kProgressDone = 100;

// "(owner O, group G, mode M)" of a file or folder, for the messages below; the group is set too.
std::string OwnerGroupMode(const struct stat& st, std::string& groupName) {
    std::string owner = std::to_string(st.st_uid);
    groupName = std::to_string(st.st_gid);
    if (const passwd* p = ::getpwuid(st.st_uid))
        owner = p->pw_name;
    if (const struct group* g = ::getgrgid(st.st_gid))
        groupName = g->gr_name;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "(owner " + owner + ", group " + groupName + ", mode " + mode + ")";
}

// Names the access a user lacks on a device node, or on a folder on its path, for the message.
std::string AccessProblem(const std::string& device) {
    struct stat st {};
    std::string groupName;
    if (::stat(device.c_str(), &st) != 0) {
        const int error = errno;
        if (error == EACCES) {
            // A folder on the way that this user may not enter: name it, not only the device.
            std::string folder;
            for (const char c : device) {
                if (c == '/' && !folder.empty() && folder != "/" && ::access(folder.c_str(), X_OK) != 0 &&
                    ::stat(folder.c_str(), &st) == 0) {
                    return "No permission to enter the folder " + folder + " " + OwnerGroupMode(st, groupName) +
                           " on the way to " + device +
                           ": formatting needs read and write access to the device, and the right to enter "
                           "every folder on its path.";
                }
                folder += c;
            }
        }
        return device + " cannot be opened: " + std::strerror(error);
    }
    if (::access(device.c_str(), R_OK | W_OK) == 0)
        return {};
    const std::string ownerGroupMode = OwnerGroupMode(st, groupName);
    return "No permission to read and write " + device + " " + ownerGroupMode +
           ": formatting needs read and write access to the device, for example as a member of the group " +
           groupName + ".";
}

// Joins two sentences of a message, with a full stop after the first unless it already ends with one.
std::string Sentences(std::string first, const std::string& second) {
    while (!first.empty() && first.back() == ' ')
        first.pop_back();
    if (!first.empty() && first.back() != '.' && first.back() != '!' && first.back() != '?')
        first += '.';
    if (first.empty() || second.empty())
        return first + second;
    return first + " " + second;
}

// Whether two names denote the same device (a loop device and its image are one), or, where either
// cannot be looked at, are the same text.
bool SameDevice(const std::string& a, const std::string& b) {
    const posix::FileIdentity ia = posix::FileIdentity::OfPath(a);
    const posix::FileIdentity ib = posix::FileIdentity::OfPath(b);
    return ia.Known() && ib.Known() ? ia == ib : a == b;
}

} // namespace

std::string FormatJob::TakeVolumeLabel(const std::string& editText) {
    QString label = QString::fromUtf8(editText.data(), static_cast<qsizetype>(editText.size())).left(9);
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i).unicode() > 0xFF) {
            label.truncate(i + 5);
            break;
        }
    }
    return label.toStdString();
}

bool FormatJob::EncodeVolumeLabel(const std::string& label, std::string& encoded, std::string& problem) {
    encoded.clear();
    problem.clear();
    if (label.empty())
        return true;
    const QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    const std::string quoted = "The label \"" + label + "\" cannot be given to a FAT volume: ";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
            problem = quoted + "it holds a control character.";
            return false;
        }
        if (u < 0x80 && std::strchr(kForbiddenInLabel, static_cast<char>(u)) != nullptr) {
            problem = quoted + "a label may not hold any of " + kForbiddenInLabel + ".";
            return false;
        }
    }
    const std::unique_ptr<void, IconvCloser> converter(::iconv_open(kLabelCodePage, "UTF-8"));
    std::string input = label;
    char output[64];
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output;
    size_t outLeft = sizeof output;
    if (converter.get() == reinterpret_cast<void*>(-1)) {
        problem = quoted + "the system cannot convert text to code page 850.";
        return false;
    }
    if (::iconv(static_cast<iconv_t>(converter.get()), &in, &inLeft, &out, &outLeft) ==
            static_cast<size_t>(-1) ||
        inLeft != 0) {
        problem = quoted + "a label holds only the letters and signs of code page 850 (Western European).";
        return false;
    }
    encoded.assign(output, static_cast<size_t>(out - output));
    if (encoded.size() > kLabelBytes) {
        encoded.clear();
        problem = quoted + "a label holds at most 11 characters.";
        return false;
    }
    encoded.resize(kLabelBytes, ' ');
    return true;
}

std::string FormatJob::DefaultKeepFolder() {
    return GetStateFolder();
}

namespace {

constexpr int kReleasePollMs = 50;

// Whether a block device can be had exclusively now (the kernel refuses while it is mounted or held
// exclusively); true for an image file, which the writer locks itself.
bool ExclusiveOpenWorks(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return true;
    UniqueFd fd(::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
    return fd || errno != EBUSY;
}

using Source = SettingsPlan::Source;

// Whether two first sectors are the same card's: the same bytes but for those a file system's driver
// changes while it has the volume mounted (FAT's dirty flags, exFAT's volume flags and use count).
bool SameFirstSector(const CFat32Format::Sector& a, const CFat32Format::Sector& b,
                     CardIdentity::Volume volume) {
    std::vector<size_t> changing;
    if (volume == CardIdentity::Volume::Fat)
        changing = {37, 65};
    else if (volume == CardIdentity::Volume::ExFat)
        changing = {106, 107, 112};
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && std::find(changing.begin(), changing.end(), i) == changing.end())
            return false;
    }
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One run of the job; each step a function, run in order by Run. A step that ends the job sets the
// outcome whole and answers false.
class FormatSteps {
public:
    FormatSteps(CardMounter& mounter, const FormatJob::Options& options, const FormatJob::Progress& progress,
                const FormatJob::StopRequested& stopRequested)
        : m_mounter(mounter), m_options(options), m_progress(progress), m_stopRequested(stopRequested),
          m_device(options.device),
          m_store(options.keepFolder.empty() ? FormatJob::DefaultKeepFolder() : options.keepFolder),
          m_tools(options.toolFolders, options.toolTimeoutMs) {}

    FormatJob::Outcome Run() {
        if (!Stopped() && CheckGates() && ReserveCard() && IdentifyCard() && ReadCardSettings() &&
            KeepSettings() && TakeCardOut() && WriteVolume() && PutSettingsBack())
            LetGo();
        m_hold.Close();
        // Its copies are no longer held: what stays of them is named as any other waiting copy.
        m_job.End();
        NameCardFile();
        NameWaitingCopies();
        return m_outcome;
    }

private:
    // Gates that change nothing: the tools, the label, and the user's access to the device.
    bool CheckGates() {
        for (const char* tool : {"mmd", "mcopy", "minfo", "mdir"}) {
            if (m_tools.FindTool(tool).empty())
                return Refuse(FormatJob::kToolMissing, std::string(tool) + " was not found: install mtools");
        }
        if (m_tools.FindTool("fsck.fat").empty())
            return Refuse(FormatJob::kToolMissing, "fsck.fat was not found: install dosfstools");
        // The label goes onto the card with the format itself, so it is checked before anything changes.
        std::string problem;
        if (!FormatJob::EncodeVolumeLabel(FormatJob::TakeVolumeLabel(m_options.label), m_label, problem))
            return Refuse(FormatJob::kBadLabel, problem);
        if (const std::string access = AccessProblem(m_device); !access.empty())
            return Refuse(CFat32Format::kCannotOpen, access);
        return true;
    }

    // One job per card: the card is reserved in the keep folder before it is even read, so that a
    // second job on it (another window, another viewer) ends at once, and no job takes over or removes
    // the copies a running one holds.
    bool ReserveCard() {
        const std::string key = KeptSettingsStore::CardKey(m_device);
        if (key.empty())
            return Refuse(CFat32Format::kCannotOpen, m_device + " cannot be opened: " + std::strerror(errno));
        std::string error;
        const KeptSettingsStore::Lock lock = m_store.TakeLock(error);
        if (!lock.Held())
            return Refuse(FormatJob::kSettingsNotKept, "The settings file could not be kept: " + error);
        bool busy = false;
        m_job = m_store.ReserveCard(key, busy, error);
        if (busy) {
            m_outcome.code = CFat32Format::kCannotLock;
            m_outcome.detail = "Another format of " + m_device +
                               " is running: wait until it has ended. This one changed nothing.";
            return false;
        }
        if (!m_job.Held())
            return Refuse(FormatJob::kSettingsNotKept, "The settings file could not be kept: " + error);
        return true;
    }

    // Which card this is: where it is mounted now, its size, and its first sector.
    bool IdentifyCard() {
        // A drive list made earlier may name a mount point the card has since left (an earlier format
        // or check unmounted it, or the user did); one that now holds another volume means the list no
        // longer describes the card.
        m_mountPoint = m_mounter.MountPointOf(m_device);
        if (m_mountPoint.empty() && !m_options.mountPoint.empty()) {
            const std::string holder = m_mounter.SourceMountedAt(m_options.mountPoint);
            if (!holder.empty() && !SameDevice(holder, m_device))
                return Refuse(FormatJob::kDriveChanged,
                              m_options.mountPoint + " no longer holds " + m_device + " (it holds " + holder +
                                  " now): close the disk manager and open it again to see the cards as they are");
        }
        // What the writer would refuse (sector size, a size FAT32 cannot cover, a write-protected card)
        // is refused here, with the card still mounted.
        if (const int shape = CFat32Format::CheckVolume(m_device, m_card.sizeBytes); shape != CFat32Format::kOk)
            return Refuse(shape, m_device + " cannot be formatted: " + CFat32Format::ResultText(shape));
        const CardIdentity::BootSector boot = CardIdentity::ReadBootSector(m_device);
        m_card.serial = boot.serial;
        m_card.volume = boot.volume;
        RawVolume look;
        m_firstSectorRead = look.OpenToInspect(m_device) == RawVolume::OpenResult::Opened &&
                            look.ReadAt(0, m_firstSector.data(), m_firstSector.size());
        m_identified = true;
        if (!m_mountPoint.empty())
            return true;
        // Known by its first sector before minfo is asked: minfo takes an NTFS boot sector for a FAT one.
        if (m_card.volume == CardIdentity::Volume::ExFat || m_card.volume == CardIdentity::Volume::Ntfs)
            return Refuse(FormatJob::kFilesUnreadable,
                          m_device + " holds an " + CardIdentity::VolumeName(m_card.volume) +
                              " volume, whose files cannot be read while it is not mounted, so its settings "
                              "file cannot be kept: mount the card (open it in the file manager), then start "
                              "the format again");
        const ToolProcess::Result volume = m_tools.ReadVolumeInfo(m_device, m_stopRequested);
        if (volume.cancelled)
            return Refuse(FormatJob::kStopped, "The format was stopped");
        // A card that does not answer in time may hold a volume all the same: it is no blank card.
        if (volume.timedOut)
            return Refuse(FormatJob::kSettingsNotKept, "The settings file could not be read from " +
                                                           m_device + ": " + volume.Describe("minfo"));
        m_fatReadable = volume.Succeeded();
        if (!m_fatReadable)
            m_unreadableWhy = volume.Describe("minfo");
        return true;
    }

    // What settings the card holds: its own setup/setup.ini, read whole. Whether a file that cannot be
    // read whole refuses the format is decided with the keep folder at hand (SettingsPlan).
    bool ReadCardSettings() {
        if (!m_mountPoint.empty())
            m_own = CardTools::ReadSettingsFromMount(m_mountPoint);
        else if (m_fatReadable) {
            m_own = m_tools.ReadSettingsFromVolume(m_device, m_stopRequested);
            // No read through a mount settled a rewrite in place cut short: its journal is asked here.
            m_cutRewrite = CardTools::UndoCutRewrite(
                m_own, m_device, m_card.volume == CardIdentity::Volume::Fat ? m_card.serial : std::nullopt);
        }
        if (m_own.state == CardSettings::State::Stopped)
            return Refuse(FormatJob::kStopped, "The format was stopped");
        return true;
    }

    // Keep: choose the settings that go back and the copy that holds them, choose the new volume's
    // serial, and have both on disk before the card is touched. All under the keep folder's lock, so
    // that jobs at once never choose one serial and never take each other's files for leftovers.
    bool KeepSettings() {
        if (!KeepUnderLock())
            return false;
        Report(kProgressKept);
        AfterStep("kept");
        return true;
    }

    bool KeepUnderLock() {
        std::string error;
        const KeptSettingsStore::Lock lock = m_store.TakeLock(error);
        if (!lock.Held())
            return Refuse(FormatJob::kSettingsNotKept, "The settings file could not be kept: " + error);
        m_store.RemoveLeftovers();
        const KeptSettingsStore::Listing listing = m_store.List();
        m_plan = SettingsPlan::Choose(Snapshot(listing));
        switch (m_plan.refusal) {
        case SettingsPlan::Refusal::None:
            break;
        case SettingsPlan::Refusal::CopyHeld:
            // As a second job on the card would: the copy is the running job's to put back or keep.
            return End(CFat32Format::kCannotLock, Sentences(m_plan.reason, "This one changed nothing."));
        case SettingsPlan::Refusal::OwnUnreadable:
        case SettingsPlan::Refusal::CopyUnreadable:
            return Refuse(FormatJob::kSettingsNotKept, m_plan.reason);
        }
        if (m_plan.source == Source::Default) {
            const auto defaults = LoadTextResource(FormatJob::kDefaultSettingsResource);
            m_settings.assign(defaults.begin(), defaults.end());
        } else {
            m_settings = m_plan.settings;
        }

        m_volumeId = KeptSettingsStore::ChooseSerial(
            m_options.volumeId ? *m_options.volumeId : CFat32Format::MakeVolumeId(), listing, m_card.serial);
        if (!m_store.ReserveSerial(m_job, m_volumeId, error))
            return Refuse(FormatJob::kSettingsNotKept, "The settings file could not be kept: " + error);
        if (m_plan.source == Source::Default)
            return true;
        if (CarryOutUnderLock(error))
            return true;
        UndoKeepUnderLock(CardAfterUndo::InTheReader);
        return Refuse(FormatJob::kSettingsNotKept, "The settings file could not be kept: " + error);
    }

    // What the plan is made from; every copy in the folder read, under the folder's lock.
    SettingsPlan::Snapshot Snapshot(const KeptSettingsStore::Listing& listing) const {
        SettingsPlan::Snapshot snapshot{m_device, m_card, m_own, {}};
        for (const KeptCopy& copy : listing.copies) {
            SettingsPlan::ListedCopy listed{copy, false, {}, {}};
            listed.read = KeptSettingsStore::ReadCopy(copy, listed.bytes, listed.error);
            snapshot.copies.push_back(std::move(listed));
        }
        return snapshot;
    }

    // The plan's copy on disk, naming the serial about to be written, the card's own file kept beside
    // it, both named in the job's lock file; only then do the copies the card's file supersedes go,
    // as nothing after that can fail. What this did is undone by UndoKeepUnderLock.
    bool CarryOutUnderLock(std::string& error) {
        m_copy = m_plan.copy;
        m_copy.writingSerial = m_volumeId;
        if (!(m_plan.adopted ? m_store.Save(m_copy, error) : m_store.Create(m_settings, m_copy, error)))
            return false;
        m_copyMade = !m_plan.adopted;
        if (m_plan.cardFile) {
            m_cardFile = *m_plan.cardFile;
            if (m_cardFile.copyPath.empty()) {
                if (!m_store.Create(m_own.bytes, m_cardFile, error)) {
                    m_cardFile = KeptCopy{};
                    return false;
                }
                m_cardFileMade = true;
            }
        }
        if (!m_store.HoldCopies(m_job, {m_copy.copyPath, m_cardFile.copyPath}, error))
            return false;
        for (const KeptCopy& superseded : m_plan.removed)
            m_store.Remove(superseded);
        return true;
    }

    // Unmount: take the card out of the file-system tree, then wait until no other process holds its
    // device (a FUSE server goes on writing for a moment after the unmount returns; a tool may be
    // reading it), and, once unmounted, until the kernel would give it exclusively. Then the job holds
    // it to its end (exclusively opened, or locked as an image file) and makes sure that it is still
    // the card that was read: a card swapped in the reader meanwhile is not written.
    bool TakeCardOut() {
        if (!m_mountPoint.empty()) {
            const CardMounter::Result result = m_mounter.Unmount(m_device, m_mountPoint);
            if (!result.ok)
                return GiveUp(CFat32Format::kCannotLock, Unchanged(result.detail));
            m_unmounted = true;
        }
        Report(kProgressUnmounted);
        AfterStep("unmounted");
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.releaseDeadlineMs);
        bool waited = false; // for another holder of the card, which may have written it meanwhile
        for (;;) {
            const std::vector<std::string> holders = CardTools::HoldersOf(m_device);
            const bool released = holders.empty() && (!m_unmounted || (ExclusiveOpenWorks(m_device) &&
                                                                         m_mounter.MountPointOf(m_device).empty()));
            if (released || Stopped())
                break;
            waited = true;
            if (std::chrono::steady_clock::now() >= deadline) {
                std::string who;
                for (const std::string& holder : holders)
                    who += (who.empty() ? "" : ", ") + holder;
                return GiveUp(
                    CFat32Format::kCannotLock,
                    Unchanged(m_device +
                              (m_unmounted ? " is still in use after it was unmounted" : " is in use") +
                              (who.empty() ? std::string() : " (held open by " + who + ")") +
                              ": close what uses it, then start the format again"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kReleasePollMs));
        }
        if (Stopped())
            return GiveUp(FormatJob::kStopped, KeptNote());
        switch (m_hold.Open(m_device)) {
        case RawVolume::OpenResult::Opened:
            break;
        case RawVolume::OpenResult::Busy:
            return NotFormatted(CFat32Format::kCannotLock);
        case RawVolume::OpenResult::CannotOpen:
            return NotFormatted(CFat32Format::kCannotOpen);
        }
        uint64_t sizeBytes = 0;
        uint32_t hiddenSectors = 0;
        CFat32Format::Sector firstSector{};
        const bool firstSectorRead = m_hold.ReadAt(0, firstSector.data(), firstSector.size());
        if (!m_hold.ReadLength(sizeBytes, hiddenSectors) || sizeBytes != m_card.sizeBytes ||
            firstSectorRead != m_firstSectorRead ||
            (firstSectorRead && !SameFirstSector(firstSector, m_firstSector, m_card.volume))) {
            // Not the card whose settings were read: nothing is written, and nothing is mounted. Changed
            // while another program held it, it is no other card but this one, written meanwhile
            // (another format of it, perhaps, through another name of the device or by another user).
            if (waited)
                Refuse(CFat32Format::kCannotLock,
                       m_device + " was changed while another program held it (another format of it, perhaps): "
                                  "start the format again to format the card as it is now");
            else
                Refuse(FormatJob::kDriveChanged,
                       m_device + " holds another card now than the one whose settings file was read (its size "
                                  "or first sector differs): put that card back into the reader, then start the "
                                  "format again");
            KeepForTheCardTakenOut();
            return false;
        }
        return true;
    }

    // Write: the record says the card is being written, then CFat32Format lays the volume down. A
    // refusal before its first write leaves the card as it was; once it has written, the copy stays
    // until the settings are back, whatever happens.
    bool WriteVolume() {
        std::string error;
        if (m_plan.source != Source::Default) {
            bool saved = false;
            {
                const KeptSettingsStore::Lock lock = m_store.TakeLock(error);
                m_copy.stage = KeptCopy::Stage::Writing;
                saved = lock.Held() && m_store.Save(m_copy, error);
            }
            // Undone with the lock let go: UndoKeep takes it itself.
            if (!saved)
                return GiveUp(FormatJob::kSettingsNotKept,
                              Unchanged("The settings file could not be kept: " + error));
        }
        CFat32Format writer;
        const int written = writer.FormatFat32(m_hold, m_volumeId, m_label);
        if (!CFat32Format::ChangedVolume(written))
            return NotFormatted(written);
        // The file the journal was for is gone, and its old bytes are in the plan's copy.
        posix::SettleReplaced(m_cutRewrite);
        if (m_plan.source != Source::Default) {
            const KeptSettingsStore::Lock lock = m_store.TakeLock(error);
            m_copy.newSerials.push_back(m_volumeId);
            m_copy.writingSerial.reset();
            m_copy.stage = written == CFat32Format::kWriteStopped ? KeptCopy::Stage::Stopped
                                                                  : KeptCopy::Stage::Formatted;
            // A failure leaves the record naming the serial as one being written, which names the
            // card just as well.
            if (lock.Held())
                m_store.Save(m_copy, error);
        }
        if (written != CFat32Format::kOk) {
            m_outcome.code = written;
            m_outcome.keptCopy = m_plan.source != Source::Default ? m_copy.copyPath : std::string();
            m_outcome.detail = written == CFat32Format::kWriteStopped
                                   ? m_device + " was left part-formatted: " + CFat32Format::ResultText(written)
                                   : m_device + " was formatted, but its settings file was not put back: " +
                                         CFat32Format::ResultText(written);
            m_outcome.detail = Sentences(m_outcome.detail, WaitingNote());
            if (m_unmounted)
                m_outcome.detail = Sentences(m_outcome.detail, m_device + " is not mounted now.");
            return false;
        }
        // What the card's first sector is now: the put-back writes only while the card still holds it.
        m_writtenSectorRead = m_hold.ReadAt(0, m_writtenSector.data(), m_writtenSector.size());
        Report(kProgressFormatted);
        AfterStep("formatted");
        return true;
    }

    // Put back: the recorder's folders and the settings file, written into the unmounted volume, then
    // the volume synced, its cached pages dropped, and the file read back from the medium and compared,
    // and the new volume checked. Every tool reaches the card through the job's hold on it, never by
    // its name. A block device is held against mounting; an image file only against another format.
    // The card is checked before the first write and again after the last read, before the copy may go.
    bool PutSettingsBack() {
        // A desktop may have mounted the fresh volume before the job held it.
        if (const std::string mounted = m_mounter.MountPointOf(m_device); !mounted.empty()) {
            const CardMounter::Result result = m_mounter.Unmount(m_device, mounted);
            if (!result.ok)
                return RestoreFailed("it was mounted again and could not be taken out: " + result.detail);
        }
        // A card taken out before the first write gets nothing: the name must still lead to it.
        if (!NameLeadsToTheHold() || !StillTheVolumeWritten())
            return AnotherCardInTheReader();
        const CardTools held = m_tools.Through(m_hold.Descriptor());
        const std::string card = held.CardArgument(m_device);
        m_toolsWrote = "the recorder's folders";
        const ToolProcess::Result folders = held.Run("mmd", {"-i", card, "::/vorlanth", "::/setup"});
        if (!folders.Succeeded())
            return RestoreFailed("the recorder's folders could not be created: " + folders.Describe("mmd"));
        Report(kProgressFolders);

        std::string source = m_copy.copyPath;
        std::string error;
        UniqueFd defaultFile;
        if (m_plan.source == Source::Default) {
            source = WriteDefaultFile(defaultFile, error);
            if (source.empty())
                return RestoreFailed("the default settings file could not be prepared: " + error);
        }
        m_toolsWrote = "the recorder's folders and the settings file";
        const ToolProcess::Result copied = held.Run("mcopy", {"-o", "-i", card, source, kSettingsOnCard});
        if (m_plan.source == Source::Default) {
            ::unlink(source.c_str());
            defaultFile.Reset();
        }
        if (!copied.Succeeded() || !CardTools::Complaints(copied).empty())
            return RestoreFailed("the settings file could not be written back: " + copied.Describe("mcopy"));

        // What the tools wrote sits in the device's cache until it is synced: a card whose late writes
        // fail would otherwise pass every check below, read from that cache, and lose the file once
        // the job lets go.
        if (!m_hold.SyncAndDropCache())
            return RestoreFailed("the settings file written back did not reach the card: " +
                                 std::string(std::strerror(m_hold.LastError())));
        // Read it back: "complete" means the recorder will find its settings.
        const CardSettings back = held.ReadSettingsFromVolume(m_device);
        if (back.state != CardSettings::State::Read || back.bytes != m_settings)
            return RestoreFailed("the settings file read back from the card differs from the one written" +
                                 (back.problem.empty() ? std::string() : ": " + back.problem));
        std::string problem;
        const bool clean = held.VolumeIsClean(m_device, problem);
        if (!StillTheVolumeWritten())
            return AnotherCardInTheReader();
        m_outcome.settingsRestored = true;
        if (!clean) {
            m_outcome.code = FormatJob::kVolumeUnclean;
            m_outcome.keptCopy = m_plan.source != Source::Default ? m_copy.copyPath : std::string();
            m_outcome.detail = Sentences(m_device +
                                             " was formatted and its settings file is back on it, but the "
                                             "check of the new volume found faults (" +
                                             problem + "): check the card, or format it again",
                                         m_plan.source != Source::Default
                                             ? "Its settings file stays kept at " + m_copy.copyPath + "."
                                             : std::string());
            m_outcome.detail = Sentences(m_outcome.detail, NameNote());
            m_outcome.detail = Sentences(m_outcome.detail, Remount());
            return false;
        }
        Report(kProgressRestored);
        return true;
    }

    // Whether the card the job holds still holds the volume this job wrote: the descriptor still
    // reaches the file or device it was opened on, and the first sector, read from the medium, is the
    // one written (but for the dirty flags a driver sets).
    bool StillTheVolumeWritten() {
        CFat32Format::Sector first{};
        return m_writtenSectorRead && m_hold.StillWhatWasOpened() &&
               m_hold.ReadFromMedium(0, first.data(), first.size()) &&
               SameFirstSector(first, m_writtenSector, CardIdentity::Volume::Fat);
    }

    // The held card holds another volume now (swapped in the reader, or its medium changed in place):
    // it is not mounted, and the outcome says what the tools wrote before that was found.
    bool AnotherCardInTheReader() {
        m_unmounted = false;
        const std::string what = "another card is in the reader now, or the card was changed (" + m_device +
                                 " no longer holds the volume this format wrote)";
        if (m_toolsWrote.empty())
            return NotRestored(what + ": nothing more was written to it");
        return NotRestored(what + ": " + m_toolsWrote + " had been written to " + m_device +
                           " before that was found, and may be on the card in it");
    }

    // Whether the card's name still leads to the node the job holds; looked at, never opened.
    bool NameLeadsToTheHold() const {
        struct stat named {};
        struct stat held {};
        return ::stat(m_device.c_str(), &named) == 0 && m_hold.Stat(held) &&
               posix::FileIdentity::OfStat(named) == posix::FileIdentity::OfStat(held);
    }

    // An image file whose name another file took once the put-back had begun: the one formatted is no
    // longer at it.
    std::string NameNote() const {
        if (NameLeadsToTheHold())
            return {};
        return m_device + " names another file now than the one formatted, which got the settings file; " +
               "the file at that name was not written.";
    }

    // Let go: the copy is no longer needed, the card goes back into the tree.
    void LetGo() {
        std::string removeError;
        if (m_plan.source != Source::Default) {
            const KeptSettingsStore::Lock lock = m_store.TakeLock(removeError);
            if (lock.Held())
                m_store.Remove(m_copy, removeError);
        }
        m_outcome.code = 0;
        m_outcome.keptCopy.clear();
        const std::string nameNote = NameNote();
        if (m_plan.source != Source::Own && m_plan.source != Source::Default)
            m_outcome.restoredCopy = m_copy.copyPath;
        m_outcome.detail = Sentences(nameNote, Remount());
        if (m_plan.source == Source::Copy)
            m_outcome.detail = Sentences(m_outcome.detail, "The settings file kept when this card was formatted "
                                                           "before (" +
                                                               m_copy.copyPath + ") is back on the card.");
        if (m_plan.source == Source::CutShortCopy)
            m_outcome.detail = Sentences(
                m_outcome.detail, "The card held only the first " + std::to_string(m_own.bytes.size()) +
                                      " bytes of the settings file kept when it was formatted before (" +
                                      m_copy.copyPath + "); that file is back on the card whole.");
        if (m_plan.source == Source::UnfinishedCopy)
            m_outcome.detail = Sentences(
                m_outcome.detail,
                "The card's settings file was what was left of an unfinished write-back of the settings file "
                "kept when it was formatted before (" +
                    (m_own.state == CardSettings::State::Failed
                         ? m_own.problem
                         : std::string("bytes of it never reached the card")) +
                    "); the kept file (" + m_copy.copyPath + ") is back on the card whole.");
        if (m_plan.source == Source::Own && m_plan.adopted)
            m_outcome.detail =
                Sentences(m_outcome.detail, "The copy of its settings file kept by an earlier "
                                            "format (" +
                                                m_plan.adopted->copyPath +
                                                ") held the same bytes as the card's own and is gone.");
        if (!removeError.empty() && IsRegularFile(m_copy.copyPath))
            m_outcome.detail = Sentences(
                m_outcome.detail, m_copy.copyPath + " is no longer needed, but stays: " + removeError + ".");
        if (m_plan.source == Source::Default && m_mountPoint.empty() && !m_fatReadable)
            m_outcome.detail = Sentences(m_outcome.detail, "No settings file could be read from " + m_device +
                                                               ", which held no readable FAT file system (" +
                                                               m_unreadableWhy + "): it got the default settings file.");
        Report(kProgressDone);
    }

    // A copy to write from for the default settings file, held by the job (no other job takes it for a
    // leftover) until it goes, with held.
    std::string WriteDefaultFile(UniqueFd& held, std::string& error) const {
        std::string path;
        held = m_store.CreateTemporary("default", path, error);
        if (!held)
            return {};
        errno = 0;
        if (!posix::WriteAll(held.Get(), std::span<const unsigned char>(m_settings))) {
            // A write that made no progress leaves no errno: the medium is full.
            error = "Cannot write " + path + ": " + std::strerror(errno != 0 ? errno : ENOSPC);
            ::unlink(path.c_str());
            held.Reset();
            return {};
        }
        return path;
    }

    // A put-back step failed. Once a tool has written, the card is looked at first: a failure may come
    // from another card in the reader, and the message then says so.
    bool RestoreFailed(const std::string& why) {
        if (!m_toolsWrote.empty() && !StillTheVolumeWritten())
            return AnotherCardInTheReader();
        return NotRestored(why);
    }

    bool NotRestored(const std::string& why) {
        m_outcome.code = FormatJob::kRestoreFailed;
        m_outcome.keptCopy = m_plan.source != Source::Default ? m_copy.copyPath : std::string();
        m_outcome.detail = Sentences(m_device + " was formatted, but " + why, WaitingNote());
        m_outcome.detail = Sentences(m_outcome.detail, Remount());
        return false;
    }

    // After the card was written and its settings are not back: where they wait.
    std::string WaitingNote() const {
        if (m_plan.source != Source::Default)
            return "The card's settings file is kept at " + m_copy.copyPath +
                   " and goes back onto this card when it is formatted again.";
        // The card now carries a serial no record names: a later format finds no copy for it.
        return "It had no settings file of its own; formatting it again gives it the default one.";
    }

    // Before the card was written: a copy this job took over from an earlier one to put back stays.
    std::string AdoptedCopyThatStays() const {
        return m_plan.adopted && m_plan.source != Source::Own ? m_copy.copyPath : std::string();
    }
    std::string KeptNote() const {
        const std::string copy = AdoptedCopyThatStays();
        return copy.empty() ? std::string() : "The settings file kept for this card stays at " + copy + ".";
    }

    // The card whose settings were read left the reader before anything was written: what was kept of
    // it stays kept for it, and the outcome names it.
    void KeepForTheCardTakenOut() {
        if (m_plan.source == Source::Default)
            return;
        UndoKeep(CardAfterUndo::TakenOut);
        m_outcome.keptCopy = m_copy.copyPath;
        m_outcome.detail = Sentences(m_outcome.detail, "The settings file of the card that was read stays kept at " +
                                                           m_copy.copyPath + ".");
    }

    // Where the card that was read is when the keep is undone.
    enum class CardAfterUndo {
        InTheReader, // it still holds its own settings file as it was read
        TakenOut,    // it left the reader: the copies made of it are all that this job can vouch for
    };

    // Undoes the keep while nothing on the card has been written, taking the folder's lock. Without
    // it the records stay as this job left them: they still name the card.
    void UndoKeep(CardAfterUndo card) {
        if (m_plan.source == Source::Default)
            return;
        std::string ignored;
        const KeptSettingsStore::Lock lock = m_store.TakeLock(ignored);
        if (lock.Held())
            UndoKeepUnderLock(card);
    }

    // A copy taken over gets its record back as it was. A copy this job made, and the card's own file
    // kept beside it, go while the card is in the reader; once it has left, they stay kept for it,
    // the record naming no serial as being written. Copies the card's file superseded stay gone: the
    // card, or the copy taken over, holds their bytes.
    void UndoKeepUnderLock(CardAfterUndo card) {
        std::string ignored;
        if (m_plan.adopted) {
            m_store.Save(*m_plan.adopted, ignored);
        } else if (m_copyMade && card == CardAfterUndo::InTheReader) {
            m_store.Remove(m_copy);
            m_copyMade = false;
        } else if (m_copyMade) {
            m_copy.writingSerial.reset();
            m_store.Save(m_copy, ignored);
        }
        if (card == CardAfterUndo::TakenOut)
            return;
        if (m_cardFileMade)
            m_store.Remove(m_cardFile);
        m_cardFile = KeptCopy{};
        m_cardFileMade = false;
    }

    // Back into the tree where the backend can do it; otherwise a note that it stays out. The job
    // lets go of the card first: a mount needs it.
    std::string Remount() {
        m_hold.Close();
        if (!m_unmounted)
            return {};
        if (!m_mounter.CanMount())
            return m_device + " is not mounted now: mount it again in the file manager.";
        const CardMounter::Result result = m_mounter.Mount(m_device, m_outcome.mountPoint);
        return result.ok ? std::string() : result.detail;
    }

    // The card's own file kept beside the copy that goes back is named in every outcome, once it is
    // known to be there.
    void NameCardFile() {
        if (m_cardFile.copyPath.empty() || !IsRegularFile(m_cardFile.copyPath))
            return;
        m_outcome.cardFileCopy = m_cardFile.copyPath;
        m_outcome.detail = Sentences(m_outcome.detail,
                                     "The settings file found on the card differs from the one kept for it "
                                     "and may have been written by the recorder since: it is kept at " +
                                         m_cardFile.copyPath + ".");
    }

    // Every outcome names the copies that still wait (a few by name, the rest counted), and what in
    // the keep folder was passed over, so that none is forgotten there. A copy the outcome names as
    // its own is named only when it is there.
    void NameWaitingCopies() {
        if (!m_outcome.keptCopy.empty() && !IsRegularFile(m_outcome.keptCopy)) {
            m_outcome.detail =
                Sentences(m_outcome.detail, m_outcome.keptCopy + " is gone from the keep folder.");
            m_outcome.keptCopy.clear();
        }
        const KeptSettingsStore::Listing listing = m_store.List();
        std::vector<std::string> mine;
        std::vector<std::string> others;
        for (const KeptCopy& copy : listing.copies) {
            // A running job's copies are that job's to name; this card's copy that could not go is
            // named by LetGo, as this card's.
            if (copy.held || copy.copyPath == m_outcome.keptCopy || copy.copyPath == m_outcome.cardFileCopy ||
                (m_outcome.code == 0 && copy.copyPath == m_copy.copyPath))
                continue;
            (m_identified && copy.MayBeOf(m_card) ? mine : others).push_back(copy.Describe());
        }
        const auto named = [this](const std::vector<std::string>& copies) {
            std::string text;
            for (size_t i = 0; i < copies.size() && i < FormatJob::kNamedWaitingCopies; ++i)
                text += (i == 0 ? "" : "; ") + copies[i];
            if (copies.size() > FormatJob::kNamedWaitingCopies)
                text += "; and " + std::to_string(copies.size() - FormatJob::kNamedWaitingCopies) + " more in " +
                        m_store.Folder();
            return text + ".";
        };
        if (!mine.empty())
            m_outcome.detail = Sentences(m_outcome.detail, "Settings files kept earlier for this card (or a card "
                                                           "with its serial) stay: " +
                                                               named(mine));
        if (!others.empty())
            m_outcome.detail =
                Sentences(m_outcome.detail, (m_identified ? "Settings files kept for other cards stay until those "
                                                            "cards are formatted again: "
                                                          : "Settings files kept by earlier formats stay until "
                                                            "their cards are formatted again: ") +
                                                named(others));
        if (!listing.passedOver.empty()) {
            std::string text;
            for (const std::string& entry : listing.passedOver)
                text += (text.empty() ? "" : "; ") + entry;
            m_outcome.detail = Sentences(m_outcome.detail, "Passed over in the keep folder: " + text + ".");
        }
    }

    // "<why>. The card was not changed.", and the copy taken over that stays.
    std::string Unchanged(const std::string& why) const {
        return Sentences(Sentences(why, "The card was not changed."), KeptNote());
    }

    bool Refuse(int code, const std::string& why) { return End(code, Unchanged(why)); }

    bool End(int code, const std::string& detail) {
        m_outcome.code = code;
        m_outcome.detail = detail;
        m_outcome.keptCopy = AdoptedCopyThatStays();
        return false;
    }

    // Ends the job before the card is written: the keep undone, the card mounted again where it was.
    bool GiveUp(int code, const std::string& detail) {
        UndoKeep(CardAfterUndo::InTheReader);
        const std::string remountNote = Remount();
        return End(code, Sentences(detail, remountNote));
    }

    // The card could not be had for writing, or the writer refused it before its first write.
    bool NotFormatted(int code) {
        return GiveUp(code,
                      Sentences(m_device + " was not formatted: " + CFat32Format::ResultText(code),
                                m_plan.source == Source::Own ? "Its settings file is unchanged on the card."
                                : m_plan.adopted             ? KeptNote()
                                                             : "The card was not changed."));
    }

    bool Stopped() const { return m_stopRequested && m_stopRequested(); }
    void Report(int percent) const {
        if (m_progress)
            m_progress(percent);
    }
    // The test hook, after the steps that leave the card in a state of its own.
    void AfterStep(const std::string& name) const {
        if (m_options.afterStep)
            m_options.afterStep(name);
    }

    CardMounter& m_mounter;
    const FormatJob::Options& m_options;
    const FormatJob::Progress& m_progress;
    const FormatJob::StopRequested& m_stopRequested;
    const std::string& m_device;
    const KeptSettingsStore m_store;
    const CardTools m_tools;
    FormatJob::Outcome m_outcome;

    std::string m_label;          // the label as the volume holds it
    std::string m_mountPoint;     // where the card was mounted when the job began
    // The job's lock file in the keep folder: the card, the serial and the copies it holds, from the
    // job's start to its end.
    KeptSettingsStore::JobLockFile m_job;
    CardIdentity m_card;          // the card as it was found
    CFat32Format::Sector m_firstSector{}; // its first sector then
    bool m_firstSectorRead = false;
    CFat32Format::Sector m_writtenSector{}; // the first sector of the volume this job wrote
    bool m_writtenSectorRead = false;        // false: no card is known to hold it, and none is written
    bool m_identified = false;    // m_card is known
    bool m_fatReadable = false;   // unmounted, and mtools reads its volume
    std::string m_unreadableWhy;  // unmounted, and mtools cannot read it: why
    CardSettings m_own;           // its own settings file: read, none, or not read (and why)
    posix::VolumeRewrite m_cutRewrite; // unmounted: the rewrite of it cut short that m_own undoes

    SettingsPlan m_plan;                   // which settings go back, and what the keep folder keeps
    std::vector<unsigned char> m_settings; // what goes back
    // What of the plan was carried out, for the undo.
    KeptCopy m_copy;             // the copy that holds m_settings (not for Source::Default)
    bool m_copyMade = false;     // m_copy was kept by this job (not taken over)
    KeptCopy m_cardFile;         // the card's own file, kept beside m_copy, which goes back over it
    bool m_cardFileMade = false; // m_cardFile was kept by this job
    uint32_t m_volumeId = 0;
    RawVolume m_hold;              // the card, held from the unmount on
    std::string m_toolsWrote;      // what the put-back's tools have been asked to write so far
    bool m_unmounted = false;
};

} // namespace

FormatJob::Outcome FormatJob::Run(const Options& options, const Progress& progress,
                                  const StopRequested& stopRequested) {
    return FormatSteps(m_mounter, options, progress, stopRequested).Run();
}
