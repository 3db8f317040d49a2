/*
 * Decides where each of the viewer's four start-up files lives, writes or keeps them, and turns
 * the outcome into a message. PrepareProgramFolder asks ViewerFiles (and MapPageFilePath for the
 * page) for each path. It creates the user folder when a path lies outside the program folder and
 * writes through WriteWholeFile. Its report holds an action, path and problem bits per file, and
 * DescribeUserFiles reads only that report. BuiltInProgramFolderResources supplies the embedded
 * bytes and the two writer callbacks.
 */
#include "ProgramFolderFiles.h"

#include "LogoPicture.h"
#include "platform/paths/PathParts.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/OwnFileWrite.h"
#include "platform/posix/UniqueFd.h"
#include "player_res_resources.h"
#include "viewer/player/widgets/MapPageFiles.h"
#include "viewer/recording/Captions.h"
#include "viewer_res_resources.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates or empties the file and writes the bytes; false when any step fails, or when something
// other than this user's own regular file lies at the path (see OwnFileWrite.h).
bool WriteWholeFile(const std::string& path, std::span<const unsigned char> bytes) {
    UniqueFd fd = posix::OpenOwnFileForWriting(path, 0644);
    if (!fd) {
        return false;
    }
    // Success needs every byte written and Reset() to return 0, so an error at that last step also
    // gives false.
    return posix::WriteAll(fd.Get(), bytes.data(), bytes.size()) && fd.Reset() == 0;
}

// The length of a regular file that can be opened for reading, or -1 (also for a link in its place).
int64_t ReadableFileLength(const std::string& path) {
    // O_NOFOLLOW makes open fail on a symbolic link, and O_NONBLOCK keeps it from waiting on a
    // FIFO. fstat on the opened descriptor then checks the very file that was opened.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return st.st_size;
}

} // namespace

std::string MapPageFilePath(const ViewerFolders& folders, unsigned* problems) {
    // The page loads the library files from beside itself: all of them, or none, are the program
    // folder's.
    unsigned found = DataFileProblems(LookAtProgramCopy(folders.program, kMapPageName));
    for (const MapPageFile& file : MapPageSupportFiles())
        found |= DataFileProblems(LookAtProgramCopy(folders.program, file.relativePath));
    if (problems != nullptr)
        *problems = found;
    return (found == 0 ? folders.program : folders.userData) + kMapPageName;
}

ProgramFolderReport PrepareProgramFolder(const ViewerFolders& folders,
                                         const ProgramFolderResources& resources) {
    ProgramFolderReport report;
    // A file's home is the user's data folder only where the program folder's copy cannot be written.
    const auto dataFile = [&folders](const std::string& name, unsigned& problems) {
        std::string path = ViewerDataFile(folders, name, &problems);
        // A path not starting with the program folder lies in the user's folder, which is created
        // before the write.
        if (path.rfind(folders.program, 0) != 0)
            MakeUserFolder(folders.userData);
        return path;
    };

    report.mapPagePath = MapPageFilePath(folders, &report.mapPageProblems);
    if (report.mapPagePath.rfind(folders.program, 0) != 0)
        MakeUserFolder(folders.userData);
    std::string mapFolder;
    RemoveFileName(mapFolder, report.mapPagePath);
    // The support files are written only after the page succeeded, and a missing writeMapSupport
    // counts as success. Either failure marks the page Failed, but the other files go on.
    report.mapPage = WriteWholeFile(report.mapPagePath, resources.mapPage) &&
                             (!resources.writeMapSupport || resources.writeMapSupport(mapFolder))
                         ? FileAction::Written
                         : FileAction::Failed;
    report.languageTablePath = dataFile(kLanguageTableName, report.languageTableProblems);
    // A failed language table ends the run here. The configuration file and logo stay Skipped,
    // with empty paths and problem bits 0.
    if (!WriteWholeFile(report.languageTablePath, resources.languageTable)) {
        report.languageTable = FileAction::Failed;
        return report;
    }
    report.languageTable = FileAction::Written;

    report.configFilePath = ViewerConfigFile(folders, &report.configFileProblems);
    if (report.configFilePath.rfind(folders.program, 0) != 0)
        MakeUserFolder(folders.userConfig);
    // Any readable regular file, even an empty one, is kept. A link or directory in its place
    // gives -1, so a write is tried, which WriteWholeFile then refuses.
    if (ReadableFileLength(report.configFilePath) >= 0) {
        report.configFile = FileAction::Kept;
    } else {
        report.configFile = WriteWholeFile(report.configFilePath, resources.configFile) ? FileAction::Written
                                                                                        : FileAction::Failed;
    }

    report.logoPath = dataFile(kLogoFileName, report.logoProblems);
    // Only a length of exactly kLogoFileSize keeps the logo; any other length, or no readable
    // file, means rewriting it. writeLogo must return 1 for Written.
    if (ReadableFileLength(report.logoPath) == kLogoFileSize) {
        report.logo = FileAction::Kept;
    } else {
        report.logo = resources.writeLogo && resources.writeLogo(report.logoPath) == 1 ? FileAction::Written
                                                                                       : FileAction::Failed;
    }
    return report;
}

