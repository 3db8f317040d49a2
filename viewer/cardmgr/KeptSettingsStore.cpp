/*
 * Keeps copies of cards' settings files in one folder. Each "setup-...ini" copy sits beside a
 * ".card" record that names the card by size and serials and the stage its format reached. A
 * running job announces itself with a "job-" file holding its card key, a reserved serial and the
 * copies it uses. List and ReserveCard read these files, so no two jobs take one card and a new
 * serial avoids every serial already named. Copies and records are written to held "tmp-" files,
 * synced and renamed into place, record first. RemoveLeftovers clears what no live job holds.
 */
#include "KeptSettingsStore.h"

#include "platform/paths/PathParts.h"
#include "platform/paths/ViewerFiles.h"
#include "platform/posix/FileIdentity.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/HeldFile.h"
#include "platform/posix/RegularFile.h"
#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kCopyPrefix = "setup-";
constexpr const char* kCopySuffix = ".ini";
constexpr const char* kRecordSuffix = ".card";
// A running job's lock file: "job-XXXXXX", held (flock) by the job from its start to its end.
constexpr const char* kJobPrefix = "job-";
// Its lines: "card <key>", "serial <hex>", "copy <name>".
constexpr const char* kCardLine = "card ";
constexpr const char* kSerialLine = "serial ";
constexpr const char* kCopyLine = "copy ";
// Every temporary file ("tmp-...", held while it exists, see CreateTemporary); also the reservations
// of earlier versions ("tmp-<pid>-card-..."), which no one holds.
constexpr const char* kTempPrefix = "tmp-";
// Temporary files of earlier versions, made and renamed only under the folder's lock: a copy before
// its record (".part"), a record being replaced (".card.new"), and these prefixes with ".ini".
constexpr const char* kOldTempSuffixes[] = {".part", ".card.new"};
constexpr const char* kOldTempPrefixes[] = {"read-", "check-", "default-"};
constexpr auto kLockDeadline = std::chrono::seconds(30);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

// Gives each stage's text in a record. ParseRecord maps the text back by comparing it with these
// same names, so renaming one makes records already written unreadable.
const char* StageName(KeptCopy::Stage stage) {
    switch (stage) {
    case KeptCopy::Stage::Kept:
        return "kept";
    case KeptCopy::Stage::Writing:
        return "writing";
    case KeptCopy::Stage::Stopped:
        return "stopped";
    case KeptCopy::Stage::Formatted:
        return "formatted";
    }
    return "writing";
}

// At most eight hex digits, so the value always fits in 32 bits; an empty text fails.
bool ParseHex32(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

// Twenty digits can still exceed 2^64-1, so errno from strtoull is checked as well as the length.
bool ParseUnsigned(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0)
        return false;
    value = parsed;
    return true;
}

std::string Hex32(uint32_t value) {
    char text[12];
    // Eight upper-case digits: 0x1A2B becomes "00001A2B". ParseHex32 accepts either case when
    // reading back.
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The reason of a failed call from the errno it left: a write that made no progress leaves none.
std::string Reason(int error) {
    return error != 0 ? std::strerror(error) : "no more bytes could be written";
}

// What a running job's lock file names; false for a file no process holds (or one that cannot be
// read). Read under the folder's lock, under which jobs write them.
struct RunningJob {
    std::string cardKey;
    std::vector<uint32_t> serials;
    std::vector<std::string> copies;
};
bool ReadRunningJob(int folderFd, const std::string& name, RunningJob& job) {
    // The prefix test comes first, so other files are never opened; a job file no process holds
    // counts as no job.
    if (!name.starts_with(kJobPrefix) || posix::LeftBehind(folderFd, name))
        return false;
    std::string text;
    std::string ignored;
    if (posix::ReadRegularFileAt(folderFd, name, KeptSettingsStore::kMaxRecordBytes, text, ignored, name) !=
        posix::RegularFileRead::Read)
        return false;
    std::istringstream lines(text);
    // Unknown lines and serials that fail to parse are skipped. A repeated card line keeps its
    // last value.
    for (std::string line; std::getline(lines, line);) {
        uint32_t serial = 0;
        if (line.starts_with(kCardLine))
            job.cardKey = line.substr(std::strlen(kCardLine));
        else if (line.starts_with(kSerialLine) && ParseHex32(line.substr(std::strlen(kSerialLine)), serial))
            job.serials.push_back(serial);
        else if (line.starts_with(kCopyLine))
            job.copies.push_back(line.substr(std::strlen(kCopyLine)));
    }
    return true;
}

} // namespace

