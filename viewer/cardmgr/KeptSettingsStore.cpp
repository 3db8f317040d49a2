#include "KeptSettingsStore.h"

#include "platform/paths/PathParts.h"
#include "platform/paths/ViewerFiles.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/ProcessGone.h"
#include "platform/posix/RegularFile.h"
#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <signal.h>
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
// A copy being written, before its record names it.
constexpr const char* kPartSuffix = ".part";
// A record being replaced.
constexpr const char* kNewRecordSuffix = ".card.new";
// Files a job uses outside the folder's lock carry its process id: "tmp-<pid>-...".
constexpr const char* kTempPrefix = "tmp-";
// "tmp-<pid>-serial-<hex>": a serial a running job is about to write.
constexpr const char* kSerialTag = "-serial-";
// "tmp-<pid>-card-<key>": a card a running job is formatting; it holds the names of the copies the job
// holds, one a line.
constexpr const char* kCardTag = "-card-";
// Names earlier versions gave their temporary files.
constexpr const char* kOldTempPrefixes[] = {"read-", "check-", "default-"};
constexpr auto kLockDeadline = std::chrono::seconds(30);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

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

bool ParseHex32(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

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
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The reason of a failed call from the errno it left: a write that made no progress leaves none.
std::string Reason(int error) {
    return error != 0 ? std::strerror(error) : "no more bytes could be written";
}

// The process id in a name "tmp-<pid>-...", or 0.
pid_t TempOwner(const std::string& name) {
    if (name.rfind(kTempPrefix, 0) != 0)
        return 0;
    const size_t dash = name.find('-', std::strlen(kTempPrefix));
    uint64_t pid = 0;
    if (dash == std::string::npos ||
        !ParseUnsigned(name.substr(std::strlen(kTempPrefix), dash - std::strlen(kTempPrefix)), pid) ||
        pid == 0 || pid > 0x7FFFFFFF)
        return 0;
    return static_cast<pid_t>(pid);
}

// The card a reservation "tmp-<pid>-card-<key>" names, when its process runs; empty otherwise.
std::string LiveCardReservation(const std::string& name) {
    const size_t tag = name.find(kCardTag);
    const pid_t pid = TempOwner(name);
    if (tag == std::string::npos || pid == 0 || posix::ProcessGone(pid))
        return {};
    return name.substr(tag + std::strlen(kCardTag));
}

} // namespace

std::string KeptCopy::RecordPath() const {
    if (EndsWith(copyPath, kCopySuffix))
        return copyPath.substr(0, copyPath.size() - std::strlen(kCopySuffix)) + kRecordSuffix;
    return copyPath + kRecordSuffix;
}

bool KeptCopy::NamesSerial(uint32_t serial) const {
    return writingSerial == serial ||
           std::find(newSerials.begin(), newSerials.end(), serial) != newSerials.end();
}

bool KeptCopy::BelongsTo(const CardIdentity& card) const {
    return hasRecord && card.sizeBytes == sizeBytes && card.serial && NamesSerial(*card.serial);
}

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
        if (line.empty() || line[0] == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return false;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "device") {
            copy.device = value;
        } else if (key == "size-bytes") {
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
            for (std::string item; std::getline(serials, item, ',');) {
                uint32_t serial = 0;
                if (!ParseHex32(item, serial))
                    return false;
                copy.newSerials.push_back(serial);
            }
        } else if (key == "stage") {
            const KeptCopy::Stage stages[] = {KeptCopy::Stage::Kept, KeptCopy::Stage::Writing,
                                              KeptCopy::Stage::Stopped, KeptCopy::Stage::Formatted};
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
    return haveSize && haveStage;
}

KeptSettingsStore::Lock::Lock(Lock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

KeptSettingsStore::Lock::~Lock() {
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the flock
}

bool KeptSettingsStore::MakeFolder(std::string& error) const {
    std::string folder = m_folder;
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
    if (!MakeFolder(error))
        return lock;
    const std::string path = JoinPath(m_folder, ".lock");
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int openError = errno;
        error = "Cannot lock the folder " + m_folder + ": " + path +
                (fd ? std::string(" is no regular file") : std::string(": ") + Reason(openError));
        return lock;
    }
    // Another job holds it only while it chooses a serial or writes a record: a few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + kLockDeadline;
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
    lock.m_fd = fd.Release();
    return lock;
}

