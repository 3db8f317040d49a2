#include "ViewerFiles.h"

#include "PathParts.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/RegularFile.h"
#include "platform/posix/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUserFolderName = "Talvorix/";
// The program folder's settings file is a few lines; a larger one is not copied.
constexpr size_t kMaxSeedBytes = 1u << 20;

// An XDG folder from the environment when it is absolute, else the fallback below the home folder.
std::string UserFolder(const char* variable, const char* belowHome) {
    std::string base;
    if (const char* env = std::getenv(variable); env != nullptr && env[0] == '/') {
        base = env;
    } else {
        const std::string home = GetHomeFolder();
        base = (home == "/" ? std::string() : home) + belowHome;
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/" + kUserFolderName;
}

bool MayWrite(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Makes the user's copy from the program folder's, never replacing a copy that appeared meanwhile.
void SeedUserConfig(const std::string& programCopy, const std::string& userCopy) {
    // Never waits at the open: another user's folder may hold a pipe by that name. A link is followed,
    // as it is where the program folder's copy is looked at.
    std::string bytes;
    std::string error;
    if (posix::ReadRegularFile(programCopy, kMaxSeedBytes, bytes, error, programCopy, posix::LinkAtEnd::Followed) !=
        posix::RegularFileRead::Read)
        return;
    UniqueFd fd(::open(userCopy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        return;
    if (!posix::WriteAll(fd.Get(), bytes) || fd.Reset() != 0)
        ::unlink(userCopy.c_str()); // a half copy would be taken for the user's settings
}

} // namespace

ViewerFolders ViewerFolders::OfThisProcess() {
    ViewerFolders folders;
    GetModuleFolder(folders.program);
    folders.userData = UserFolder("XDG_DATA_HOME", "/.local/share");
    folders.userConfig = UserFolder("XDG_CONFIG_HOME", "/.config");
    return folders;
}

ProgramCopy LookAtProgramCopy(const std::string& programFolder, const std::string& name) {
    ProgramCopy copy;
    const std::string path = programFolder + name;
    copy.folderWritable =
        !programFolder.empty() && ::faccessat(AT_FDCWD, programFolder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        copy.writable = copy.folderWritable; // missing: whether this user may make it there
        return copy;
    }
    copy.present = true;
    // A link is followed: its target is the file that would be read and written.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
        return copy;
    copy.regular = S_ISREG(st.st_mode);
    copy.ownedByUser = st.st_uid == ::geteuid();
    copy.writable = copy.regular && MayWrite(path);
    return copy;
}

FileHome DataFileHome(const ProgramCopy& copy) {
    const bool usable = copy.present ? copy.regular && copy.writable : copy.writable;
    return usable ? FileHome::ProgramFolder : FileHome::UserFolder;
}

FileHome ConfigFileHome(const ProgramCopy& copy) {
    const bool own = copy.folderWritable &&
                     (copy.present ? copy.regular && copy.ownedByUser && copy.writable : copy.writable);
    return own ? FileHome::ProgramFolder : FileHome::UserFolder;
}

bool MakeUserFolder(const std::string& folder) {
    for (size_t pos = folder.find('/', 1); pos != std::string::npos; pos = folder.find('/', pos + 1))
        ::mkdir(folder.substr(0, pos).c_str(), 0700);
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ViewerDataFile(const ViewerFolders& folders, const std::string& name) {
    const FileHome home = DataFileHome(LookAtProgramCopy(folders.program, name));
    return (home == FileHome::ProgramFolder ? folders.program : folders.userData) + name;
}

std::string ViewerDataFile(const std::string& name) {
    return ViewerDataFile(ViewerFolders::OfThisProcess(), name);
}

std::string ViewerConfigFile(const ViewerFolders& folders) {
    const std::string programCopy = folders.program + kViewerConfigName;
    if (ConfigFileHome(LookAtProgramCopy(folders.program, kViewerConfigName)) == FileHome::ProgramFolder)
        return programCopy;
    const std::string userCopy = folders.userConfig + kViewerConfigName;
    struct stat st {};
    if (::lstat(userCopy.c_str(), &st) != 0 && errno == ENOENT) {
        MakeUserFolder(folders.userConfig);
        SeedUserConfig(programCopy, userCopy);
    }
    return userCopy;
}

std::string ViewerConfigFile() {
    return ViewerConfigFile(ViewerFolders::OfThisProcess());
}