std::string KeptCopy::RecordPath() const {
    // A trailing ".ini" becomes ".card", so setup-ab12.ini gives setup-ab12.card; a path without
    // ".ini" just has ".card" appended.
    if (copyPath.ends_with(kCopySuffix))
        return copyPath.substr(0, copyPath.size() - std::strlen(kCopySuffix)) + kRecordSuffix;
    return copyPath + kRecordSuffix;
}

bool KeptCopy::NamesSerial(uint32_t serial) const {
    return writingSerial == serial ||
           std::find(newSerials.begin(), newSerials.end(), serial) != newSerials.end();
}

bool KeptCopy::BelongsTo(const CardIdentity& card) const {
    // A copy belongs to a card only when it has a record, the size in bytes is equal, the card's
    // serial is known, and that serial is among the writing or new serials.
    return hasRecord && card.sizeBytes == sizeBytes && card.serial && NamesSerial(*card.serial);
}

// Also accepts the card's serial from before the format, but only while the stage is still Kept.
bool KeptCopy::MayBeOf(const CardIdentity& card) const {
    return BelongsTo(card) ||
           (hasRecord && stage == Stage::Kept && card.sizeBytes == sizeBytes && card.serial &&
            oldSerial == card.serial);
}

std::string KeptCopy::Describe() const {
    std::string text = copyPath;
    if (!hasRecord)
        return text + " (not tied to a card)";
    char size[32];
    std::snprintf(size, sizeof size, "%.1f GiB", static_cast<double>(sizeBytes) / (1024.0 * 1024.0 * 1024.0));
    text += std::string(" (card of ") + size;
    // The last of newSerials is shown in preference to the old serial.
    if (!newSerials.empty())
        text += ", serial " + CardIdentity::SerialText(newSerials.back());
    else if (oldSerial)
        text += ", serial " + CardIdentity::SerialText(*oldSerial);
    if (!device.empty())
        text += ", in " + device;
    return text + ")";
}

std::string KeptSettingsStore::RecordText(const KeptCopy& copy) {
    // Each line appended piece by piece: one key, its value, a line end.
    std::string text =
        "# The card this settings file copy belongs to; written by the format of the viewer.\n";
    // Writes key=value lines after one comment line. old-serial and writing-serial appear only
    // when set; new-serials always appears, possibly empty. ParseRecord reads the same keys back.
    const auto line = [&text](const char* key, const std::string& value) {
        text.append(key).append("=").append(value).append("\n");
    };
    line("device", copy.device);
    line("size-bytes", std::to_string(copy.sizeBytes));
    if (copy.oldSerial)
        line("old-serial", Hex32(*copy.oldSerial));
    std::string serials;
    for (const uint32_t serial : copy.newSerials) {
        if (!serials.empty())
            serials.push_back(',');
        serials.append(Hex32(serial));
    }
    line("new-serials", serials);
    if (copy.writingSerial)
        line("writing-serial", Hex32(*copy.writingSerial));
    line("stage", StageName(copy.stage));
    line("kept-at-ns", std::to_string(copy.keptAtNs));
    return text;
}

bool KeptSettingsStore::ParseRecord(const std::string& text, KeptCopy& copy) {
    bool haveSize = false;
    bool haveStage = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Blank lines and '#' lines are skipped; any other line without '=' rejects the whole
        // record.
        if (line.empty() || line[0] == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return false;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // Unknown keys are ignored, and a repeated key keeps its last value.
        if (key == "device") {
            copy.device = value;
        } else if (key == "size-bytes") {
            // A zero size is refused along with text that is not a number.
            if (!ParseUnsigned(value, copy.sizeBytes) || copy.sizeBytes == 0)
                return false;
            haveSize = true;
        } else if (key == "old-serial") {
            uint32_t serial = 0;
            if (!ParseHex32(value, serial))
                return false;
            copy.oldSerial = serial;
        } else if (key == "new-serials") {
            copy.newSerials.clear();
            std::istringstream serials(value);
            // An empty value gives no serials. An empty item between commas, as in "A,,B", fails
            // ParseHex32 and rejects the record.
            for (std::string item; std::getline(serials, item, ',');) {
                uint32_t serial = 0;
                if (!ParseHex32(item, serial))
                    return false;
                copy.newSerials.push_back(serial);
            }
        } else if (key == "stage") {
            const KeptCopy::Stage stages[] = {KeptCopy::Stage::Kept, KeptCopy::Stage::Writing,
                                              KeptCopy::Stage::Stopped, KeptCopy::Stage::Formatted};
            // haveStage is reset, so a later bad stage line fails the record even after a good
            // one.
            haveStage = false;
            for (const KeptCopy::Stage stage : stages) {
                if (value == StageName(stage)) {
                    copy.stage = stage;
                    haveStage = true;
                }
            }
            if (!haveStage)
                return false;
        } else if (key == "writing-serial") {
            uint32_t serial = 0;
            if (!ParseHex32(value, serial))
                return false;
            copy.writingSerial = serial;
        } else if (key == "kept-at-ns") {
            if (!ParseUnsigned(value, copy.keptAtNs))
                return false;
        }
    }
    // Only size-bytes and stage are required. Fields parsed before a failure remain in copy, which
    // is why List parses into a copy of its own.
    return haveSize && haveStage;
}

