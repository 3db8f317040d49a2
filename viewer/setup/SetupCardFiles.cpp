#include "SetupCardFiles.h"
#include "platform/posix/ReplaceFile.h"
#include "platform/posix/UniqueFd.h"

#include "viewer/res/TextResource.h"

#include <cerrno>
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
