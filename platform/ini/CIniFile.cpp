#include "CIniFile.h"
#include "platform/posix/InPlaceWrite.h"
#include "platform/posix/ReplaceFile.h"
#include "platform/posix/RewriteJournal.h"

#include "IniDocument.h"
#include "platform/paths/TextConversion.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/UniqueFd.h"

namespace {

enum class ReadResult { Ok, Missing, Failed, TooLarge };

// The file a path names: a link is followed to its file, as the viewer may be given its own settings
// as a link into another folder; the path itself when it names nothing yet. A user's own file is the
// path itself, whose link is never followed.
std::string TargetOf(const std::string& path, bool usersOwn) {
    if (usersOwn)
        return path;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? path : target.string();
}

// Reads up to limit bytes of the file; TooLarge when it holds more. A rewrite in place cut short is
// undone first. A file that a rewrite in place holds now, or whose rewrite was cut short and could not
// be undone, may be half written: it reads as a file that cannot be read, so that no value of it is
// taken and no write goes over it while its journal holds the old bytes. The file is opened once,
// without following a link or waiting for a pipe's writer, and read only when the opened file is a
// regular file (of this user's, for a user's own file): what was checked is what is read. Anything else
// in its place reads as a file that cannot be read.
ReadResult ReadFileBytes(const std::string& target, size_t limit, std::string& out, bool usersOwn) {
    if (posix::SettleRewrite(target) != posix::Settled::Whole)
        return ReadResult::Failed;
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || (usersOwn && st.st_uid != ::geteuid()))
        return ReadResult::Failed;
    posix::AskSizeAnew(fd.Get()); // a write by another spelling of a card file's path ends no read early
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        if (n == 0)
            return ReadResult::Ok;
        if (out.size() + static_cast<size_t>(n) > limit) {
            out.append(buffer, limit - out.size());
            return ReadResult::TooLarge;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Replaces the file (the target of ReadFileBytes) with the bytes.
bool StoreFile(const std::string& target, const std::string& bytes) {
    const std::filesystem::path path(target);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folderFd && posix::ReplaceFileAt(folderFd.Get(), path.filename().string(), bytes);
}

} // namespace

std::string& CIniFile::ReadEntry(const char* defaultValue, std::string& out, const CIniFile& ini,
                                 const std::string& section, const std::string& key) {
    std::optional<std::string> value;
    std::string bytes;
    const ReadResult read =
        ReadFileBytes(TargetOf(ini.m_path, ini.m_usersOwn), kMaxFileBytes, bytes, ini.m_usersOwn);
    if (read == ReadResult::Ok || read == ReadResult::TooLarge)
        value = IniDocument::FromBytes(bytes).Find(section, key);
    if (!value)
        value = (defaultValue && *defaultValue) ? std::string(defaultValue) : std::string("N/A");
    out = textconv::TruncateCodePoints(*value, kMaxReadChars);
    return out;
}

bool CIniFile::WriteEntry(const CIniFile& ini, const std::string& section, const std::string& key,
                          const std::string& value) {
    std::string bytes;
    const std::string target = TargetOf(ini.m_path, ini.m_usersOwn);
    const ReadResult read = ReadFileBytes(target, kMaxFileBytes, bytes, ini.m_usersOwn);
    if (read == ReadResult::Failed || read == ReadResult::TooLarge)
        return false;
    IniDocument doc = IniDocument::FromBytes(bytes);
    const std::string stored = " " + value;
    doc.Set(section, key, textconv::TruncateCodePoints(stored, kMaxWriteChars));
    return StoreFile(target, doc.ToBytes());
}
