#include "RewriteJournal.h"
#include "FileIo.h"
#include "HeldFile.h"
#include "InPlaceWrite.h"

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
// A journal being written: <journal name>.XXXXXX.new, random letters (older versions put their process
// id, or 16 hex digits, there), held by its maker from its making until it has its name.
constexpr std::string_view kTemporarySuffix = ".new";
// A journal whose file holds bytes of its own since: <journal name>.stale
constexpr std::string_view kSetAsideSuffix = ".stale";
constexpr std::string_view kMagic = "Talvorix rewrite journal 1\n";
// The most bytes a journal keeps of each side; files rewritten in place are a few KiB.
constexpr size_t kMaxSideBytes = 16u << 20;
constexpr size_t kMaxJournalBytes = 2 * kMaxSideBytes + 64 * 1024;
// Enough of a journal's start to hold its head and its path (PATH_MAX at most).
constexpr size_t kHeadBytes = 16 * 1024;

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

// The text with its ASCII letters in lower case: how FAT and the recorder compare names.
std::string FoldCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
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
               std::to_string(mount) + " " + BirthText();
    }
    // Without the inode, which differs between spellings of one name on a FUSE card: what the
    // journal's name is made of.
    std::string TextBesideInode() const {
        return std::to_string(device) + " " + std::to_string(fileSystem) + " " + std::to_string(mount) + " " +
               BirthText();
    }
    std::string BirthText() const {
        return hasBirth ? std::to_string(birthSeconds) + "." + std::to_string(birthNanoseconds) : "none";
    }
};

bool SameBirth(const Identity& was, const Identity& now) {
    return was.hasBirth == now.hasBirth && was.birthSeconds == now.birthSeconds &&
           was.birthNanoseconds == now.birthNanoseconds;
}

bool SameFile(const Identity& was, const Identity& now) {
    if (!SameBirth(was, now))
        return false;
    if (was.device == now.device && was.inode == now.inode && was.fileSystem == now.fileSystem &&
        was.mount == now.mount)
        return true;
    // The same card mounted again: its serial alone is not enough (a recorder may give every card
    // the same one), but with the file's birth time, kept in its directory entry, it is.
    return was.hasBirth && !was.volume.empty() && was.volume == now.volume;
}

