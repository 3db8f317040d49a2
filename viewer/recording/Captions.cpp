#include "Captions.h"

#include "platform/paths/PathParts.h"

CIniFile& GetIniFile(const std::string& path) {
    static CIniFile shared(path);
    return shared;
}

std::string LoadCaption(const std::string& key) {
    std::string folder;
    GetModuleFolder(folder);
    std::string text;
    CIniFile::ReadEntry(nullptr, text, GetIniFile(folder + kLanguageTableName), kStringTableSection, key);
    return text;
}
