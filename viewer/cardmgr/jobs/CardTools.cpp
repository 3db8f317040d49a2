/*
 * Runs mtools and fsck.fat against a card's device or image, and reads the card's setup/setup.ini
 * either through mtools or from the folder where the card is mounted. Every tool runs through one
 * ToolProcess whose folders, environment and timeout the constructor fixes; Through copies that
 * setup and passes a held descriptor along. On the volume, mdir gives the file's size first and
 * mcopy must then return exactly that many bytes. On a mount, each name is found regardless of
 * ASCII case, and a rewrite in place must be settled before the file counts.
 */
#include "CardTools.h"

#include "FormatJob.h"
#include "platform/paths/PathParts.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/RegularFile.h"
#include "platform/posix/RewriteJournal.h"
#include "platform/posix/UniqueFd.h"
#include "viewer/cardmgr/CardIdentity.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSettingsFolder = "setup";
constexpr const char* kSettingsFile = "setup.ini";
// Used in messages and as the name the rewrite journal is looked up by; the card's own spelling
// may differ in case.
constexpr const char* kSettingsShown = "setup/setup.ini"; // for messages

// Whether two names are the same to FAT and the recorder: ASCII letters in either case; any other
// byte only as itself.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    // Only A to Z are folded: "Setup.INI" matches "setup.ini", while the bytes of a UTF-8 name
    // must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Strips spaces and carriage returns only, not tabs; a line of blanks gives an empty string.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \r") - first + 1);
}

// One line of mdir's listing: "SETUP~1  INI      2185 2026-12-13  13:12  Setup.ini", the short name
// padded to 8 and 3 characters, the size (or <DIR>), the date and time, then the long name when the
// entry has one.
struct ListedEntry {
    std::string name; // the long name, else the short one as "NAME.EXT"
    std::string size;
};

// Reads by column: columns 0 to 7 are the short name and 9 to 11 its extension; from column 12
// come three blank-separated fields, and the rest is the long name. For the example line, size is
// "2185" and name "Setup.ini"; without a long name it would be "SETUP~1.INI".
ListedEntry ParseListedEntry(const std::string& line) {
    ListedEntry entry;
    const std::string base = Trimmed(line.substr(0, 8));
    const std::string extension = line.size() > 9 ? Trimmed(line.substr(9, 3)) : std::string();
    size_t at = std::min<size_t>(line.size(), 12);
    std::string fields[3]; // size, date, time
    for (std::string& field : fields) {
        // Clamping npos to the line's length makes a short line give empty fields instead of
        // throwing from substr.
        at = std::min(line.find_first_not_of(' ', at), line.size());
        const size_t end = std::min(line.find(' ', at), line.size());
        field = line.substr(at, end - at);
        at = end;
    }
    entry.size = fields[0];
    const std::string longName = Trimmed(line.substr(at));
    entry.name = !longName.empty() ? longName : extension.empty() ? base : base + "." + extension;
    return entry;
}

// The size of setup/setup.ini in mdir's listing of it.
CardSettings::State SizeFromListing(const ToolProcess::Result& listing, uint64_t& sizeBytes,
                                    std::string& problem) {
    // Stopped when cancelled; None when mdir exits 1 saying "not found", taken as no such file;
    // Failed for any other failure or leftover error text.
    if (listing.cancelled)
        return CardSettings::State::Stopped;
    if (listing.started && listing.exitedNormally && !listing.timedOut && listing.exitCode == 1 &&
        listing.errorOutput.find("not found") != std::string::npos)
        return CardSettings::State::None;
    if (!listing.Succeeded() || !CardTools::Complaints(listing).empty()) {
        problem = listing.Describe("mdir");
        return CardSettings::State::Failed;
    }
    std::vector<ListedEntry> entries;
    size_t start = 0;
    bool inListing = false;
    while (start < listing.output.size()) {
        size_t end = listing.output.find('\n', start);
        if (end == std::string::npos)
            end = listing.output.size();
        const std::string line = listing.output.substr(start, end - start);
        start = end + 1;
        // Entries are taken only after the "Directory for " header, and lines beginning with a
        // blank are not entries.
        if (line.rfind("Directory for ", 0) == 0) {
            inListing = true;
            continue;
        }
        if (inListing && !line.empty() && line[0] != ' ')
            entries.push_back(ParseListedEntry(line));
    }
    const std::string notListed = "mdir does not list " + std::string(kSettingsShown) + " as a file";
    // Exactly one entry, named setup.ini in any case, is accepted; a folder of that name lists
    // "<DIR>" as its size and fails the digit check below.
    if (entries.size() != 1 || !SameNameIgnoringCase(entries[0].name, kSettingsFile)) {
        problem = notListed;
        return CardSettings::State::Failed;
    }
    const std::string& size = entries[0].size;
    // At most 12 digits keeps stoull far inside its range, so it cannot throw here.
    if (size.empty() || size.size() > 12 || size.find_first_not_of("0123456789") != std::string::npos) {
        problem = notListed;
        return CardSettings::State::Failed;
    }
    sizeBytes = std::stoull(size);
    return CardSettings::State::Read;
}

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

