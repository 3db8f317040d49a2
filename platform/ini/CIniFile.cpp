#include "CIniFile.h"

#include "IniDocument.h"
#include "TextConversion.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

enum class ReadResult { Ok, Missing, Failed, TooLarge };

// Reads up to limit bytes of the file; TooLarge when it holds more.
ReadResult ReadFileBytes(const std::string& path, size_t limit, std::string& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ReadResult::Failed;
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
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

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file is created in place; an existing one is replaced through a temporary file in its folder,
// so a failed write (full card, pulled card) leaves the old file whole.
bool StoreFile(const std::string& path, const std::string& bytes, bool existed) {
    if (!existed) {
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0)
            return false;
        if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
            ::unlink(path.c_str());
            return false;
        }
        return ::close(fd.release()) == 0;
    }
    std::error_code ec;
    const std::string target = std::filesystem::canonical(path, ec).string(); // write through a link
    if (ec)
        return false;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return false;
    std::string temp = target + ".XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.get() < 0)
        return false;
    const bool ok = ::fchmod(fd.get(), st.st_mode & 07777) == 0 && WriteAll(fd.get(), bytes) &&
                    ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0 &&
                    ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    Fd dir(::open(std::filesystem::path(target).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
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