// The moved-from lock is left at -1, so only one destructor closes the descriptor and drops the
// flock.
KeptSettingsStore::Lock::Lock(Lock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

KeptSettingsStore::Lock::~Lock() {
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the flock
}

bool KeptSettingsStore::MakeFolder(std::string& error) const {
    std::string folder = m_folder;
    // Trailing slashes are stripped, but a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty()) {
        error = "No folder is given to keep settings files in";
        return false;
    }
    // The reason names the folder on the way that failed.
    FolderProblem problem;
    if (MakeUserFolder(folder, &problem))
        return true;
    error = problem.notAFolder
                ? "Cannot create the folder " + m_folder + ": " + problem.part + " is a file, not a folder"
                : "Cannot create the folder " + problem.part + ": " + Reason(problem.error);
    return false;
}

KeptSettingsStore::Lock KeptSettingsStore::TakeLock(std::string& error) const {
    Lock lock;
    // The folder is made first so that the lock file can be created inside it.
    if (!MakeFolder(error))
        return lock;
    const std::string path = JoinPath(m_folder, ".lock");
    // O_NOFOLLOW refuses a link in the lock file's place, and O_NONBLOCK keeps open from waiting;
    // fstat then requires a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // errno is saved before the message is built. When fd did open, the failure was the type
        // check and needs no reason.
        const int openError = errno;
        error = "Cannot lock the folder " + m_folder + ": " + path +
                (fd ? std::string(" is no regular file") : std::string(": ") + Reason(openError));
        return lock;
    }
    // Another job holds it only while it chooses a serial or writes a record: a few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + kLockDeadline;
    // Tries flock without blocking every 20 ms for up to 30 seconds, so a holder that never lets
    // go gives an error rather than a hang. EINTR and EWOULDBLOCK retry; any other error ends at
    // once.
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = "Cannot lock " + path + ": " + std::strerror(errno);
            return lock;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "Another program holds the lock of " + m_folder + " (" + path + ")";
            return lock;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    // The descriptor passes to the Lock, and the flock lasts until the Lock is destroyed or moved
    // from.
    lock.m_fd = fd.Release();
    return lock;
}

KeptSettingsStore::Listing KeptSettingsStore::List() const {
    Listing listing;
    const UniqueFd folder = OpenFolder();
    std::vector<std::string> names;
    if (!folder || !posix::ListFolder(folder.Get(), names))
        return listing;
    std::set<std::string> held;
    for (const std::string& name : names) {
        // A live job file contributes its held copy names, reserved serials and card key, and is
        // never taken for a copy.
        if (RunningJob job; ReadRunningJob(folder.Get(), name, job)) {
            for (const std::string& copyName : job.copies)
                held.insert(JoinPath(m_folder, copyName));
            listing.reservedSerials.insert(listing.reservedSerials.end(), job.serials.begin(), job.serials.end());
            listing.runningCards.push_back(job.cardKey);
            continue;
        }
        if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix))
            continue;
        KeptCopy copy;
        copy.copyPath = JoinPath(m_folder, name);
        struct stat st {};
        // lstat, so a link named like a copy is reported as passed over and never followed.
        if (::lstat(copy.copyPath.c_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode)) {
            listing.passedOver.push_back(copy.copyPath + " is no regular file");
            continue;
        }
        // A record larger than any the viewer writes is no record of its.
        std::vector<unsigned char> bytes;
        std::string error;
        const posix::RegularFileRead read =
            posix::ReadRegularFile(copy.RecordPath(), kMaxRecordBytes, bytes, error, copy.RecordPath());
        // A missing or unparsable record leaves the copy listed with hasRecord false; only a
        // record that is not a regular file is reported.
        if (read == posix::RegularFileRead::NotRegular)
            listing.passedOver.push_back(error);
        KeptCopy parsed = copy;
        if (read == posix::RegularFileRead::Read &&
            ParseRecord(std::string(bytes.begin(), bytes.end()), parsed)) {
            parsed.hasRecord = true;
            copy = parsed;
        }
        listing.copies.push_back(std::move(copy));
    }
    // held is set after the loop, since job files and copies come from the listing in any order.
    for (KeptCopy& copy : listing.copies)
        copy.held = held.count(copy.copyPath) != 0;
    // Copies with records come first, newest keptAtNs first, and the path breaks ties so the order
    // is the same on each call.
    std::sort(listing.copies.begin(), listing.copies.end(), [](const KeptCopy& a, const KeptCopy& b) {
        if (a.hasRecord != b.hasRecord)
            return a.hasRecord;
        if (a.keptAtNs != b.keptAtNs)
            return a.keptAtNs > b.keptAtNs;
        return a.copyPath < b.copyPath;
    });
    return listing;
}