// The one entry of the folder open as folderFd whose name is `wanted` without regard to case (shown:
// the folder, for messages): true with its name in found. False with settings' state None when there
// is none, else Failed with the problem: two such entries cannot both be the recorder's.
bool FindIgnoringCase(int folderFd, const std::string& wanted, const std::string& shown, std::string& found,
                      CardSettings& settings) {
    // Failed up front, so every false return is a failure unless the no-match case below sets
    // None.
    settings.state = CardSettings::State::Failed;
    std::vector<std::string> names;
    if (!posix::ListFolder(folderFd, names)) {
        settings.problem = "Cannot read the folder " + shown + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> matches;
    for (const std::string& name : names) {
        if (SameNameIgnoringCase(name, wanted))
            matches.push_back(name);
    }
    if (matches.size() > 1) {
        // Sorting makes the message name the same two entries whatever order the folder listing
        // gave.
        std::sort(matches.begin(), matches.end());
        settings.problem = JoinPath(shown, matches[0]) + " and " + JoinPath(shown, matches[1]) +
                           " differ only in case, and the recorder takes them for one: rename or remove the "
                           "one that is not its own";
        return false;
    }
    if (matches.empty()) {
        settings.state = CardSettings::State::None;
        return false;
    }
    found = matches[0];
    return true;
}

// Why a settings file whose rewrite in place is not settled is not the card's settings (a half
// written file, perhaps); empty when it is settled.
std::string UnsettledRewrite(posix::Settled settled, const std::string& shown) {
    // Only Whole counts as settled; the other two cases name why the file cannot stand for the
    // card's settings.
    switch (settled) {
    case posix::Settled::Whole:
        break;
    case posix::Settled::Running:
        return shown + " is being rewritten in place right now";
    case posix::Settled::NotUndone:
        return shown + ": a rewrite of it was cut short and could not be undone";
    }
    return {};
}

} // namespace

