#include "FormatJob.h"

#include "CFat32Format.h"
#include "CardMounter.h"
#include "FileIo.h"
#include "PathParts.h"
#include "TextResource.h"
#include "ToolProcess.h"
#include "UniqueFd.h"

#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSettingsOnCard = "::/setup/setup.ini";

// Where each step leaves the progress bar.
constexpr int kProgressKept = 5;
constexpr int kProgressUnmounted = 10;
constexpr int kProgressFormatted = 70;
constexpr int kProgressLabelled = 80;
constexpr int kProgressFolders = 85;
constexpr int kProgressRestored = 95;
constexpr int kProgressDone = 100;

enum class ReadState { Missing, Read, Failed, TooLarge };

// Reads a whole file of at most limit bytes without following a symbolic link at its end.
ReadState ReadWholeFile(const std::string& path, size_t limit, std::vector<unsigned char>& out,
                        std::string& error) {
    out.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadState::Missing;
        error = path + ": " + std::strerror(errno);
        return ReadState::Failed;
    }
    unsigned char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            return ReadState::Failed;
        }
        if (n == 0)
            return ReadState::Read;
        if (out.size() + static_cast<size_t>(n) > limit) {
            error =
                path + " is larger than " + std::to_string(limit) + " bytes: it is no recorder settings file";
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

std::string FormatJob::DefaultKeepFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base =
        state != nullptr && state[0] == '/' ? std::string(state) : GetHomeFolder() + "/.local/state";
    return base + "/Talvorix";
}

