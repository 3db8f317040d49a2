#include "ViewerFiles.h"

#include "PathParts.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUserFolderName = "Talvorix/";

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

// Whether a user other than this one and root may change what lies there: it is another user's, or
// its group or others may write it (a folder they may write lets them put another file in a name's
// place).
bool OthersMayChange(const struct stat& st) {
    return (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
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
    struct stat st {};
    // The program folder is taken as the program was started from it; below it, nothing is followed.
    if (programFolder.empty() || ::stat(programFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return copy;
    copy.othersMayWrite = OthersMayChange(st);
    std::string folder = programFolder;
    size_t begin = 0;
    bool folderMissing = false;
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', begin)) {
        const std::string below = folder + name.substr(begin, slash - begin);
        if (::lstat(below.c_str(), &st) != 0) {
            folderMissing = true; // the file is missing too, to be made below folder
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            copy.present = true; // a link or a file where a folder should be: nothing can go there
            copy.link = S_ISLNK(st.st_mode);
            return copy;
        }
        copy.othersMayWrite = copy.othersMayWrite || OthersMayChange(st);
        folder = below + "/";
        begin = slash + 1;
    }
    copy.folderWritable = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    const std::string path = programFolder + name;
    if (folderMissing || ::lstat(path.c_str(), &st) != 0) {
        copy.writable = copy.folderWritable; // missing: whether this user may make it there
        return copy;
    }
    copy.present = true;
    // The name itself is judged: a link is no regular file, whatever it points at.
    copy.regular = S_ISREG(st.st_mode);
    copy.link = S_ISLNK(st.st_mode);
    copy.ownedByUser = st.st_uid == ::geteuid();
    // A link's own mode bits say nothing (they are all set): it is judged as a link.
    copy.othersMayWrite = copy.othersMayWrite || (!copy.link && OthersMayChange(st));
    copy.writable = copy.regular && MayWrite(path);
    return copy;
}

// A data file's, and what the settings file shares with them: no link, nothing but a regular file,
// nobody else who may change it, and this user may write it (or, missing, make it).
unsigned DataFileProblems(const ProgramCopy& copy) {
    unsigned problems = 0;
    if (copy.othersMayWrite)
        problems |= kOthersMayChangeCopy;
    if (copy.present && !copy.regular)
        problems |= copy.link ? kCopyIsLink : kCopyIsNotAFile;
    else if (!copy.writable)
        problems |= kCopyNotWritable;
    return problems;
}

FileHome DataFileHome(const ProgramCopy& copy) {
    return DataFileProblems(copy) == 0 ? FileHome::ProgramFolder : FileHome::UserFolder;
}

unsigned ConfigFileProblems(const ProgramCopy& copy) {
    // The settings file is replaced through a new file beside it: the folder must take one.
    unsigned problems = DataFileProblems(copy);
    if (!copy.folderWritable)
        problems |= kCopyNotWritable;
    if (copy.present && copy.regular && !copy.ownedByUser)
        problems |= kCopyIsAnotherUsers;
    return problems;
}

FileHome ConfigFileHome(const ProgramCopy& copy) {
    return ConfigFileProblems(copy) == 0 ? FileHome::ProgramFolder : FileHome::UserFolder;
}

bool MakeUserFolder(const std::string& folder, FolderProblem* problem) {
    return CreateDirectories(folder, problem, 0700);
}

std::string ViewerDataFile(const ViewerFolders& folders, const std::string& name, unsigned* problems) {
    const unsigned found = DataFileProblems(LookAtProgramCopy(folders.program, name));
    if (problems != nullptr)
        *problems = found;
    return (found == 0 ? folders.program : folders.userData) + name;
}

std::string ViewerDataFile(const std::string& name) {
    return ViewerDataFile(ViewerFolders::OfThisProcess(), name);
}

std::string ViewerConfigFile(const ViewerFolders& folders, unsigned* problems) {
    const unsigned found = ConfigFileProblems(LookAtProgramCopy(folders.program, kViewerConfigName));
    if (problems != nullptr)
        *problems = found;
    return (found == 0 ? folders.program : folders.userConfig) + kViewerConfigName;
}

std::string ViewerConfigFile() {
    return ViewerConfigFile(ViewerFolders::OfThisProcess());
}
