#include "FormatJob.h"

#include "ToolProcess.h"
#include "platform/paths/PathParts.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/UniqueFd.h"
#include "viewer/cardmgr/CFat32Format.h"
#include "viewer/cardmgr/CardIdentity.h"
#include "viewer/cardmgr/CardMounter.h"
#include "viewer/cardmgr/KeptSettingsStore.h"
#include "viewer/res/TextResource.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSettingsOnCard = "::/setup/setup.ini";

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

enum class ReadState { Missing, Read, Failed, TooLarge };

// Reads a whole file of at most limit bytes without following a symbolic link at its end. Messages
// name the file as `name` (the card's file when path is a private copy of it).
ReadState ReadWholeFile(const std::string& path, size_t limit, std::vector<unsigned char>& out,
                        std::string& error, const std::string& name = {}) {
    out.clear();
    const std::string& shown = name.empty() ? path : name;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadState::Missing;
        error = shown + ": " + std::strerror(errno);
        return ReadState::Failed;
    }
    unsigned char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = shown + ": " + std::strerror(errno);
            return ReadState::Failed;
        }
        if (n == 0)
            return ReadState::Read;
        if (out.size() + static_cast<size_t>(n) > limit) {
            error = shown + " is larger than " + std::to_string(limit) +
                    " bytes: it is no recorder settings file";
            return ReadState::TooLarge;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
}