void KeptSettingsStore::RemoveLeftovers() const {
    // Job and tmp files are removed only when posix::RemoveIfLeftBehind finds no holder.
    // Temporaries of earlier versions are removed by name alone, and records only when their copy
    // is missing.
    const UniqueFd folder = OpenFolder();
    std::vector<std::string> names;
    if (!folder || !posix::ListFolder(folder.Get(), names))
        return;
    bool removed = false;
    for (const std::string& name : names) {
        // A job's files live while it holds them; what no one holds any more was left by a job that
        // ended without taking it away.
        if ((name.starts_with(kJobPrefix) || name.starts_with(kTempPrefix)) &&
            posix::RemoveIfLeftBehind(folder.Get(), name)) {
            removed = true;
            continue;
        }
        // Earlier versions' temporaries: the caller holds the lock they were made under.
        bool leftover = false;
        for (const char* suffix : kOldTempSuffixes)
            leftover = leftover || name.ends_with(suffix);
        for (const char* prefix : kOldTempPrefixes)
            leftover = leftover || (name.starts_with(prefix) && name.ends_with(kCopySuffix));
        // For a record, leftover is true only when lstat of its copy fails with ENOENT; any other
        // failure keeps the record.
        if (name.starts_with(kCopyPrefix) && name.ends_with(kRecordSuffix)) {
            // A record whose copy is gone: its job was killed before the copy took its name (the card
            // was not touched then), or the copy was deleted.
            const std::string copy = name.substr(0, name.size() - std::strlen(kRecordSuffix)) + kCopySuffix;
            struct stat st {};
            leftover = ::lstat(JoinPath(m_folder, copy).c_str(), &st) != 0 && errno == ENOENT;
        }
        // unlink never follows a link and never opens what it removes.
        if (leftover && ::unlinkat(folder.Get(), name.c_str(), 0) == 0)
            removed = true;
    }
    // The folder is synced once, after all removals, and only when something went.
    if (removed)
        posix::SyncFolder(folder.Get());
}

uint32_t KeptSettingsStore::ChooseSerial(uint32_t first, const Listing& listing, std::optional<uint32_t> avoid) {
    // Starts at first and steps up past every serial reserved by a running job, named by any
    // record, or given as avoid; with 5 and 6 used, first 5 returns 7. Copies without a record add
    // nothing.
    std::set<uint32_t> used(listing.reservedSerials.begin(), listing.reservedSerials.end());
    if (avoid)
        used.insert(*avoid);
    for (const KeptCopy& copy : listing.copies) {
        if (!copy.hasRecord)
            continue;
        if (copy.oldSerial)
            used.insert(*copy.oldSerial);
        if (copy.writingSerial)
            used.insert(*copy.writingSerial);
        used.insert(copy.newSerials.begin(), copy.newSerials.end());
    }
    uint32_t serial = first;
    while (used.count(serial) != 0)
        ++serial;
    return serial;
}

KeptSettingsStore::JobLockFile& KeptSettingsStore::JobLockFile::operator=(JobLockFile&& other) noexcept {
    if (this != &other) {
        // End first removes and releases this job's own file before taking over the other's.
        End();
        m_fd = std::move(other.m_fd);
        m_path = std::move(other.m_path);
        m_cardKey = std::move(other.m_cardKey);
        m_serial = other.m_serial;
        m_copies = std::move(other.m_copies);
    }
    return *this;
}

