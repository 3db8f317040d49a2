#include "RewriteJournal.h"
#include "FileIo.h"
#include "InPlaceWrite.h"
#include "ProcessGone.h"

#include "platform/paths/PathParts.h"
#include "platform/paths/ViewerFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace posix {
namespace {

constexpr std::string_view kJournalPrefix = "rewrite-";
constexpr std::string_view kJournalSuffix = ".journal";
// A journal being written: <journal name>.<pid>.new
constexpr std::string_view kTemporarySuffix = ".new";
// A journal whose file holds bytes of its own since: <journal name>.stale
constexpr std::string_view kSetAsideSuffix = ".stale";
constexpr std::string_view kMagic = "Talvorix rewrite journal 1\n";
// The most bytes a journal keeps of each side; files rewritten in place are a few KiB.
constexpr size_t kMaxSideBytes = 16u << 20;
constexpr size_t kMaxJournalBytes = 2 * kMaxSideBytes + 64 * 1024;

uint64_t Checksum(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ull; // 64-bit FNV-1a
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string Hex(uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// What ties a journal to its file besides the path: a file at the same path on another card, or one
// put in the old one's place, differs in at least one of these.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t fileSystem = 0; // the file system's id (statfs f_fsid): tmpfs gives each mount its own
    uint64_t mount = 0;      // the mount's id, never given twice, where the kernel tells it; else 0
    bool hasBirth = false;
    int64_t birthSeconds = 0;
    uint32_t birthNanoseconds = 0;
    // The volume's serial or UUID (its name in /dev/disk/by-uuid), where the system names the card's
    // block device there: a card mounted again gets new device and inode numbers, but keeps it.
    // Neither hashed into the journal's name nor needed for a match on the same mount.
    std::string volume;

    std::string Text() const {
        return std::to_string(device) + " " + std::to_string(inode) + " " + std::to_string(fileSystem) + " " +
               std::to_string(mount) + " " +
               (hasBirth ? std::to_string(birthSeconds) + "." + std::to_string(birthNanoseconds) : "none");
    }
};

bool SameFile(const Identity& was, const Identity& now) {
    if (was.hasBirth != now.hasBirth || was.birthSeconds != now.birthSeconds ||
        was.birthNanoseconds != now.birthNanoseconds)
        return false;
    if (was.device == now.device && was.inode == now.inode && was.fileSystem == now.fileSystem &&
        was.mount == now.mount)
        return true;
    // The same card mounted again: its serial alone is not enough (a recorder may give every card
    // the same one), but with the file's birth time, kept in its directory entry, it is.
    return was.hasBirth && !was.volume.empty() && was.volume == now.volume;
}

std::string VolumeOf(dev_t device) {
    constexpr const char* kByUuid = "/dev/disk/by-uuid";
    std::vector<std::string> names;
    ListFolder(std::string(kByUuid), names);
    for (const std::string& name : names) {
        struct stat st {};
        if (name.empty() || name.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos ||
            ::stat((std::string(kByUuid) + "/" + name).c_str(), &st) != 0 || !S_ISBLK(st.st_mode) ||
            st.st_rdev != device)
            continue;
        return name;
    }
    return {};
}

bool IdentityOf(int fd, const struct stat& st, Identity& id) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    uint32_t words[2] = {};
    static_assert(sizeof words == sizeof fs.f_fsid);
    std::memcpy(words, &fs.f_fsid, sizeof words);
    id.fileSystem = (static_cast<uint64_t>(words[0]) << 32) | words[1];
    // A mount's unique id (STATX_MNT_ID_UNIQUE, which older headers do not name): a FUSE card taken
    // out and another mounted in its place may get the same device and inode numbers, and no
    // file-system id or birth time.
    constexpr unsigned kUniqueMountId = 0x4000;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | kUniqueMountId, &sx) == 0) {
        if ((sx.stx_mask & STATX_BTIME) != 0) {
            id.hasBirth = true;
            id.birthSeconds = sx.stx_btime.tv_sec;
            id.birthNanoseconds = sx.stx_btime.tv_nsec;
        }
        if ((sx.stx_mask & kUniqueMountId) != 0)
            id.mount = sx.stx_mnt_id;
    }
    id.volume = VolumeOf(st.st_dev);
    return true;
}

// The path of the file name in the open folder, as the kernel names the folder.
bool PathOf(int folderFd, const std::string& name, std::string& path) {
    const std::string link = "/proc/self/fd/" + std::to_string(folderFd);
    std::string folder(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), folder.data(), folder.size());
    if (n <= 0 || static_cast<size_t>(n) >= folder.size() || folder[0] != '/')
        return false;
    folder.resize(static_cast<size_t>(n));
    path = (folder == "/" ? std::string() : folder) + "/" + name;
    return true;
}

