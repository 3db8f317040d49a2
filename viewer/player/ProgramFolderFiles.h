#pragma once

#include "SaveBitmap24.h"
#include "platform/paths/ViewerFiles.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// The files the viewer keeps in its program folder (or, where this user may not write them there, in
// the user's own folders: see ViewerFiles.h), and the rules by which start-up writes them.
inline constexpr const char* kMapPageName = "map.html";
inline constexpr const char* kLogoFileName = "LOGO_1.bmp";
inline constexpr int64_t kLogoFileSize = 6220826; // 1920 x 1080 x 3 + 26

// Where the bytes come from: the program's embedded files and the logo's pixels (made only when the
// logo has to be written).
struct ProgramFolderResources {
    std::span<const unsigned char> mapPage;
    std::span<const unsigned char> languageTable;
    std::span<const unsigned char> configFile;
    std::function<int(const std::string& path)> writeLogo;          // SaveBitmap24 of the logo picture
    std::function<bool(const std::string& folder)> writeMapSupport; // the files the map page loads
};

// What PrepareProgramFolder did with each file, and the path it used (empty when Skipped).
enum class FileAction { Written, Kept, Skipped, Failed };
struct ProgramFolderReport {
    FileAction mapPage = FileAction::Skipped;
    FileAction languageTable = FileAction::Skipped;
    FileAction configFile = FileAction::Skipped;
    FileAction logo = FileAction::Skipped;
    std::string mapPagePath, languageTablePath, configFilePath, logoPath;
    // Why each file is not kept in the program folder (ProgramCopyProblem; 0 where it is).
    unsigned mapPageProblems = 0, languageTableProblems = 0, configFileProblems = 0, logoProblems = 0;
};

// Where map.html lies, with the library files it loads beside it: the program folder only while
// ViewerFiles places the page and every one of those files there; problems (when given) gets why not.
std::string MapPageFilePath(const ViewerFolders& folders, unsigned* problems = nullptr);

// Writes, each where ViewerFiles places it: map.html (with the files it loads) and the language
// table at every start; only when the language table could be written, the configuration file when
// it cannot be opened for reading (an existing one is never changed) and the logo when it cannot be
// opened or is not exactly kLogoFileSize bytes long. A file that cannot be written is skipped
// (Failed); the others go on. Nothing is written through a link: a link in a file's place is refused.
ProgramFolderReport PrepareProgramFolder(const ViewerFolders& folders,
                                         const ProgramFolderResources& resources);

// One line for the user when any file lives outside the program folder or could not be written:
// why the program folder does not keep them, which files went where instead, and which were not
// written at all. Empty otherwise.
std::string DescribeUserFiles(const ViewerFolders& folders, const ProgramFolderReport& report);

// The program's own resources (embedded map page, language table and configuration file; the logo
// drawn by MakeLogoPicture).
ProgramFolderResources BuiltInProgramFolderResources();