CardTools::CardTools(std::vector<std::string> toolFolders, int timeoutMs) : m_timeoutMs(timeoutMs) {
    m_tools.SetToolFolders(std::move(toolFolders));
    // mtools: no configuration of the user's may change what it does, and no geometry check of its own.
    m_tools.SetEnvironment({{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLSRC", "/dev/null"}});
}

CardTools CardTools::Through(int heldFd) const {
    // A copy: this object keeps running tools without the descriptor, while the copy passes heldFd
    // to each child and marks itself held.
    CardTools held = *this;
    held.m_tools.PassDescriptor(heldFd);
    held.m_held = true;
    return held;
}

ToolProcess::Result CardTools::Run(const std::string& program, const std::vector<std::string>& args,
                                   const ToolProcess::StopRequested& stop) const {
    // No line callback: the whole output comes back in the result, within this object's timeout.
    return m_tools.Run(program, args, {}, stop, m_timeoutMs);
}

ToolProcess::Result CardTools::ReadVolumeInfo(const std::string& device,
                                              const ToolProcess::StopRequested& stop) const {
    return Run("minfo", {"-i", CardArgument(device), "::"}, stop);
}

std::string CardTools::Complaints(const ToolProcess::Result& run) {
    // Drops each "Could not get geometry of device (...)" up to its closing parenthesis, or to the
    // end when none follows; what remains, with leading blanks cut, is a real complaint. Stderr
    // holding only that notice and a newline gives an empty string.
    static const std::string kNoGeometry = "Could not get geometry of device (";
    std::string text = run.errorOutput;
    for (size_t at; (at = text.find(kNoGeometry)) != std::string::npos;) {
        const size_t end = text.find(')', at);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    const size_t first = text.find_first_not_of(" \r\n");
    return first == std::string::npos ? std::string() : text.substr(first);
}

CardSettings CardTools::ReadSettingsFromVolume(const std::string& device,
                                               const ToolProcess::StopRequested& stop) const {
    CardSettings settings;
    const std::string shown = std::string(kSettingsShown) + " on " + device;
    uint64_t sizeBytes = 0;
    // -a: a hidden or system settings file is the recorder's all the same.
    settings.state = SizeFromListing(Run("mdir", {"-a", "-i", CardArgument(device), kSettingsOnCard}, stop),
                                     sizeBytes, settings.problem);
    if (settings.state != CardSettings::State::Read)
        return settings;
    // A file over the cap is refused before any of it is copied.
    if (sizeBytes > FormatJob::kMaxSettingsBytes) {
        settings.state = CardSettings::State::Failed;
        settings.problem = shown + " is larger than " + std::to_string(FormatJob::kMaxSettingsBytes) +
                           " bytes: it is no recorder settings file";
        return settings;
    }
    const ToolProcess::Result copy =
        Run("mcopy", {"-n", "-i", CardArgument(device), kSettingsOnCard, "-"}, stop);
    if (copy.cancelled) {
        settings.state = CardSettings::State::Stopped;
        return settings;
    }
    if (!copy.Succeeded() || !Complaints(copy).empty()) {
        settings.state = CardSettings::State::Failed;
        settings.problem = copy.Describe("mcopy");
        return settings;
    }
    // A short or long read is a failure: mdir giving 2185 and mcopy returning 2000 bytes leaves
    // state Failed with both numbers in the message.
    if (copy.output.size() != sizeBytes) {
        settings.state = CardSettings::State::Failed;
        settings.problem = shown + ": read " + std::to_string(copy.output.size()) + " bytes of the " +
                           std::to_string(sizeBytes) + " its directory entry gives";
        return settings;
    }
    settings.state = CardSettings::State::Read;
    settings.bytes.assign(copy.output.begin(), copy.output.end());
    return settings;
}

// Only a Read file is looked up in the rewrite journal, by its shown path and the serial's text
// (empty without a serial). An unsettled rewrite turns the result into Failed and drops the bytes.
// A settled rewrite that recorded old bytes puts them in place of what was read, and the rewrite
// is returned either way.
posix::VolumeRewrite CardTools::UndoCutRewrite(CardSettings& settings, const std::string& device,
                                               std::optional<uint32_t> serial) {
    if (settings.state != CardSettings::State::Read)
        return {};
    const std::string_view bytes(reinterpret_cast<const char*>(settings.bytes.data()), settings.bytes.size());
    posix::VolumeRewrite rewrite = posix::FindRewriteOnVolume(
        kSettingsShown, serial ? CardIdentity::SerialText(*serial) : std::string(), bytes);
    if (std::string why = UnsettledRewrite(rewrite.settled, std::string(kSettingsShown) + " on " + device);
        !why.empty()) {
        settings.state = CardSettings::State::Failed;
        settings.problem = std::move(why);
        settings.bytes.clear();
    } else if (rewrite.oldBytes) {
        settings.bytes.assign(rewrite.oldBytes->begin(), rewrite.oldBytes->end());
    }
    return rewrite;
}

CardSettings CardTools::ReadSettingsFromMount(const std::string& mountPoint) {
    CardSettings settings;
    // Failed until a step proves otherwise; each early return below carries its problem.
    settings.state = CardSettings::State::Failed;
    UniqueFd root(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!root) {
        settings.problem = "Cannot open the folder " + mountPoint + ": " + std::strerror(errno);
        return settings;
    }
    std::string folderName;
    if (!FindIgnoringCase(root.Get(), kSettingsFolder, mountPoint, folderName, settings))
        return settings;
    const std::string folderShown = JoinPath(mountPoint, folderName);
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a link is reported below rather than
    // followed.
    if (::fstatat(root.Get(), folderName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        settings.problem = folderShown + ": " + std::strerror(errno);
        return settings;
    }
    if (S_ISLNK(st.st_mode)) {
        settings.problem = folderShown + " is a link, which is not followed";
        return settings;
    }
    if (!S_ISDIR(st.st_mode)) { // a file in the folder's place: the card holds no settings folder
        settings.state = CardSettings::State::None;
        return settings;
    }
    // O_NOFOLLOW makes the open fail should the name have become a link since the fstatat.
    UniqueFd folder(::openat(root.Get(), folderName.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!folder) {
        settings.problem = "Cannot open the folder " + folderShown + ": " + std::strerror(errno);
        return settings;
    }
    std::string fileName;
    if (!FindIgnoringCase(folder.Get(), kSettingsFile, folderShown, fileName, settings))
        return settings;
    const std::string shown = JoinPath(folderShown, fileName);
    // A rewrite in place of the file that runs now, or that was cut short and could not be undone, may
    // have left it half written: such a file is not what the card's settings are.
    settings.problem = UnsettledRewrite(posix::SettleRewriteAt(folder.Get(), fileName), shown);
    // An unsettled rewrite returns with the state still Failed and that reason as the problem.
    if (!settings.problem.empty())
        return settings;
    // The size asked of the file system, not the cache: a FUSE server gives each spelling of the name an
    // inode of its own, whose size the kernel keeps for a while after a write by another spelling.
    struct statx fresh {};
    ::statx(folder.Get(), fileName.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh);
    std::string error;
    // The read is capped at kMaxSettingsBytes; Missing means the file went between the listing and
    // the read, and counts as no settings file.
    switch (posix::ReadRegularFileAt(folder.Get(), fileName, FormatJob::kMaxSettingsBytes, settings.bytes,
                                     error, shown)) {
    case posix::RegularFileRead::Read:
        settings.state = CardSettings::State::Read;
        break;
    case posix::RegularFileRead::Missing:
        settings.state = CardSettings::State::None;
        break;
    case posix::RegularFileRead::TooLarge:
        settings.problem = error + ": it is no recorder settings file";
        break;
    case posix::RegularFileRead::NotRegular:
    case posix::RegularFileRead::Failed:
        settings.problem = error;
        break;
    }
    return settings;
}

bool CardTools::VolumeIsClean(const std::string& device, std::string& problem) const {
    // Uses the class-wide check timeout rather than this object's, and no stop callback.
    const ToolProcess::Result check =
        m_tools.Run("fsck.fat", {"-n", CardArgument(device)}, {}, {}, kCheckTimeoutMs);
    if (check.Succeeded())
        return true;
    // Any failure other than a normal exit with 1, which means findings, is reported as the tool's
    // own failure.
    if (!check.started || !check.exitedNormally || check.timedOut || check.exitCode != 1) {
        problem = check.Describe("fsck.fat");
        return false;
    }
    std::string findings;
    size_t start = 0;
    const std::string text = check.output + check.errorOutput;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Exit 1 is read line by line: label complaints, lines starting with "fsck.fat ", "Leaving
        // filesystem unchanged." and lines starting with the device argument are dropped, and the
        // volume is clean when nothing else is left.
        const bool labelComplaint =
            (line.find("abel '") != std::string::npos && line.find("is not valid") != std::string::npos) ||
            line.rfind("  Auto-removing label", 0) == 0;
        if (line.empty() || labelComplaint || line.rfind("fsck.fat ", 0) == 0 ||
            line == "Leaving filesystem unchanged." || line.rfind(CardArgument(device) + ": ", 0) == 0)
            continue;
        // The remaining lines are joined with single spaces into one problem after "fsck.fat -n:
        // ".
        findings += (findings.empty() ? "" : " ") + line;
    }
    if (findings.empty())
        return true;
    problem = "fsck.fat -n: " + findings;
    return false;
}

// Resolves the device through realpath so that a link to it still matches the name in each
// process's fd table; this process is skipped, and a process that opens the device several times
// is listed once.
std::vector<std::string> CardTools::HoldersOf(const std::string& device) {
    std::vector<std::string> holders;
    std::string target = device;
    if (char* real = ::realpath(device.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    const std::string self = std::to_string(::getpid());
    Dir proc(::opendir("/proc"), &::closedir);
    // Without /proc the list is empty, not a failure.
    if (!proc)
        return holders;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        const std::string fdFolder = "/proc/" + pid + "/fd";
        Dir fds(::opendir(fdFolder.c_str()), &::closedir);
        // A process whose fd folder cannot be opened, such as another user's, is passed over.
        if (!fds)
            continue;
        while (const dirent* fd = ::readdir(fds.get())) {
            char link[4096];
            // readlink reads the kernel's name of the open file: it never opens it or asks its file system.
            const ssize_t n = ::readlink(JoinPath(fdFolder, fd->d_name).c_str(), link, sizeof link - 1);
            // A failed readlink or a different target skips the entry.
            if (n <= 0 || std::string(link, static_cast<size_t>(n)) != target)
                continue;
            std::string name = posix::ReadFileUpTo("/proc/" + pid + "/comm", 64);
            while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
                name.pop_back();
            // An empty comm name is shown as "a process".
            holders.push_back((name.empty() ? std::string("a process") : name) + " (pid " + pid + ")");
            break;
        }
    }
    return holders;
}