std::string PathPrefix(const std::string& path) {
    return std::string(kJournalPrefix) + Hex(Checksum(path)) + "-";
}

std::string JournalName(const std::string& path, const Identity& id) {
    return PathPrefix(path) + Hex(Checksum(id.Text())) + std::string(kJournalSuffix);
}

struct Journal {
    std::string path;
    Identity id;
    std::string oldBytes;
    std::string newBytes;
};

std::string Encode(const Journal& journal) {
    std::string text(kMagic);
    text += "path " + std::to_string(journal.path.size()) + "\n";
    text += "identity " + journal.id.Text() + "\n";
    text += "volume " + (journal.id.volume.empty() ? std::string("-") : journal.id.volume) + "\n";
    text += "old " + std::to_string(journal.oldBytes.size()) + " " + Hex(Checksum(journal.oldBytes)) + "\n";
    text += "new " + std::to_string(journal.newBytes.size()) + " " + Hex(Checksum(journal.newBytes)) + "\n";
    text += "\n";
    text += journal.path;
    text += journal.oldBytes;
    text += journal.newBytes;
    text += "end " + Hex(Checksum(text)) + "\n";
    return text;
}

// Reads one "key <fields>\n" line at pos; the fields without the key.
bool Line(std::string_view text, size_t& pos, std::string_view key, std::string_view& fields) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos || text.substr(pos, key.size() + 1) != std::string(key) + " ")
        return false;
    fields = text.substr(pos + key.size() + 1, end - pos - key.size() - 1);
    pos = end + 1;
    return true;
}

template <class Number>
bool TakeNumber(std::string_view& fields, Number& value, char separator = ' ', int base = 10) {
    const size_t end = std::min(fields.find(separator), fields.size());
    const auto [ptr, ec] = std::from_chars(fields.data(), fields.data() + end, value, base);
    if (ec != std::errc() || ptr != fields.data() + end || end == 0)
        return false;
    fields.remove_prefix(std::min(end + 1, fields.size()));
    return true;
}

bool Decode(std::string_view text, Journal& journal) {
    if (text.substr(0, kMagic.size()) != kMagic)
        return false;
    const size_t trailer = text.rfind("end ");
    if (trailer == std::string_view::npos || text.size() - trailer != 4 + 16 + 1 || text.back() != '\n' ||
        Hex(Checksum(text.substr(0, trailer))) != text.substr(trailer + 4, 16))
        return false;
    size_t pos = kMagic.size();
    std::string_view fields;
    size_t pathSize = 0, oldSize = 0, newSize = 0;
    uint64_t oldSum = 0, newSum = 0;
    Identity& id = journal.id;
    if (!Line(text, pos, "path", fields) || !TakeNumber(fields, pathSize) || !fields.empty() ||
        !Line(text, pos, "identity", fields) || !TakeNumber(fields, id.device) ||
        !TakeNumber(fields, id.inode) || !TakeNumber(fields, id.fileSystem) || !TakeNumber(fields, id.mount))
        return false;
    if (fields == "none") {
        id.hasBirth = false;
    } else if (TakeNumber(fields, id.birthSeconds, '.') && TakeNumber(fields, id.birthNanoseconds) &&
               fields.empty()) {
        id.hasBirth = true;
    } else {
        return false;
    }
    if (!Line(text, pos, "volume", fields) || fields.empty() ||
        fields.find_first_not_of("0123456789ABCDEFabcdef-") != std::string_view::npos)
        return false;
    id.volume = fields == "-" ? std::string() : std::string(fields);
    if (!Line(text, pos, "old", fields) || !TakeNumber(fields, oldSize) ||
        !TakeNumber(fields, oldSum, ' ', 16) || !fields.empty() || !Line(text, pos, "new", fields) ||
        !TakeNumber(fields, newSize) || !TakeNumber(fields, newSum, ' ', 16) || !fields.empty() ||
        text.substr(pos, 1) != "\n")
        return false;
    ++pos;
    if (pathSize > trailer || oldSize > trailer || newSize > trailer ||
        pos + pathSize + oldSize + newSize != trailer)
        return false;
    journal.path = text.substr(pos, pathSize);
    journal.oldBytes = text.substr(pos + pathSize, oldSize);
    journal.newBytes = text.substr(pos + pathSize + oldSize, newSize);
    return Checksum(journal.oldBytes) == oldSum && Checksum(journal.newBytes) == newSum;
}

