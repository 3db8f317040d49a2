/*
 * Looks captions up by key in the on-disk language table through one shared INI object, and falls
 * back to the copy built into the program when that file cannot be read.
 */
#include "Captions.h"

#include "viewer_res_resources.h"
#include "platform/ini/IniDocument.h"
#include "platform/paths/ViewerFiles.h"

#include <string_view>
#include <unistd.h>

CIniFile& GetIniFile(const std::string& path) {
    // A function-local static is built once, on the first call; the path passed by any later call
    // is ignored.
    static CIniFile shared(path);
    return shared;
}

std::string LoadCaption(const std::string& key) {
    // The table's place is chosen once: the shared table keeps the path it was first made with.
    static const CIniFile& table = GetIniFile(ViewerDataFile(kLanguageTableName));
    std::string text;
    CIniFile::ReadEntry(nullptr, text, table, kStringTableSection, key);
    // A missing key also reads "N/A"; the access check tells that apart from an unreadable file,
    // so a readable table's missing key stays "N/A".
    if (text == "N/A" && ::access(table.Path().c_str(), R_OK) != 0)
        return BuiltInCaption(key).value_or(text);
    return text;
}

std::optional<std::string> BuiltInCaption(const std::string& key) {
    // Parsed once from the embedded bytes on first use and kept for the program's life.
    static const IniDocument builtIn = [] {
        const auto table = viewer_res::Resource(kLanguageTableName);
        return IniDocument::FromBytes(std::string_view(reinterpret_cast<const char*>(table.data()), table.size()));
    }();
    return builtIn.Find(kStringTableSection, key);
}
