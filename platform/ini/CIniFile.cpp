#include "CIniFile.h"
#include "platform/posix/FileIo.h"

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

// Reads up to limit bytes of the file; TooLarge when it holds more.
ReadResult ReadFileBytes(const std::string& path, size_t limit, std::string& out) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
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

// A new file is created in place; an existing one is replaced through a temporary file in its folder,
// so a failed write (full card, pulled card) leaves the old file whole.
bool StoreFile(const std::string& path, const std::string& bytes, bool existed) {
    if (!existed) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.Get() < 0)
            return false;
        if (!posix::WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0) {
            ::unlink(path.c_str());
            return false;
        }
        return ::close(fd.Release()) == 0;
    }
    std::error_code ec;
    const std::string target = std::filesystem::canonical(path, ec).string(); // write through a link
    if (ec)
        return false;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return false;
    // The rename below would replace a file we may not write (it only needs the folder's right), so
    // such a file is refused, as a read-only file is: one without any write bit (the read-only
    // attribute of a card's FAT file system; refused even for root, who may write anything), or one
    // this user may not write.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    std::string temp = target + ".XXXXXX";
    UniqueFd fd(::mkstemp(temp.data()));
    if (fd.Get() < 0)
        return false;
    // The new file takes the old one's place: it keeps its owner and group as well as its mode, so a
    // write by root (or by a member of the file's group) never takes a user's settings from them. A
    // change of owner that is not ours to make (another user's file that our group may write) is left
    // out; the mode is set after it, as a change of owner clears the set-id bits.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd.Get(), st.st_uid, st.st_gid) != 0 &&
        errno != EPERM) {
        ::unlink(temp.c_str());
        return false;
    }
    const bool ok = ::fchmod(fd.Get(), st.st_mode & 07777) == 0 && posix::WriteAll(fd.Get(), bytes) &&
                    ::fsync(fd.Get()) == 0 && ::close(fd.Release()) == 0 &&
                    ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    UniqueFd dir(::open(std::filesystem::path(target).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
    return true;
}

} // namespace

std::string& CIniFile::ReadEntry(const char* defaultValue, std::string& out, const CIniFile& ini,
                                 const std::string& section, const std::string& key) {
    std::optional<std::string> value;
    std::string bytes;
    const ReadResult read = ReadFileBytes(ini.m_path, kMaxFileBytes, bytes);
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
    const ReadResult read = ReadFileBytes(ini.m_path, kMaxFileBytes, bytes);
    if (read == ReadResult::Failed || read == ReadResult::TooLarge)
        return false;
    IniDocument doc = IniDocument::FromBytes(bytes);
    const std::string stored = " " + value;
    doc.Set(section, key, textconv::TruncateCodePoints(stored, kMaxWriteChars));
    return StoreFile(ini.m_path, doc.ToBytes(), read == ReadResult::Ok);
}