// The journal folder, when it is a folder of this user's that no one else may enter.
UniqueFd OpenJournalFolder(bool create) {
    const std::string folder = RewriteJournal::Folder();
    if (create && !MakeUserFolder(folder))
        return UniqueFd();
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || st.st_uid != ::geteuid())
        return UniqueFd();
    // A folder of ours that others may enter is closed before a journal goes into it; until then
    // nothing found in it is trusted.
    if ((st.st_mode & 077) != 0 && (!create || ::fchmod(fd.Get(), 0700) != 0))
        return UniqueFd();
    return fd;
}

// The process id that ends a temporary journal's name, or 0.
pid_t TemporaryOwner(std::string_view pidText) {
    pid_t pid = 0;
    const auto [ptr, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    return ec == std::errc() && ptr == pidText.data() + pidText.size() ? pid : 0;
}

// Journals of processes killed while they wrote them.
void RemoveLeftovers(int journalFolder) {
    bool removed = false;
    std::vector<std::string> names;
    ListFolder(journalFolder, names);
    for (const std::string& name : names) {
        const std::string_view text(name);
        if (text.substr(0, kJournalPrefix.size()) != kJournalPrefix || !EndsWith(text, kTemporarySuffix))
            continue;
        const std::string_view stem = text.substr(0, text.size() - kTemporarySuffix.size());
        const size_t dot = stem.rfind('.');
        if (dot != std::string_view::npos && ProcessGone(TemporaryOwner(stem.substr(dot + 1))) &&
            ::unlinkat(journalFolder, name.c_str(), 0) == 0)
            removed = true;
    }
    if (removed)
        SyncFolder(journalFolder);
}

// What the file holds, judged by a journal of it.
enum class Holds { OldBytes, NewBytes, CutShort, Other };

Holds Judge(std::string_view file, const Journal& journal) {
    const std::string_view old = journal.oldBytes;
    const std::string_view fresh = journal.newBytes;
    if (file == old)
        return Holds::OldBytes;
    if (file == fresh)
        return Holds::NewBytes;
    if (file.size() < std::min(old.size(), fresh.size()) || file.size() > std::max(old.size(), fresh.size()))
        return Holds::Other;
    for (size_t i = 0; i < file.size(); ++i) {
        if (!(i < old.size() && file[i] == old[i]) && !(i < fresh.size() && file[i] == fresh[i]))
            return Holds::Other;
    }
    return Holds::CutShort;
}

enum class Settled { NotThisFile, Kept, Gone };

// Settles the journal of that name, when it is one of this file's.
Settled SettleOne(int journalFolder, const std::string& journalName, int folderFd, const std::string& name,
                  const std::string& path) {
    UniqueFd held(
        ::openat(journalFolder, journalName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!held || ::fstat(held.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxJournalBytes)
        return Settled::NotThisFile;
    // A live rewrite holds its journal locked; one that was killed holds nothing any more.
    if (::flock(held.Get(), LOCK_EX | LOCK_NB) != 0)
        return Settled::Kept;
    struct stat named {};
    if (::fstatat(journalFolder, journalName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != st.st_ino || named.st_dev != st.st_dev)
        return Settled::NotThisFile; // finished meanwhile
    std::string text;
    Journal journal;
    if (!ReadWhole(held.Get(), static_cast<size_t>(st.st_size), text) || !Decode(text, journal) ||
        journal.path != path)
        return Settled::NotThisFile;

    UniqueFd file(
        ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now {};
    Identity id;
    if (!file || ::fstat(file.Get(), &now) != 0 || !S_ISREG(now.st_mode) ||
        !IdentityOf(file.Get(), now, id) || !SameFile(journal.id, id))
        return Settled::NotThisFile;
    std::string bytes;
    const size_t largest = std::max(journal.oldBytes.size(), journal.newBytes.size());
    const bool larger = now.st_size < 0 || static_cast<uint64_t>(now.st_size) > largest;
    if (!larger && !ReadWhole(file.Get(), static_cast<size_t>(now.st_size), bytes))
        return Settled::Kept;
    file.Reset();
    switch (larger ? Holds::Other : Judge(bytes, journal)) {
    case Holds::OldBytes:
    case Holds::NewBytes:
        break;
    case Holds::CutShort: {
        struct stat back {};
        std::string check;
        if (!CutTo(folderFd, name, now, journal.oldBytes.size()) ||
            !WriteFromStart(folderFd, name, now, journal.oldBytes))
            return Settled::Kept;
        const UniqueFd reader = OpenCheckedFile(folderFd, name, now, O_RDONLY, back);
        if (!reader || static_cast<uint64_t>(back.st_size) != journal.oldBytes.size() ||
            !ReadWhole(reader.Get(), journal.oldBytes.size(), check) || check != journal.oldBytes)
            return Settled::Kept;
        break;
    }
    case Holds::Other: {
        // The file was written since (by the recorder, say), or the card lost more than this rewrite
        // wrote: it keeps its bytes. The journal is set aside, never applied again, and no longer
        // stands in the way of the file's next rewrite in place.
        const std::string aside = journalName + std::string(kSetAsideSuffix);
        if (::renameat(journalFolder, journalName.c_str(), journalFolder, aside.c_str()) != 0)
            return Settled::Kept;
        SyncFolder(journalFolder);
        return Settled::Gone;
    }
    }
    if (::unlinkat(journalFolder, journalName.c_str(), 0) != 0)
        return Settled::Kept;
    SyncFolder(journalFolder);
    return Settled::Gone;
}

} // namespace

bool SettleRewriteAt(int folderFd, const std::string& name) {
    const UniqueFd journalFolder = OpenJournalFolder(false);
    if (!journalFolder)
        return true;
    std::vector<std::string> names;
    ListFolder(journalFolder.Get(), names);
    std::vector<std::string> journals;
    for (std::string& entry : names) {
        if (std::string_view(entry).substr(0, kJournalPrefix.size()) == kJournalPrefix &&
            EndsWith(entry, kJournalSuffix))
            journals.push_back(std::move(entry));
    }
    std::string path;
    if (journals.empty() || !PathOf(folderFd, name, path))
        return true;
    const std::string prefix = PathPrefix(path);
    bool clear = true;
    for (const std::string& journal : journals) {
        if (journal.compare(0, prefix.size(), prefix) == 0 &&
            SettleOne(journalFolder.Get(), journal, folderFd, name, path) == Settled::Kept)
            clear = false;
    }
    return clear;
}

bool SettleRewrite(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return true;
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return !folderFd || SettleRewriteAt(folderFd.Get(), name);
}

std::string RewriteJournal::Folder() {
    return GetStateFolder() + "/journal";
}

std::optional<RewriteJournal> RewriteJournal::Begin(int folderFd, const std::string& name,
                                                    const struct stat& old, std::string_view oldBytes,
                                                    std::string_view newBytes) {
    if (oldBytes.size() > kMaxSideBytes || newBytes.size() > kMaxSideBytes)
        return std::nullopt;
    Journal journal;
    struct stat now {};
    const UniqueFd file = OpenCheckedFile(folderFd, name, old, O_RDONLY, now);
    if (!file || !IdentityOf(file.Get(), now, journal.id) || !PathOf(folderFd, name, journal.path))
        return std::nullopt;
    UniqueFd journalFolder = OpenJournalFolder(true);
    if (!journalFolder)
        return std::nullopt;
    RemoveLeftovers(journalFolder.Get());
    const int at = journalFolder.Get();
    std::string journalName = JournalName(journal.path, journal.id);
    struct stat st {};
    // A journal of this file still there (its file holds bytes no rewrite of ours explains) is never
    // written over: it may be all that is left of the file's old bytes.
    if (::fstatat(at, journalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return std::nullopt;
    journal.oldBytes = oldBytes;
    journal.newBytes = newBytes;
    const std::string temporary =
        journalName + "." + std::to_string(::getpid()) + std::string(kTemporarySuffix);
    UniqueFd held(
        ::openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!held)
        return std::nullopt;
    if (::flock(held.Get(), LOCK_EX | LOCK_NB) != 0 || !WriteAll(held.Get(), Encode(journal)) ||
        ::fsync(held.Get()) != 0 || ::renameat(at, temporary.c_str(), at, journalName.c_str()) != 0) {
        ::unlinkat(at, temporary.c_str(), 0);
        return std::nullopt;
    }
    if (!SyncFolder(at)) {
        ::unlinkat(at, journalName.c_str(), 0);
        return std::nullopt;
    }
    return RewriteJournal(std::move(journalFolder), std::move(held), std::move(journalName));
}

bool RewriteJournal::Finish() {
    if (!m_held)
        return true;
    const bool removed = ::unlinkat(m_folder.Get(), m_name.c_str(), 0) == 0 && SyncFolder(m_folder.Get());
    m_held.Reset();
    return removed;
}

} // namespace posix