std::string DescribeUserFiles(const ViewerFolders& folders, const ProgramFolderReport& report) {
    const std::tuple<const std::string*, FileAction, unsigned> files[] = {
        {&report.mapPagePath, report.mapPage, report.mapPageProblems},
        {&report.languageTablePath, report.languageTable, report.languageTableProblems},
        {&report.configFilePath, report.configFile, report.configFileProblems},
        {&report.logoPath, report.logo, report.logoProblems},
    };
    // Folder by folder, in the order first met: the files kept there, and why they are not kept in
    // the program folder.
    std::vector<std::pair<std::string, std::string>> elsewhere;
    unsigned problems = 0;
    std::string failed;
    // Skipped files are left out, failed ones are listed by full path, and files in the program
    // folder are passed over. Only the rest add problem bits and names.
    for (const auto& [path, action, fileProblems] : files) {
        if (action == FileAction::Skipped)
            continue;
        if (action == FileAction::Failed) {
            failed += (failed.empty() ? "" : ", ") + *path;
            continue;
        }
        std::string folder;
        RemoveFileName(folder, *path);
        if (folder == folders.program)
            continue;
        problems |= fileProblems;
        // The name is the part after the folder. Files sharing a folder are joined by ", " in
        // report order, e.g. "map.html, LOGO_1.bmp".
        const std::string name = path->substr(folder.size());
        auto it = std::find_if(elsewhere.begin(), elsewhere.end(),
                               [&](const auto& e) { return e.first == folder; });
        if (it == elsewhere.end())
            elsewhere.emplace_back(folder, name);
        else
            it->second += ", " + name;
    }
    std::string text;
    if (!elsewhere.empty()) {
        // The reasons that hold for the files kept elsewhere, each said once.
        const std::pair<unsigned, const char*> reasons[] = {
            {kCopyIsLink, "a link in a file's place"},
            {kCopyIsNotAFile, "something other than a file in a file's place"},
            {kOthersMayChangeCopy, "others may change them there"},
            {kCopyIsAnotherUsers, "another user's file there"},
            {kCopyNotWritable, "not writable by this user"},
        };
        std::string why;
        // Reasons follow this table's order, each said once however many files share it.
        for (const auto& [problem, reason] : reasons) {
            if ((problems & problem) != 0)
                why += (why.empty() ? " (" : "; ") + std::string(reason);
        }
        if (!why.empty())
            why += ")";
        text = "Ostrakel: the viewer's files are not kept in the program folder " + folders.program +
               " for this user" + why + "; they are kept in";
        for (size_t i = 0; i < elsewhere.size(); ++i)
            text += (i == 0 ? " " : " and ") + elsewhere[i].first + " (" + elsewhere[i].second + ")";
        text += ".";
    }
    if (!failed.empty())
        text += (text.empty() ? "Ostrakel:" : "") + std::string(" Not written: ") + failed + ".";
    return text;
}

ProgramFolderResources BuiltInProgramFolderResources() {
    ProgramFolderResources r;
    r.mapPage = MapPageHtml();
    r.writeMapSupport = [](const std::string& folder) { return WriteMapPageSupportFiles(folder); };
    r.languageTable = viewer_res::Resource(kLanguageTableName);
    r.configFile = player_res::Resource("Talvorix_config.ini");
    // The logo is drawn only when this callback runs, that is when the file must be written. The
    // 32-bit picture is handed over with its own row length, and SaveBitmap24 copies the first
    // three bytes of each pixel.
    r.writeLogo = [](const std::string& path) {
        const QImage logo = MakeLogoPicture();
        BitmapBits bits;
        bits.width = logo.width();
        bits.height = logo.height();
        bits.bytesPerRow = static_cast<int>(logo.bytesPerLine());
        bits.bitsPerPixel = logo.depth();
        bits.bits = logo.constBits();
        return SaveBitmap24(bits, path);
    };
    return r;
}
