#include "CIniFile.h"
#include "platform/posix/ReplaceFile.h"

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

// Reads up to limit bytes of the file; TooLarge when it holds more. A user's own file is opened once,
// without following a link or waiting for a pipe's writer, and read only when the opened file is a
// regular file of this user's: what was checked is what is read.
ReadResult ReadFileBytes(const std::string& path, size_t limit, std::string& out, bool usersOwn) {
    const int ownFlags = usersOwn ? O_NOFOLLOW | O_NONBLOCK | O_NOCTTY : 0;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | ownFlags));
    if (fd.Get() < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || (usersOwn && st.st_uid != ::geteuid()))
        return ReadResult::Failed;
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

// Replaces the file a link names rather than the link; a file that does not exist yet is made under
// its own name.
bool StoreFile(const std::string& path, const std::string& bytes, bool existed) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) {
        if (existed)
            return false;
        target = path;
    }
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folderFd && posix::ReplaceFileAt(folderFd.Get(), target.filename().string(), bytes);
}

} // namespace

std::string& CIniFile::ReadEntry(const char* defaultValue, std::string& out, const CIniFile& ini,
                                 const std::string& section, const std::string& key) {
    std::optional<std::string> value;
    std::string bytes;
    const ReadResult read = ReadFileBytes(ini.m_path, kMaxFileBytes, bytes, ini.m_usersOwn);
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
    const ReadResult read = ReadFileBytes(ini.m_path, kMaxFileBytes, bytes, ini.m_usersOwn);
    if (read == ReadResult::Failed || read == ReadResult::TooLarge)
        return false;
    IniDocument doc = IniDocument::FromBytes(bytes);
    const std::string stored = " " + value;
    doc.Set(section, key, textconv::TruncateCodePoints(stored, kMaxWriteChars));
    return StoreFile(ini.m_path, doc.ToBytes(), read == ReadResult::Ok);
}