FormatJob::Outcome FormatJob::Run(const Options& options, const Progress& progress,
                                  const StopRequested& stopRequested) {
    Outcome outcome;
    const auto report = [&](int percent) {
        if (progress)
            progress(percent);
    };
    const auto stopped = [&] { return stopRequested && stopRequested(); };
    const std::string& device = options.device;
    const std::string keepFolder = options.keepFolder.empty() ? DefaultKeepFolder() : options.keepFolder;
    const ToolProcess tools = MakeTools(options);

    if (stopped())
        return outcome;
    report(0);

    // Gates that change nothing: the tools, and the user's access to the device.
    for (const char* tool : {"fatlabel", "mmd", "mcopy"}) {
        if (tools.FindTool(tool).empty()) {
            outcome.code = kToolMissing;
            outcome.detail = std::string(tool) + " was not found: install " +
                             (std::string(tool) == "fatlabel" ? "dosfstools" : "mtools") +
                             ". The card was not changed.";
            return outcome;
        }
    }
    if (const std::string problem = AccessProblem(device); !problem.empty()) {
        outcome.code = CFat32Format::kCannotOpen;
        outcome.detail = problem + " The card was not changed.";
        return outcome;
    }

    // Keep the settings file: from the mounted card, or straight from an unmounted volume.
    std::vector<unsigned char> kept;
    std::string error;
    if (!options.mountPoint.empty()) {
        const ReadState state =
            ReadWholeFile(options.mountPoint + "/setup/setup.ini", kMaxSettingsBytes, kept, error);
        if (state == ReadState::Failed || state == ReadState::TooLarge) {
            outcome.code = kSettingsNotKept;
            outcome.detail = "The settings file could not be kept: " + error + ". The card was not changed.";
            return outcome;
        }
    } else {
        const std::string scratch = WriteTempFile(keepFolder, "read", {}, error);
        if (scratch.empty()) {
            outcome.code = kSettingsNotKept;
            outcome.detail = error + ". The card was not changed.";
            return outcome;
        }
        const ToolProcess::Result copy = tools.Run("mcopy", {"-n", "-i", device, kSettingsOnCard, scratch});
        ReadState state = ReadState::Missing;
        if (copy.Succeeded())
            state = ReadWholeFile(scratch, kMaxSettingsBytes, kept, error);
        ::unlink(scratch.c_str());
        const bool notThere =
            copy.started && copy.exitedNormally && copy.errorOutput.find("not found") != std::string::npos;
        if ((!copy.Succeeded() && !notThere) || state == ReadState::Failed || state == ReadState::TooLarge) {
            outcome.code = kSettingsNotKept;
            outcome.detail = "The settings file could not be read from " + device + ": " +
                             (error.empty() ? copy.Describe("mcopy") : error) + ". The card was not changed.";
            return outcome;
        }
    }
    std::string keptCopy;
    if (!kept.empty()) {
        keptCopy = WriteTempFile(keepFolder, "setup", kept, error);
        if (keptCopy.empty()) {
            outcome.code = kSettingsNotKept;
            outcome.detail = "The settings file could not be kept: " + error + ". The card was not changed.";
            return outcome;
        }
    }
    const auto dropKeptCopy = [&] {
        if (!keptCopy.empty())
            ::unlink(keptCopy.c_str());
    };
    report(kProgressKept);

    // Take the card out of the file-system tree.
    bool unmounted = false;
    if (!options.mountPoint.empty()) {
        const CardMounter::Result result = m_mounter.Unmount(device, options.mountPoint);
        if (!result.ok) {
            dropKeptCopy();
            outcome.code = CFat32Format::kCannotLock;
            outcome.detail = result.detail + " The card was not changed.";
            return outcome;
        }
        unmounted = true;
    }
    report(kProgressUnmounted);
    const auto remount = [&] {
        if (!unmounted || !m_mounter.CanMount())
            return std::string();
        const CardMounter::Result result = m_mounter.Mount(device, outcome.mountPoint);
        return result.ok ? std::string() : result.detail;
    };
    if (stopped()) {
        dropKeptCopy();
        remount();
        outcome.code = kStopped;
        return outcome;
    }

    // Format. A refusal leaves the card as it was.
    CFat32Format writer;
    const int written =
        options.volumeId ? writer.FormatFat32(device, *options.volumeId) : writer.FormatFat32(device);
    if (written != CFat32Format::kOk) {
        dropKeptCopy();
        const std::string remountError = remount();
        outcome.code = written;
        outcome.detail = device + " was not formatted: " + CFat32Format::ResultText(written) +
                         ". Its settings file is unchanged on the card." +
                         (remountError.empty() ? "" : " " + remountError);
        return outcome;
    }
    report(kProgressFormatted);

    // From here on the settings file exists only in memory and in the kept copy until it is back.
    const auto restoreFailed = [&](const std::string& why) {
        outcome.code = kRestoreFailed;
        outcome.keptCopy = keptCopy;
        outcome.detail = device + " was formatted, but " + why +
                         (keptCopy.empty() ? std::string(". The card had no settings file of its own.")
                                           : ". The card's settings file is kept at " + keptCopy + ".");
        return outcome;
    };
    const auto ensureUnmounted = [&]() -> std::string {
        // A desktop may mount the fresh volume as soon as the writer lets go of it.
        const std::string mounted = MountPointOfDevice(device);
        if (mounted.empty())
            return {};
        const CardMounter::Result result = m_mounter.Unmount(device, mounted);
        return result.ok ? std::string() : result.detail;
    };

    std::string labelError;
    const std::string label = TakeVolumeLabel(options.label);
    if (const std::string busy = ensureUnmounted(); !busy.empty())
        return restoreFailed("it was mounted again and could not be taken out: " + busy);
    if (!label.empty()) {
        const ToolProcess::Result labelled = tools.Run("fatlabel", {"--", device, label});
        if (!labelled.Succeeded())
            labelError = labelled.Describe("fatlabel");
    }
    report(kProgressLabelled);

    // The recorder's folders and the settings file, written into the unmounted volume.
    if (const std::string busy = ensureUnmounted(); !busy.empty())
        return restoreFailed("it was mounted again and could not be taken out: " + busy);
    const ToolProcess::Result folders = tools.Run("mmd", {"-i", device, "::/vorlanth", "::/setup"});
    if (!folders.Succeeded())
        return restoreFailed("the recorder's folders could not be created: " + folders.Describe("mmd"));
    report(kProgressFolders);

    std::vector<unsigned char> settings = kept;
    std::string source = keptCopy;
    if (settings.empty()) {
        const auto defaults = LoadTextResource(kDefaultSettingsResource);
        settings.assign(defaults.begin(), defaults.end());
        source = WriteTempFile(keepFolder, "default", settings, error);
        if (source.empty())
            return restoreFailed("the default settings file could not be prepared: " + error);
    }
    const ToolProcess::Result copied = tools.Run("mcopy", {"-o", "-i", device, source, kSettingsOnCard});
    if (source != keptCopy)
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
    dropKeptCopy();
    report(kProgressRestored);

    const std::string remountError = remount();
    if (!labelError.empty()) {
        outcome.code = kLabelFailed;
        outcome.detail = device +
                         " was formatted and its settings file written back, but the label could not be "
                         "set: " +
                         labelError;
    } else {
        outcome.code = 0;
        outcome.detail = remountError;
    }
    if (!remountError.empty() && outcome.code != 0)
        outcome.detail += " " + remountError;
    report(kProgressDone);
    return outcome;
}
