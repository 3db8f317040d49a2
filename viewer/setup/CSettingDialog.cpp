#include "CSettingDialog.h"

#include "TextResource.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSetupFolder = "setup";
constexpr const char* kSetupFileName = "setup.ini";

// Owns one file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    // Closes now, reporting the result (a card may report a failed write only here).
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd >= 0 && ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return true;
}

} // namespace

int CSettingDialog::DefaultSetupResource(int modelIndex) {
    switch (modelIndex) {
    case 1:
        return 1623; // PELVARN-PX-5V
    case 2:
        return 1624; // PELVARN-PX-12V
    case 3:
        return 1625; // PELVARN-MX-5V
    case 4:
        return 1626; // PELVARN-MX-12V
    default:
        return kGeneralDefaultResource; // DRUSK-S
    }
}

std::string CSettingDialog::SetupFilePath(const std::string& cardRoot) {
    std::string path = cardRoot;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + kSetupFolder + "/" + kSetupFileName;
}

bool CSettingDialog::WriteDefaultSetupFile(const std::string& cardRoot, int modelIndex) {
    return WriteSetupResource(cardRoot, DefaultSetupResource(modelIndex));
}

bool CSettingDialog::WriteSetupResource(const std::string& cardRoot, int resourceId) {
    const std::span<const unsigned char> bytes = LoadTextResource(resourceId);
    return !bytes.empty() && WriteSetupBytes(cardRoot, bytes);
}

bool CSettingDialog::WriteSetupBytes(const std::string& cardRoot, std::span<const unsigned char> bytes) {
    if (cardRoot.empty())
        return false;
    const FileDescriptor root(::open(cardRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0)
        return false;
    // The folder may exist already; whether it is a real folder is decided by the open below.
    ::mkdirat(root.Get(), kSetupFolder, 0777);
    // Neither the folder nor the file is followed when it is a symbolic link: a card's links could
    // point anywhere on the PC.
    const FileDescriptor folder(
        ::openat(root.Get(), kSetupFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0)
        return false;
    FileDescriptor file(
        ::openat(folder.Get(), kSetupFileName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.Get() < 0)
        return false;
    // Synced before success is reported: the card may be pulled right after.
    const bool written = WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0;
    return file.Close() && written;
}