KeptSettingsStore::Listing KeptSettingsStore::List() const {
    Listing listing;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(m_folder.c_str()), &::closedir);
    if (!folder)
        return listing;
    std::set<std::string> held;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        std::string text;
        std::string ignored;
        if (!LiveCardReservation(name).empty() &&
            posix::ReadRegularFile(JoinPath(m_folder, name), kMaxRecordBytes, text, ignored, name) ==
                posix::RegularFileRead::Read) {
            std::istringstream names(text);
            for (std::string copyName; std::getline(names, copyName);)
                held.insert(JoinPath(m_folder, copyName));
        }
        const size_t reserved = name.rfind(kSerialTag);
        uint32_t serial = 0;
        if (name.rfind(kTempPrefix, 0) == 0 && reserved != std::string::npos &&
            ParseHex32(name.substr(reserved + std::strlen(kSerialTag)), serial))
            listing.reservedSerials.push_back(serial);
        if (name.rfind(kCopyPrefix, 0) != 0 || !EndsWith(name, kCopySuffix))
            continue;
        KeptCopy copy;
        copy.copyPath = JoinPath(m_folder, name);
        struct stat st {};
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
    for (KeptCopy& copy : listing.copies)
        copy.held = held.count(copy.copyPath) != 0;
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
    std::vector<std::string> names;
    if (!posix::ListFolder(m_folder, names))
        return;
    bool removed = false;
    for (const std::string& name : names) {
        bool leftover = EndsWith(name, kPartSuffix) || EndsWith(name, kNewRecordSuffix) ||
                        posix::ProcessGone(TempOwner(name));
        for (const char* prefix : kOldTempPrefixes)
            leftover = leftover || (name.rfind(prefix, 0) == 0 && EndsWith(name, kCopySuffix));
        if (name.rfind(kCopyPrefix, 0) == 0 && EndsWith(name, kRecordSuffix)) {
            // A record whose copy is gone: its job was killed before the copy took its name (the card
            // was not touched then), or the copy was deleted.
            const std::string copy = name.substr(0, name.size() - std::strlen(kRecordSuffix)) + kCopySuffix;
            struct stat st {};
            leftover = ::lstat(JoinPath(m_folder, copy).c_str(), &st) != 0 && errno == ENOENT;
        }
        // unlink never follows a link and never opens what it removes.
        if (leftover && ::unlink(JoinPath(m_folder, name).c_str()) == 0)
            removed = true;
    }
    if (removed)
        posix::SyncFolder(m_folder);
}

uint32_t KeptSettingsStore::ChooseSerial(uint32_t first, const Listing& listing, std::optional<uint32_t> avoid) {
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

std::string KeptSettingsStore::ReserveSerial(uint32_t serial, std::string& error) const {
    const std::string path =
        JoinPath(m_folder, kTempPrefix + std::to_string(::getpid()) + kSerialTag + Hex32(serial));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || fd.Reset() != 0) {
        error = "Cannot create " + path + ": " + Reason(errno);
        return {};
    }
    return path;
}

void KeptSettingsStore::Release(const std::string& reservation) {
    if (!reservation.empty())
        ::unlink(reservation.c_str());
}

