// The viewer's captions and messages, looked up by key in the language table Talvorix_string.ini,
// kept where the viewer keeps its own files (the program folder, or the user's data folder where
// this user may not write the program folder).
#pragma once

#include "platform/ini/CIniFile.h"

#include <optional>
#include <string>

// The language table's file name and section.
inline constexpr const char* kLanguageTableName = "Talvorix_string.ini";
inline constexpr const char* kStringTableSection = "STRINGTABLE";

// One shared INI object, built on the first call from the path given then; later calls return the
// same object whatever path they pass. Every caller passes the language table's path.
CIniFile& GetIniFile(const std::string& path);

// The text of key in the language table; "N/A" when the key is missing, "" for an empty text. When
// the table cannot be read at all (no folder could take it), the program's built-in copy answers.
std::string LoadCaption(const std::string& key);

// The text of key in the program's built-in copy of the language table.
std::optional<std::string> BuiltInCaption(const std::string& key);
