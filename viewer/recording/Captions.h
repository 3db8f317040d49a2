// The viewer's captions and messages, looked up by key in the language table Talvorix_string.ini
// in the program folder.
#pragma once

#include "platform/ini/CIniFile.h"

#include <string>

// The language table's file name and section.
inline constexpr const char* kLanguageTableName = "Talvorix_string.ini";
inline constexpr const char* kStringTableSection = "STRINGTABLE";

// One shared INI object, built on the first call from the path given then; later calls return the
// same object whatever path they pass. Every caller passes the language table's path.
CIniFile& GetIniFile(const std::string& path);

// The text of key in the language table; "N/A" when the key (or the table) is missing, "" for an
// empty text.
std::string LoadCaption(const std::string& key);