std::string KeptSettingsStore::CardKey(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return {};
    char key[64];
    if (S_ISBLK(st.st_mode))
        std::snprintf(key, sizeof key, "b%llx", static_cast<unsigned long long>(st.st_rdev));
    else
        std::snprintf(key, sizeof key, "f%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
    return key;
}

std::string KeptSettingsStore::ReserveCard(const std::string& cardKey, bool& busy, std::string& error) const {
    busy = false;
    std::vector<std::string> names;
    if (!posix::ListFolder(m_folder, names)) {
        error = "Cannot read the folder " + m_folder + ": " + Reason(errno);
        return {};
    }
    // Another job of this process counts as much as one of another process.
    for (const std::string& name : names) {
        if (LiveCardReservation(name) == cardKey) {
            busy = true;
            return {};
        }
    }
    const std::string path = JoinPath(m_folder, kTempPrefix + std::to_string(::getpid()) + kCardTag + cardKey);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || fd.Reset() != 0) {
        error = "Cannot create " + path + ": " + Reason(errno);
        return {};
    }
    return path;
}

bool KeptSettingsStore::HoldCopies(const std::string& reservation, const std::vector<std::string>& copies,
                                   std::string& error) const {
    std::string text;
    for (const std::string& copy : copies) {
        if (!copy.empty())
            text += copy.substr(copy.rfind('/') + 1) + "\n";
    }
    // Written in place: only the job that made the reservation writes it, and only under the lock, under
    // which it is also read.
    errno = 0;
    UniqueFd fd(::open(reservation.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd || !posix::WriteAll(fd.Get(), std::string_view(text)) || fd.Reset() != 0) {
        error = "Cannot write " + reservation + ": " + Reason(errno);
        return false;
    }
    return true;
}

bool KeptSettingsStore::Create(const std::vector<unsigned char>& bytes, KeptCopy& copy,
                               std::string& error) const {
    if (!MakeFolder(error))
        return false;
    // The copy is written under a temporary name, its record is written, and only then does the copy
    // take its name: a copy never lies in the folder without its record.
    std::string part = JoinPath(m_folder, std::string(kCopyPrefix) + "XXXXXX" + kPartSuffix);
    UniqueFd fd(::mkostemps(part.data(), static_cast<int>(std::strlen(kPartSuffix)), O_CLOEXEC));
    if (!fd) {
        error = "Cannot create a file in " + m_folder + ": " + Reason(errno);
        return false;
    }
    const std::string stem = part.substr(0, part.size() - std::strlen(kPartSuffix));
    struct stat st {};
    errno = 0;
    if (!posix::WriteAll(fd.Get(), std::span<const unsigned char>(bytes)) || ::fsync(fd.Get()) != 0 ||
        fd.Reset() != 0) {
        error = "Cannot write " + part + ": " + Reason(errno);
        ::unlink(part.c_str());
        return false;
    }
    if (::lstat((stem + kCopySuffix).c_str(), &st) == 0) {
        error = "Cannot keep " + part + ": " + stem + kCopySuffix + " is there already";
        ::unlink(part.c_str());
        return false;
    }
    copy.copyPath = stem + kCopySuffix;
    copy.keptAtNs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    copy.hasRecord = true;
    if (!Save(copy, error)) {
        ::unlink(part.c_str());
        return false;
    }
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
    const std::string temporary = record + ".new";
    const std::string text = RecordText(copy);
    ::unlink(temporary.c_str()); // a leftover, of whatever kind, is never opened
    errno = 0;
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || !posix::WriteAll(fd.Get(), std::string_view(text)) || ::fsync(fd.Get()) != 0 ||
        fd.Reset() != 0 || ::rename(temporary.c_str(), record.c_str()) != 0) {
        error = "Cannot write " + record + ": " + Reason(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    posix::SyncFolder(m_folder);
    return true;
}

void KeptSettingsStore::Remove(const KeptCopy& copy) const {
    // The copy first: a record left alone is taken away as a leftover.
    ::unlink(copy.copyPath.c_str());
    ::unlink(copy.RecordPath().c_str());
    posix::SyncFolder(m_folder);
}

bool KeptSettingsStore::ReadCopy(const KeptCopy& copy, std::vector<unsigned char>& bytes, std::string& error) {
    const posix::RegularFileRead read =
        posix::ReadRegularFile(copy.copyPath, kMaxCopyBytes, bytes, error, copy.copyPath);
    if (read == posix::RegularFileRead::Missing)
        error = copy.copyPath + " is gone";
    return read == posix::RegularFileRead::Read;
}