void KeptSettingsStore::JobLockFile::End() {
    if (!m_fd)
        return;
    // Removed while still held: no one takes it for a leftover of a job that ended meanwhile.
    ::unlink(m_path.c_str());
    // Closing after the unlink drops the flock on a file that is no longer in the folder.
    m_fd.Reset();
    m_path.clear();
}

bool KeptSettingsStore::JobLockFile::Write(std::string& error) {
    // The whole text is rebuilt from the current fields each time: the card line, then the serial
    // if reserved, then one line per held copy.
    std::string text = kCardLine + m_cardKey + "\n";
    if (m_serial)
        text += kSerialLine + Hex32(*m_serial) + "\n";
    for (const std::string& copy : m_copies)
        text += kCopyLine + copy + "\n";
    // Written in place: only the job writes it, and only under the folder's lock, under which it is
    // also read.
    errno = 0;
    // Truncating first keeps a shorter text from leaving the old tail behind. errno is cleared so
    // that a write making no progress reports through Reason's fallback.
    if (::ftruncate(m_fd.Get(), 0) != 0 || !posix::WriteAllAt(m_fd.Get(), text.data(), text.size(), 0)) {
        error = "Cannot write " + m_path + ": " + Reason(errno);
        return false;
    }
    return true;
}

std::string KeptSettingsStore::CardKey(const std::string& device) {
    // Delegates to posix::FileIdentity, so two paths that CardOf resolves to one card give the
    // same key.
    return posix::FileIdentity::CardOf(device).Key();
}

KeptSettingsStore::JobLockFile KeptSettingsStore::ReserveCard(const std::string& cardKey, bool& busy,
                                                              std::string& error) const {
    busy = false;
    JobLockFile job;
    const UniqueFd folder = OpenFolder();
    std::vector<std::string> names;
    if (!folder || !posix::ListFolder(folder.Get(), names)) {
        error = "Cannot read the folder " + m_folder + ": " + Reason(errno);
        return job;
    }
    // Another job of this process counts as much as one of another process.
    for (const std::string& name : names) {
        // A live job with the same card key makes this call busy, whatever process runs it;
        // nothing is created then.
        if (RunningJob running; ReadRunningJob(folder.Get(), name, running) && running.cardKey == cardKey) {
            busy = true;
            return job;
        }
    }
    std::string name;
    // name receives the new file's name in the folder, which m_path then joins to the folder path.
    job.m_fd = posix::CreateHeldTemporary(folder.Get(), std::string(kJobPrefix) + "XXXXXX", name);
    if (!job.m_fd) {
        error = "Cannot create a file in " + m_folder + ": " + Reason(errno);
        return job;
    }
    job.m_path = JoinPath(m_folder, name);
    job.m_cardKey = cardKey;
    // On a failed write or folder sync, End removes the new job file, so the returned job holds
    // nothing; a write error's message is kept over the generic one.
    if (!job.Write(error) || !posix::SyncFolder(folder.Get())) {
        if (error.empty())
            error = "Cannot write the folder " + m_folder + ": " + Reason(errno);
        job.End();
    }
    return job;
}

bool KeptSettingsStore::ReserveSerial(JobLockFile& job, uint32_t serial, std::string& error) const {
    // The serial is set before the write, so it stays in the job even when Write fails.
    job.m_serial = serial;
    return job.Write(error);
}

bool KeptSettingsStore::HoldCopies(JobLockFile& job, const std::vector<std::string>& copies,
                                   std::string& error) const {
    job.m_copies.clear();
    for (const std::string& copy : copies) {
        // Only the part after the last '/' is kept, which matches how List joins a job's copy
        // names to the folder; empty paths are dropped.
        if (!copy.empty())
            job.m_copies.push_back(copy.substr(copy.rfind('/') + 1));
    }
    return job.Write(error);
}

