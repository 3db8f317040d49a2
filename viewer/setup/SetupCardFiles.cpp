#include "SetupCardFiles.h"
#include "platform/paths/PathParts.h"
#include "platform/posix/ReplaceFile.h"
#include "platform/posix/UniqueFd.h"

#include "viewer/res/TextResource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSetupFolder = "setup";
constexpr const char* kSetupFileName = "setup.ini";

// <card root>/<name>, the card root with or without its trailing '/'.
std::string CardRootEntry(const std::string& cardRoot, const char* name) {
    std::string path = cardRoot;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + name;
}

} // namespace

int SetupCardFiles::DefaultSetupResource(int modelIndex) {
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

std::string SetupCardFiles::SetupFilePath(const std::string& cardRoot) {
    return CardRootEntry(cardRoot, kSetupFolder) + "/" + kSetupFileName;
}

bool SetupCardFiles::WriteDefaultSetupFile(const std::string& cardRoot, int modelIndex) {
    return WriteSetupResource(cardRoot, DefaultSetupResource(modelIndex));
}

bool SetupCardFiles::WriteSetupResource(const std::string& cardRoot, int resourceId) {
    const std::span<const unsigned char> bytes = LoadTextResource(resourceId);
    return !bytes.empty() && WriteSetupBytes(cardRoot, bytes);
}

bool SetupCardFiles::WriteSetupBytes(const std::string& cardRoot, std::span<const unsigned char> bytes) {
    if (cardRoot.empty())
        return false;
    const UniqueFd root(::open(cardRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0)
        return false;
    // The folder may exist already; whether it is a real folder is decided by the open below.
    ::mkdirat(root.Get(), kSetupFolder, 0777);
    // Neither the folder nor the file is followed when it is a symbolic link: a card's links could
    // point anywhere on the PC.
    const UniqueFd folder(
        ::openat(root.Get(), kSetupFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.Get() >= 0 &&
           posix::ReplaceFileAt(folder.Get(), kSetupFileName,
                                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The reason of the first step of a settings file write that fails now; empty when none does.
std::string SetupFileWriteReason(const std::string& cardRoot) {
    const std::string folderPath = CardRootEntry(cardRoot, kSetupFolder);
    const std::string filePath = folderPath + "/" + kSetupFileName;
    // The system would say "Not a directory" or "Too many levels of symbolic links" for a link, which
    // is never followed whatever it leads to.
    for (const std::string& path : {folderPath, filePath})
        if (IsLink(path))
            return path + " is a symbolic link, which is never followed";
    const UniqueFd root(::open(cardRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0)
        return std::strerror(errno);
    const UniqueFd folder(::openat(root.Get(), kSetupFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0) {
        const int error = errno;
        // A missing folder is made by the write: what stops it is what stops a new entry in the root.
        if (error != ENOENT)
            return std::strerror(error);
        const int rootError = FileCreationError(cardRoot);
        return rootError != 0 ? std::strerror(rootError) : std::string();
    }
    // Opened for writing as the file is (never waiting on a pipe), but neither made nor cut.
    const UniqueFd file(
        ::openat(folder.Get(), kSetupFileName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0 && errno != ENOENT)
        return std::strerror(errno);
    struct stat st {};
    // The write keeps a read-only file as it is, for root too, as the card's read-only attribute asks.
    if (file.Get() >= 0 && ::fstat(file.Get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
        return std::strerror(EACCES);
    // The new bytes go into a new file beside the old one first.
    const int folderError = FileCreationError(folderPath);
    return folderError != 0 ? std::strerror(folderError) : std::string();
}

} // namespace

std::string SetupCardFiles::SetupFileWriteErrorText(const std::string& cardRoot) {
    const std::string reason = SetupFileWriteReason(cardRoot);
    const std::string text = "Cannot write " + SetupFilePath(cardRoot);
    return reason.empty() ? text : text + ": " + reason;
}

bool SetupCardFiles::IsRecorderCardRoot(const std::string& cardRoot) {
    if (cardRoot.empty())
        return false;
    struct stat st {};
    return ::stat(CardRootEntry(cardRoot, "vorlanth").c_str(), &st) == 0;
}

bool SetupCardFiles::HasSetupFile(const std::string& cardRoot) {
    struct stat st {};
    return !cardRoot.empty() && ::lstat(SetupFilePath(cardRoot).c_str(), &st) == 0;
}

bool SetupCardFiles::HasSetupFolder(const std::string& cardRoot) {
    if (cardRoot.empty())
        return false;
    struct stat st {};
    return ::lstat(CardRootEntry(cardRoot, kSetupFolder).c_str(), &st) == 0;
}

bool SetupCardFiles::WriteCardRootFile(const std::string& cardRoot, const char* name,
                                       std::string_view bytes) {
    if (cardRoot.empty())
        return false;
    const UniqueFd root(::open(cardRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return root.Get() >= 0 && posix::ReplaceFileAt(root.Get(), name, bytes);
}
