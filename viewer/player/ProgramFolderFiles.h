#pragma once

#include "SaveBitmap24.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// The files the viewer keeps in its program folder, and the rules by which start-up writes them.
inline constexpr const char* kMapPageName = "map.html";
inline constexpr const char* kConfigFileName = "Talvorix_config.ini";
inline constexpr const char* kLogoFileName = "LOGO_1.bmp";
inline constexpr int64_t kLogoFileSize = 6220826; // 1920 x 1080 x 3 + 26

// Where the bytes come from: the program's embedded files and the logo's pixels (made only when the
// logo has to be written).
struct ProgramFolderResources {
    std::span<const unsigned char> mapPage;
    std::span<const unsigned char> languageTable;
    std::span<const unsigned char> configFile;
    std::function<int(const std::string& path)> writeLogo; // SaveBitmap24 of the logo picture
    std::function<bool(const std::string& folder)> writeMapSupport; // the files the map page loads
};

// What PrepareProgramFolder did with each file.
enum class FileAction { Written, Kept, Skipped, Failed };
struct ProgramFolderReport {
    FileAction mapPage = FileAction::Skipped;
    FileAction languageTable = FileAction::Skipped;
    FileAction configFile = FileAction::Skipped;
    FileAction logo = FileAction::Skipped;
};

// Writes into folder (with its trailing '/'): map.html (with the files it loads) and the language
// table at every start; only
// when the language table could be written, the configuration file when it cannot be opened for
// reading (an existing one is never changed) and the logo when it cannot be opened or is not exactly
// kLogoFileSize bytes long. A file that cannot be written is skipped (Failed); the others go on.
ProgramFolderReport PrepareProgramFolder(const std::string& folder, const ProgramFolderResources& resources);

// The program's own resources (embedded map page, language table and configuration file; the logo
// drawn by MakeLogoPicture).
ProgramFolderResources BuiltInProgramFolderResources();