UniqueFd KeptSettingsStore::OpenFolder() const {
    return UniqueFd(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd KeptSettingsStore::CreateTemporary(const std::string& tag, std::string& path, std::string& error) const {
    // Gives "tmp-" + tag + "-" + a unique part + ".ini".
    return CreateTemporary(tag + "-", kCopySuffix, path, error);
}

UniqueFd KeptSettingsStore::CreateTemporary(const std::string& stem, const std::string& suffix,
                                            std::string& path, std::string& error) const {
    if (!MakeFolder(error))
        return UniqueFd();
    const UniqueFd folder = OpenFolder();
    std::string name;
    UniqueFd held;
    if (folder)
        held = posix::CreateHeldTemporary(folder.Get(), kTempPrefix + stem + "XXXXXX" + suffix, name);
    if (!held) {
        error = "Cannot create a file in " + m_folder + ": " + Reason(errno);
        return held;
    }
    path = JoinPath(m_folder, name);
    return held;
}

bool KeptSettingsStore::Create(const std::vector<unsigned char>& bytes, KeptCopy& copy,
                               std::string& error) const {
    // The copy is written under a temporary name, its record is written, and only then does the copy
    // take its name (the temporary's without "tmp-"): a copy never lies in the folder without its record.
    std::string part;
    UniqueFd fd = CreateTemporary(kCopyPrefix, kCopySuffix, part, error);
    if (!fd)
        return false;
    const size_t nameAt = part.rfind('/') + 1;
    // The final name is the temporary's with "tmp-" cut out: tmp-setup-XXXXXX.ini becomes
    // setup-XXXXXX.ini.
    const std::string copyPath = part.substr(0, nameAt) + part.substr(nameAt + std::strlen(kTempPrefix));
    struct stat st {};
    // errno is cleared so that a write stopping without an error reports through Reason's
    // fallback.
    errno = 0;
    if (!posix::WriteAll(fd.Get(), std::span<const unsigned char>(bytes)) || ::fsync(fd.Get()) != 0) {
        error = "Cannot write " + part + ": " + Reason(errno);
        ::unlink(part.c_str());
        return false;
    }
    // A name already taken is refused rather than overwritten.
    if (::lstat(copyPath.c_str(), &st) == 0) {
        error = "Cannot keep " + part + ": " + copyPath + " is there already";
        ::unlink(part.c_str());
        return false;
    }
    copy.copyPath = copyPath;
    // keptAtNs is wall-clock nanoseconds since the epoch, the newest-first key in List's sort.
    copy.keptAtNs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    copy.hasRecord = true;
    if (!Save(copy, error)) {
        ::unlink(part.c_str());
        return false;
    }
    // If the rename or the folder sync fails, the temporary, the copy and its record are all
    // removed.
    if (::rename(part.c_str(), copy.copyPath.c_str()) != 0 || !posix::SyncFolder(m_folder)) {
        error = "Cannot write " + copy.copyPath + ": " + Reason(errno);
        ::unlink(part.c_str());
        ::unlink(copy.copyPath.c_str());
        ::unlink(copy.RecordPath().c_str());
        return false;
    }
    return true;
}

bool KeptSettingsStore::Save(const KeptCopy& copy, std::string& error) const {
    const std::string record = copy.RecordPath();
    const std::string text = RecordText(copy);
    std::string temporary;
    // The record is written to a tmp- file, synced, and renamed over the old record, so a reader
    // finds either the whole old text or the whole new text.
    UniqueFd fd = CreateTemporary("record-", kRecordSuffix, temporary, error);
    if (!fd)
        return false;
    errno = 0;
    if (!posix::WriteAll(fd.Get(), std::string_view(text)) || ::fsync(fd.Get()) != 0 ||
        ::rename(temporary.c_str(), record.c_str()) != 0) {
        error = "Cannot write " + record + ": " + Reason(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    posix::SyncFolder(m_folder);
    return true;
}

bool KeptSettingsStore::Remove(const KeptCopy& copy, std::string& error) const {
    // The copy first: a record left alone is taken away as a leftover.
    if (::unlink(copy.copyPath.c_str()) != 0 && errno != ENOENT) {
        error = "Cannot delete " + copy.copyPath + ": " + Reason(errno);
        return false;
    }
    ::unlink(copy.RecordPath().c_str());
    posix::SyncFolder(m_folder);
    return true;
}

bool KeptSettingsStore::ReadCopy(const KeptCopy& copy, std::vector<unsigned char>& bytes, std::string& error) {
    const posix::RegularFileRead read =
        posix::ReadRegularFile(copy.copyPath, kMaxCopyBytes, bytes, error, copy.copyPath);
    // Only a missing copy gets this message; other failures keep the one ReadRegularFile gave,
    // under the kMaxCopyBytes limit.
    if (read == posix::RegularFileRead::Missing)
        error = copy.copyPath + " is gone";
    return read == posix::RegularFileRead::Read;
}