// A new private file in folder holding bytes, made durable; its path, or empty (error set).
std::string WriteTempFile(const std::string& folder, const std::string& stem,
                          std::span<const unsigned char> bytes, std::string& error) {
    if (!CreateDirectories(folder)) {
        error = "Cannot create the folder " + folder + ": " + std::strerror(errno);
        return {};
    }
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += stem + "-XXXXXX.ini";
    UniqueFd fd(::mkostemps(path.data(), 4, O_CLOEXEC));
    if (!fd) {
        error = "Cannot create a file in " + folder + ": " + std::strerror(errno);
        return {};
    }
    if (!posix::WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0 || fd.Reset() != 0) {
        error = "Cannot write " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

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

// Whether two names denote the same device: the same device node, or the same text.
bool SameDevice(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
        if (S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode))
            return sa.st_rdev == sb.st_rdev;
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    return a == b;
}

ToolProcess MakeTools(const FormatJob::Options& options) {
    ToolProcess tools;
    tools.SetToolFolders(options.toolFolders);
    // mtools: no configuration of the user's may change what it does, and no geometry check of its own.
    tools.SetEnvironment({{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLSRC", "/dev/null"}});
    return tools;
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
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base =
        state != nullptr && state[0] == '/' ? std::string(state) : GetHomeFolder() + "/.local/state";
    return base + "/Talvorix";
}

FormatJob::Outcome FormatJob::Run(const Options& options, const Progress& progress,
                                  const StopRequested& stopRequested) {
    Outcome outcome = RunSteps(options, progress, stopRequested);
    // Copies kept for other cards stay until their own card is formatted again; the user hears of them
    // each time, so none is forgotten in the state folder.
    const KeptSettingsStore store(options.keepFolder.empty() ? DefaultKeepFolder() : options.keepFolder);
    std::string others;
    for (const KeptCopy& copy : store.List()) {
        if (copy.copyPath == outcome.keptCopy)
            continue;
        others += (others.empty() ? "" : "; ") + copy.Describe();
    }
    if (!others.empty())
        outcome.detail =
            Sentences(outcome.detail, "Settings files kept for other cards stay until those cards "
                                      "are formatted again: " +
                                          others + ".");
    return outcome;
}

FormatJob::Outcome FormatJob::RunSteps(const Options& options, const Progress& progress,
                                       const StopRequested& stopRequested) {
    Outcome outcome;
    const auto report = [&](int percent) {
        if (progress)
            progress(percent);
    };
    const auto stopped = [&] { return stopRequested && stopRequested(); };
    const auto refuse = [&](int code, const std::string& why) {
        outcome.code = code;
        outcome.detail = Sentences(why, "The card was not changed.");
        return outcome;
    };
    const std::string& device = options.device;
    const std::string keepFolder = options.keepFolder.empty() ? DefaultKeepFolder() : options.keepFolder;
    const KeptSettingsStore store(keepFolder);
    const ToolProcess tools = MakeTools(options);

    if (stopped())
        return outcome;

    // Gates that change nothing: the tools, and the user's access to the device.
    for (const char* tool : {"mmd", "mcopy", "minfo"}) {
        if (tools.FindTool(tool).empty())
            return refuse(kToolMissing, std::string(tool) + " was not found: install mtools");
    }
    // The label goes onto the card with the format itself, so it is checked before anything changes.
    std::string encodedLabel;
    std::string labelProblem;
    if (!EncodeVolumeLabel(TakeVolumeLabel(options.label), encodedLabel, labelProblem))
        return refuse(kBadLabel, labelProblem);
    if (const std::string problem = AccessProblem(device); !problem.empty())
        return refuse(CFat32Format::kCannotOpen, problem);

    // Where the card is now: a drive list made earlier may name a mount point the card has since left
    // (an earlier format or check unmounted it, or the user did). Its settings are read where they are;
    // a mount point that now holds another volume means the list no longer describes the card.
    const std::string mountPoint = m_mounter.MountPointOf(device);
    if (mountPoint.empty() && !options.mountPoint.empty()) {
        const std::string holder = m_mounter.SourceMountedAt(options.mountPoint);
        if (!holder.empty() && !SameDevice(holder, device))
            return refuse(kDriveChanged, options.mountPoint + " no longer holds " + device + " (it holds " +
                                             holder +
                                             " now): close the disk manager and open it again to see the "
                                             "cards as they are");
    }

    // What the writer would refuse (sector size, a size FAT32 cannot cover, a write-protected card) is
    // refused here, with the card still mounted.
    CardIdentity card;
    if (const int shape = CFat32Format::CheckVolume(device, card.sizeBytes); shape != CFat32Format::kOk)
        return refuse(shape, device + " cannot be formatted: " + CFat32Format::ResultText(shape));

    // Which card this is, and whether a format that did not finish kept its settings file.
    bool fatReadable = false;
    std::string unreadable;
    if (mountPoint.empty()) {
        const ToolProcess::Result volume = tools.Run("minfo", {"-i", device, "::"});
        fatReadable = volume.Succeeded();
        if (!fatReadable)
            unreadable = volume.Describe("minfo");
    }
    card.serial = CardIdentity::ReadVolumeSerial(device);
    card.readable = !mountPoint.empty() || fatReadable || card.serial.has_value();
    const std::optional<KeptCopy> pending = store.FindFor(card);
    if (pending)
        outcome.keptCopy = pending->copyPath; // it stays unless it goes back onto the card

    // Keep the settings file: the copy that belongs to the card, else the file on the mounted card,
    // else the file read straight from the unmounted volume. A volume nothing can read holds nothing
    // to lose: it gets the default file.
    std::vector<unsigned char> kept;
    std::string error;
    std::string noSettingsNote;
    if (pending) {
        const ReadState state = ReadWholeFile(pending->copyPath, kMaxSettingsBytes, kept, error);
        if (state != ReadState::Read)
            return refuse(kSettingsNotKept,
                          "The kept copy of the card's settings file cannot be read: " +
                              (state == ReadState::Missing ? pending->copyPath + " is gone" : error));
    } else if (!mountPoint.empty()) {
        const ReadState state =
            ReadWholeFile(mountPoint + "/setup/setup.ini", kMaxSettingsBytes, kept, error);
        if (state == ReadState::Failed || state == ReadState::TooLarge)
            return refuse(kSettingsNotKept, "The settings file could not be kept: " + error);
    } else if (fatReadable) {
        const std::string scratch = WriteTempFile(keepFolder, "read", {}, error);
        if (scratch.empty())
            return refuse(kSettingsNotKept, error);
        const ToolProcess::Result copy = tools.Run("mcopy", {"-n", "-i", device, kSettingsOnCard, scratch});
        ReadState state = ReadState::Missing;
        if (copy.Succeeded())
            state = ReadWholeFile(scratch, kMaxSettingsBytes, kept, error,
                                  std::string(kSettingsOnCard + 3) + " on " + device);
        ::unlink(scratch.c_str());
        const bool notThere =
            copy.started && copy.exitedNormally && copy.errorOutput.find("not found") != std::string::npos;
        if ((!copy.Succeeded() && !notThere) || state == ReadState::Failed || state == ReadState::TooLarge)
            return refuse(kSettingsNotKept, "The settings file could not be read from " + device + ": " +
                                                (error.empty() ? copy.Describe("mcopy") : error));
    } else {
        noSettingsNote = "No settings file could be read from " + device +
                         ", which held no readable FAT file system (" + unreadable +
                         "): it got the default settings file.";
    }

    // The new volume's serial is one no kept copy names, so that it tells this card from every card a
    // copy is waiting for.
    uint32_t volumeId = options.volumeId ? *options.volumeId : CFat32Format::MakeVolumeId();
    while (store.SerialInUse(volumeId, pending ? pending->copyPath : std::string()))
        ++volumeId;

    // The copy and its record are on disk, saying that this card is about to be written, before the
    // card is touched: if the program or the machine stops during the format, the next format of this
    // card still finds them.
    KeptCopy copy;
    bool ownCopy = false;
    if (pending) {
        copy = *pending;
    } else if (!kept.empty()) {
        copy.device = device;
        copy.sizeBytes = card.sizeBytes;
        copy.oldSerial = card.serial;
        ownCopy = true;
    }
    const bool haveCopy = pending.has_value() || ownCopy;
    const KeptCopy before = copy;
    if (haveCopy) {
        copy.device = device;
        copy.stage = KeptCopy::Stage::Writing;
        if (std::find(copy.newSerials.begin(), copy.newSerials.end(), volumeId) == copy.newSerials.end())
            copy.newSerials.push_back(volumeId);
        const bool saved = ownCopy ? store.Create(kept, copy, error) : store.Save(copy, error);
        if (!saved)
            return refuse(kSettingsNotKept, "The settings file could not be kept: " + error);
    }
    // While nothing on the card has been written: a copy made by this run is not needed, and a copy
    // from an earlier run gets its record back as it was.
    const auto letGoOfCopy = [&] {
        std::string ignored;
        if (ownCopy)
            store.Remove(copy);
        else if (pending)
            store.Save(before, ignored);
    };
    const auto stillKeptNote = [&]() -> std::string {
        return pending ? "Its settings file is still kept at " + copy.copyPath + "." : std::string();
    };
    report(kProgressKept);

    // Take the card out of the file-system tree.
    bool unmounted = false;
    if (!mountPoint.empty()) {
        const CardMounter::Result result = m_mounter.Unmount(device, mountPoint);
        if (!result.ok) {
            letGoOfCopy();
            refuse(CFat32Format::kCannotLock, result.detail);
            outcome.detail = Sentences(outcome.detail, stillKeptNote());
            return outcome;
        }
        unmounted = true;
    }
    report(kProgressUnmounted);
    // Back into the tree where the backend can do it; otherwise the outcome says that it stays out.
    const auto remount = [&]() -> std::string {
        if (!unmounted)
            return {};
        if (!m_mounter.CanMount())
            return device + " is not mounted now: mount it again in the file manager.";
        const CardMounter::Result result = m_mounter.Mount(device, outcome.mountPoint);
        return result.ok ? std::string() : result.detail;
    };
    if (stopped()) {
        letGoOfCopy();
        const std::string remountNote = remount();
        outcome.code = kStopped;
        outcome.detail = Sentences(remountNote, stillKeptNote());
        return outcome;
    }

    // Format. A refusal before the first write leaves the card as it was; once writing has begun, the
    // copy stays until the settings are back, whatever happens.
    CFat32Format writer;
    const int written = writer.FormatFat32(device, volumeId, encodedLabel);
    if (!CFat32Format::ChangedVolume(written)) {
        letGoOfCopy();
        const std::string remountNote = remount();
        outcome.code = written;
        outcome.detail = Sentences(device + " was not formatted: " + CFat32Format::ResultText(written),
                                   pending                  ? stillKeptNote()
                                   : noSettingsNote.empty() ? "Its settings file is unchanged on the card."
                                                            : "The card was not changed.");
        outcome.detail = Sentences(outcome.detail, remountNote);
        return outcome;
    }
    if (haveCopy) {
        copy.stage =
            written == CFat32Format::kWriteStopped ? KeptCopy::Stage::Stopped : KeptCopy::Stage::Formatted;
        copy.formattedOnce = copy.formattedOnce || written != CFat32Format::kWriteStopped;
        std::string ignored; // the record already says the card was being written
        store.Save(copy, ignored);
    }
    if (written != CFat32Format::kOk) {
        outcome.code = written;
        outcome.keptCopy = haveCopy ? copy.copyPath : std::string();
        outcome.detail = written == CFat32Format::kWriteStopped
                             ? device + " was left part-formatted: " + CFat32Format::ResultText(written)
                             : device + " was formatted, but its settings file was not put back: " +
                                   CFat32Format::ResultText(written);
        outcome.detail = Sentences(
            outcome.detail,
            haveCopy ? "Its settings file is kept at " + copy.copyPath +
                           " and goes back onto this card when it is formatted again."
                     : "It had no settings file to keep; formatting it again gives it the default one.");
        if (unmounted)
            outcome.detail = Sentences(outcome.detail, device + " is not mounted now.");
        return outcome;
    }
    report(kProgressFormatted);

    // From here on the settings file exists only in memory and in the kept copy until it is back.
    const auto restoreFailed = [&](const std::string& why) {
        outcome.code = kRestoreFailed;
        outcome.keptCopy = haveCopy ? copy.copyPath : std::string();
        outcome.detail = device + " was formatted, but " + why +
                         (haveCopy ? ". The card's settings file is kept at " + copy.copyPath +
                                         " and goes back onto this card when it is formatted again."
                                   : std::string(". The card had no settings file of its own."));
        outcome.detail =
            Sentences(outcome.detail,
                      unmounted && !m_mounter.CanMount() ? device + " is not mounted now." : std::string());
        return outcome;
    };
    const auto ensureUnmounted = [&]() -> std::string {
        // A desktop may mount the fresh volume as soon as the writer lets go of it.
        const std::string mounted = m_mounter.MountPointOf(device);
        if (mounted.empty())
            return {};
        const CardMounter::Result result = m_mounter.Unmount(device, mounted);
        return result.ok ? std::string() : result.detail;
    };

    // The recorder's folders and the settings file, written into the unmounted volume.
    if (const std::string busy = ensureUnmounted(); !busy.empty())
        return restoreFailed("it was mounted again and could not be taken out: " + busy);
    const ToolProcess::Result folders = tools.Run("mmd", {"-i", device, "::/vorlanth", "::/setup"});
    if (!folders.Succeeded())
        return restoreFailed("the recorder's folders could not be created: " + folders.Describe("mmd"));
    report(kProgressFolders);

    std::vector<unsigned char> settings = kept;
    std::string source = haveCopy ? copy.copyPath : std::string();
    if (settings.empty()) {
        const auto defaults = LoadTextResource(kDefaultSettingsResource);
        settings.assign(defaults.begin(), defaults.end());
        source = WriteTempFile(keepFolder, "default", settings, error);
        if (source.empty())
            return restoreFailed("the default settings file could not be prepared: " + error);
    }
    const ToolProcess::Result copied = tools.Run("mcopy", {"-o", "-i", device, source, kSettingsOnCard});
    if (!haveCopy)
        ::unlink(source.c_str());
    if (!copied.Succeeded())
        return restoreFailed("the settings file could not be written back: " + copied.Describe("mcopy"));

    // Read it back: "complete" means the recorder will find its settings.
    const std::string readBack = WriteTempFile(keepFolder, "check", {}, error);
    if (readBack.empty())
        return restoreFailed("the settings file could not be read back: " + error);
    const ToolProcess::Result fetched = tools.Run("mcopy", {"-n", "-i", device, kSettingsOnCard, readBack});
    std::vector<unsigned char> onCard;
    const ReadState state =
        fetched.Succeeded() ? ReadWholeFile(readBack, kMaxSettingsBytes, onCard, error) : ReadState::Failed;
    ::unlink(readBack.c_str());
    if (state != ReadState::Read || onCard != settings)
        return restoreFailed("the settings file read back from the card differs from the one written" +
                             (fetched.Succeeded() ? std::string() : ": " + fetched.Describe("mcopy")));
    outcome.settingsRestored = true;
    outcome.keptCopy.clear();
    if (haveCopy) {
        store.Remove(copy);
        if (pending)
            outcome.restoredCopy = copy.copyPath;
    }
    report(kProgressRestored);

    outcome.code = 0;
    outcome.detail = remount();
    if (pending)
        outcome.detail =
            Sentences(outcome.detail, "The settings file kept when this card was formatted before (" +
                                          copy.copyPath + ") is back on the card.");
    outcome.detail = Sentences(outcome.detail, noSettingsNote);
    report(kProgressDone);
    return outcome;
}