// The same mount of the same file system, whose id the kernel never gives twice, and the same birth
// time (or none on both sides): on a file system that tells no case apart, with the path the same
// without regard to case, that is the same file whatever its inode number.
bool SameMount(const Identity& was, const Identity& now) {
    return was.mount != 0 && was.mount == now.mount && was.device == now.device &&
           was.fileSystem == now.fileSystem && SameBirth(was, now);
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

// Whether the folder takes the name without regard to case and holds no other name that differs from
// it in case alone: the name with the case of its letters turned over finds a regular file as well,
// and the listing holds one name alone that equals it ignoring case (a file system that tells cases
// apart would list the second spelling as a second file).
bool CaseBlindAndAlone(int folderFd, const std::string& name) {
    std::string turned = name;
    for (char& c : turned) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    struct stat st {};
    std::vector<std::string> names;
    if (turned == name || ::fstatat(folderFd, turned.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || !ListFolder(folderFd, names))
        return false;
    const std::string folded = FoldCase(name);
    return std::count_if(names.begin(), names.end(),
                         [&](const std::string& entry) { return FoldCase(entry) == folded; }) == 1;
}

// The file a settle or a rewrite is about, as it was found.
struct SeenFile {
    int folderFd = -1;
    std::string name;
    struct stat st {};
    Identity id;
    std::string path;   // as the kernel names its folder, then the name as given
    std::string folded; // the path with its letters in lower case

    // Asked of the folder once, and only when a journal's match hangs on it.
    bool CaseBlind() {
        if (!m_caseBlind)
            m_caseBlind = CaseBlindAndAlone(folderFd, name);
        return *m_caseBlind;
    }

private:
    std::optional<bool> m_caseBlind;
};

// Fills file from the regular file st open as fd, the name in the open folder.
bool See(int folderFd, const std::string& name, int fd, const struct stat& st, SeenFile& file) {
    file.folderFd = folderFd;
    file.name = name;
    file.st = st;
    if (!S_ISREG(st.st_mode) || !IdentityOf(fd, st, file.id) || !PathOf(folderFd, name, file.path))
        return false;
    file.folded = FoldCase(file.path);
    return true;
}

// Whether a journal made for the file at path with that identity is one of this file's.
bool IsJournalOf(const std::string& path, const Identity& id, SeenFile& file) {
    if (FoldCase(path) != file.folded)
        return false;
    return SameFile(id, file.id) || (SameMount(id, file.id) && file.CaseBlind());
}

// One name for the journals of one file, however its path was spelled and whatever inode number
// reached it, so that a second rewrite of the file meets the first one's journal at that name (and is
// refused: MoveIntoPlace). Older versions hashed the path as it was spelled and the whole identity:
// their journals are found by what they hold all the same (JournalsOf).
std::string JournalName(const SeenFile& file) {
    return std::string(kJournalPrefix) + Hex(Checksum(file.folded)) + "-" +
           Hex(Checksum(file.id.TextBesideInode())) + std::string(kJournalSuffix);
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

// The sizes and checksums of a journal's two sides.
struct Sides {
    size_t oldSize = 0, newSize = 0;
    uint64_t oldSum = 0, newSum = 0;
};

// The head of a journal (its fields and its path) from the start of its text, which may go on beyond
// them; body: where its old bytes begin. Nothing of it is proven before the whole journal's checksum
// is (Decode).
bool DecodeHead(std::string_view text, Journal& journal, Sides& sides, size_t& body) {
    if (text.substr(0, kMagic.size()) != kMagic)
        return false;
    size_t pos = kMagic.size();
    std::string_view fields;
    size_t pathSize = 0;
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
    if (!Line(text, pos, "old", fields) || !TakeNumber(fields, sides.oldSize) ||
        !TakeNumber(fields, sides.oldSum, ' ', 16) || !fields.empty() || !Line(text, pos, "new", fields) ||
        !TakeNumber(fields, sides.newSize) || !TakeNumber(fields, sides.newSum, ' ', 16) || !fields.empty() ||
        text.substr(pos, 1) != "\n")
        return false;
    ++pos;
    if (pathSize > text.size() - pos)
        return false;
    journal.path = text.substr(pos, pathSize);
    body = pos + pathSize;
    return true;
}

bool Decode(std::string_view text, Journal& journal) {
    if (text.substr(0, kMagic.size()) != kMagic)
        return false;
    const size_t trailer = text.rfind("end ");
    if (trailer == std::string_view::npos || text.size() - trailer != 4 + 16 + 1 || text.back() != '\n' ||
        Hex(Checksum(text.substr(0, trailer))) != text.substr(trailer + 4, 16))
        return false;
    Sides sides;
    size_t body = 0;
    if (!DecodeHead(text.substr(0, trailer), journal, sides, body) || sides.oldSize > trailer ||
        sides.newSize > trailer || body + sides.oldSize + sides.newSize != trailer)
        return false;
    journal.oldBytes = text.substr(body, sides.oldSize);
    journal.newBytes = text.substr(body + sides.oldSize, sides.newSize);
    return Checksum(journal.oldBytes) == sides.oldSum && Checksum(journal.newBytes) == sides.newSum;
}

// The journal of that name in the folder, opened (never through a link, never waiting on a pipe) when
// it is a regular file no longer than a journal can be; st is its state.
UniqueFd OpenJournal(int journalFolder, const std::string& name, struct stat& st) {
    UniqueFd fd(::openat(journalFolder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxJournalBytes)
        return UniqueFd();
    return fd;
}

// The whole journal open on fd (st: its state), read and proved by its checksums.
bool ReadJournal(int fd, const struct stat& st, Journal& journal) {
    std::string text;
    return ReadWhole(fd, static_cast<size_t>(st.st_size), text) && Decode(text, journal);
}

// Up to limit bytes of the open file from its start, fewer when it ends before.
bool ReadUpTo(int fd, size_t limit, std::string& out) {
    out.assign(std::min(limit, kHeadBytes), '\0');
    size_t got = 0;
    while (got < limit) {
        if (got == out.size())
            out.resize(std::min(limit, out.size() * 2));
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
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

// The journals in the folder. Journal temporaries that no process holds (left by a rewrite killed
// while it stored its journal, or by an older version, which named them by its process id) are taken
// away on the way.
std::vector<std::string> ListJournals(int journalFolder) {
    std::vector<std::string> names;
    std::vector<std::string> journals;
    ListFolder(journalFolder, names);
    bool removed = false;
    for (std::string& name : names) {
        if (!name.starts_with(kJournalPrefix))
            continue;
        if (name.ends_with(kJournalSuffix))
            journals.push_back(std::move(name));
        else if (name.ends_with(kTemporarySuffix) && RemoveIfLeftBehind(journalFolder, name))
            removed = true;
    }
    if (removed)
        SyncFolder(journalFolder);
    return journals;
}

// Those of the journals that belong to the file, by what they say of themselves: a journal's name is
// no proof (another spelling of the path, an older version's naming). Only their heads are read here;
// the settle reads and proves a journal whole before it acts on it.
std::vector<std::string> JournalsOf(int journalFolder, const std::vector<std::string>& journals,
                                    SeenFile& file) {
    std::vector<std::string> found;
    for (const std::string& name : journals) {
        struct stat st {};
        const UniqueFd fd = OpenJournal(journalFolder, name, st);
        std::string head;
        Journal journal;
        Sides sides;
        size_t body = 0;
        if (fd && ReadUpTo(fd.Get(), kHeadBytes, head) && DecodeHead(head, journal, sides, body) &&
            IsJournalOf(journal.path, journal.id, file))
            found.push_back(name);
    }
    return found;
}

// Puts the old bytes back into the file (whose state now gives), whole and synced, and reads them back.
bool PutOldBack(const SeenFile& file, const struct stat& now, const std::string& old) {
    struct stat back {};
    std::string check;
    if (!CutTo(file.folderFd, file.name, now, old.size()) ||
        !WriteFromStart(file.folderFd, file.name, now, old))
        return false;
    const UniqueFd reader = OpenCheckedFile(file.folderFd, file.name, now, O_RDONLY, back);
    return reader && static_cast<uint64_t>(back.st_size) == old.size() &&
           ReadWhole(reader.Get(), old.size(), check) && check == old;
}

enum class Outcome { NotThisFile, Whole, Running, NotUndone };

// Settles the journal of that name, when it is one of this file's.
Outcome SettleOne(int journalFolder, const std::string& journalName, SeenFile& file) {
    struct stat st {};
    const UniqueFd held = OpenJournal(journalFolder, journalName, st);
    if (!held)
        return Outcome::NotThisFile;
    // A live rewrite holds its journal locked; one that was killed holds nothing any more.
    if (::flock(held.Get(), LOCK_EX | LOCK_NB) != 0)
        return Outcome::Running;
    Journal journal;
    if (!NamedInFolder(journalFolder, journalName, held.Get()) || // finished meanwhile
        !ReadJournal(held.Get(), st, journal) || !IsJournalOf(journal.path, journal.id, file))
        return Outcome::NotThisFile;

    // No more of the file than the longer side and a byte: a longer file is no file of this rewrite.
    struct stat now {};
    std::string bytes;
    const UniqueFd reader = OpenCheckedFile(file.folderFd, file.name, file.st, O_RDONLY, now);
    if (!reader ||
        !ReadUpTo(reader.Get(), std::max(journal.oldBytes.size(), journal.newBytes.size()) + 1, bytes))
        return Outcome::NotUndone;
    switch (JudgeRewrite(bytes, journal.oldBytes, journal.newBytes)) {
    case JournalVerdict::Remove:
        break;
    case JournalVerdict::PutOldBack:
        if (!PutOldBack(file, now, journal.oldBytes))
            return Outcome::NotUndone;
        break;
    case JournalVerdict::SetAside: {
        // The file was written since (by the recorder, say), or the card lost more than this rewrite
        // wrote: it keeps its bytes. The journal is set aside, never applied again, and no longer
        // stands in the way of the file's next rewrite in place.
        const std::string aside = journalName + std::string(kSetAsideSuffix);
        if (::renameat(journalFolder, journalName.c_str(), journalFolder, aside.c_str()) == 0)
            SyncFolder(journalFolder);
        return Outcome::Whole;
    }
    }
    // The file is whole now; a journal that cannot be removed stays for the next settle, which finds it
    // so again.
    if (::unlinkat(journalFolder, journalName.c_str(), 0) == 0)
        SyncFolder(journalFolder);
    return Outcome::Whole;
}

// Gives the temporary the journal's name, never taking that name from another journal (EEXIST): two
// rewrites of one file that both found no journal of it meet here, and the later one is refused.
bool MoveIntoPlace(int journalFolder, const std::string& temporary, const std::string& journalName) {
    if (::renameat2(journalFolder, temporary.c_str(), journalFolder, journalName.c_str(), RENAME_NOREPLACE) ==
        0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename on that condition: a second name, which link never takes from
    // another file, then the first name goes (a temporary name left by a failure here is a second name
    // of the journal, taken away once no one holds it).
    if (::linkat(journalFolder, temporary.c_str(), journalFolder, journalName.c_str(), 0) != 0)
        return false;
    ::unlinkat(journalFolder, temporary.c_str(), 0);
    return true;
}

// Whether the journal at path was made for the file at pathOnVolume of some mounted volume: the path
// ends with it, without regard to case, after a slash.
bool EndsWithPathOnVolume(const std::string& path, std::string_view pathOnVolume) {
    const std::string folded = FoldCase(path);
    const std::string tail = "/" + FoldCase(pathOnVolume);
    return !pathOnVolume.empty() && std::string_view(folded).ends_with(tail);
}

bool SameVolumeText(std::string_view a, std::string_view b) {
    return FoldCase(a) == FoldCase(b);
}

} // namespace

JournalVerdict JudgeRewrite(std::string_view file, std::string_view oldBytes, std::string_view newBytes) {
    if (file == oldBytes || file == newBytes)
        return JournalVerdict::Remove;
    if (file.size() < std::min(oldBytes.size(), newBytes.size()) ||
        file.size() > std::max(oldBytes.size(), newBytes.size()))
        return JournalVerdict::SetAside;
    for (size_t i = 0; i < file.size(); ++i) {
        if (!(i < oldBytes.size() && file[i] == oldBytes[i]) &&
            !(i < newBytes.size() && file[i] == newBytes[i]))
            return JournalVerdict::SetAside;
    }
    return JournalVerdict::PutOldBack;
}

Settled SettleRewriteAt(int folderFd, const std::string& name) {
    const UniqueFd journalFolder = OpenJournalFolder(false);
    if (!journalFolder)
        return Settled::Whole;
    const std::vector<std::string> journals = ListJournals(journalFolder.Get());
    if (journals.empty())
        return Settled::Whole;
    // No regular file at the name (or none that can be opened): no journal is one of its.
    SeenFile file;
    {
        const UniqueFd fd(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.Get(), &st) != 0 || !See(folderFd, name, fd.Get(), st, file))
            return Settled::Whole;
    }
    Settled settled = Settled::Whole;
    for (const std::string& journal : JournalsOf(journalFolder.Get(), journals, file)) {
        switch (SettleOne(journalFolder.Get(), journal, file)) {
        case Outcome::NotThisFile:
        case Outcome::Whole:
            break;
        case Outcome::Running:
            if (settled == Settled::Whole)
                settled = Settled::Running;
            break;
        case Outcome::NotUndone:
            settled = Settled::NotUndone;
            break;
        }
    }
    return settled;
}

Settled SettleRewrite(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return Settled::Whole;
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folderFd ? SettleRewriteAt(folderFd.Get(), name) : Settled::Whole;
}

VolumeRewrite FindRewriteOnVolume(std::string_view pathOnVolume, std::string_view volume,
                                  std::string_view bytes) {
    VolumeRewrite found;
    const UniqueFd journalFolder = OpenJournalFolder(false);
    if (!journalFolder)
        return found;
    bool running = false;
    bool twoOldSides = false;
    for (const std::string& name : ListJournals(journalFolder.Get())) {
        struct stat st {};
        const UniqueFd fd = OpenJournal(journalFolder.Get(), name, st);
        Journal journal;
        if (!fd || !ReadJournal(fd.Get(), st, journal) || !EndsWithPathOnVolume(journal.path, pathOnVolume) ||
            (!journal.id.volume.empty() && !SameVolumeText(journal.id.volume, volume)))
            continue;
        const JournalVerdict verdict = JudgeRewrite(bytes, journal.oldBytes, journal.newBytes);
        if (verdict == JournalVerdict::SetAside)
            continue; // bytes of the card's own: not this rewrite's file
        // A live rewrite holds its journal locked; its file may be this one, half written.
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            running = true;
            continue;
        }
        if (verdict != JournalVerdict::PutOldBack)
            continue;
        if (found.oldBytes && *found.oldBytes != journal.oldBytes)
            twoOldSides = true;
        found.oldBytes = std::move(journal.oldBytes);
        found.journal = name;
        found.journalFile = FileIdentity::OfStat(st);
        found.namesTheVolume = !journal.id.volume.empty();
    }
    if (running || twoOldSides) {
        found = VolumeRewrite{};
        found.settled = running ? Settled::Running : Settled::NotUndone;
    }
    return found;
}

void SettleReplaced(const VolumeRewrite& rewrite) {
    if (rewrite.journal.empty())
        return;
    const UniqueFd journalFolder = OpenJournalFolder(false);
    if (!journalFolder)
        return;
    const int at = journalFolder.Get();
    struct stat st {};
    const UniqueFd fd = OpenJournal(at, rewrite.journal, st);
    // Held across the change, so that no rewrite's journal that took the name meanwhile is touched.
    if (!fd || FileIdentity::OfStat(st) != rewrite.journalFile || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 ||
        !NamedInFolder(at, rewrite.journal, fd.Get()))
        return;
    const std::string aside = rewrite.journal + std::string(kSetAsideSuffix);
    if (rewrite.namesTheVolume ? ::unlinkat(at, rewrite.journal.c_str(), 0) == 0
                               : ::renameat(at, rewrite.journal.c_str(), at, aside.c_str()) == 0)
        SyncFolder(at);
}

std::string RewriteJournal::Folder() {
    return GetStateFolder() + "/journal";
}

std::optional<RewriteJournal> RewriteJournal::Begin(int folderFd, const std::string& name,
                                                    const struct stat& old, std::string_view oldBytes,
                                                    std::string_view newBytes) {
    if (oldBytes.size() > kMaxSideBytes || newBytes.size() > kMaxSideBytes)
        return std::nullopt;
    SeenFile file;
    {
        struct stat now {};
        const UniqueFd fd = OpenCheckedFile(folderFd, name, old, O_RDONLY, now);
        if (!fd || !See(folderFd, name, fd.Get(), now, file))
            return std::nullopt;
    }
    UniqueFd journalFolder = OpenJournalFolder(true);
    if (!journalFolder)
        return std::nullopt;
    const int at = journalFolder.Get();
    // A journal of this file still there, under any name (its file holds bytes no rewrite of ours
    // explains, or its rewrite runs now), is never written over: it may be all that is left of the
    // file's old bytes.
    if (!JournalsOf(at, ListJournals(at), file).empty())
        return std::nullopt;
    Journal journal;
    journal.path = file.path;
    journal.id = file.id;
    journal.oldBytes = oldBytes;
    journal.newBytes = newBytes;
    std::string journalName = JournalName(file);
    std::string temporary;
    UniqueFd held = CreateHeldTemporary(at, journalName + ".XXXXXX" + std::string(kTemporarySuffix), temporary);
    if (!held)
        return std::nullopt;
    // The temporary is ours to remove while we hold it: no sweep takes a held file, and no other
    // rewrite makes a file under a name that is taken.
    if (!WriteAll(held.Get(), Encode(journal)) || ::fsync(held.Get()) != 0 ||
        !MoveIntoPlace(at, temporary, journalName)) {
        ::unlinkat(at, temporary.c_str(), 0);
        return std::nullopt;
    }
    if (!SyncFolder(at)) {
        if (NamedInFolder(at, journalName, held.Get()))
            ::unlinkat(at, journalName.c_str(), 0);
        return std::nullopt;
    }
    return RewriteJournal(std::move(journalFolder), std::move(held), std::move(journalName));
}

void RewriteJournal::Finish() {
    if (!m_held)
        return;
    if (NamedInFolder(m_folder.Get(), m_name, m_held.Get()) &&
        ::unlinkat(m_folder.Get(), m_name.c_str(), 0) == 0)
        SyncFolder(m_folder.Get());
    m_held.Reset();
}

} // namespace posix
