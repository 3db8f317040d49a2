/*
 * Reads and writes single keys of one card's settings file, building a fresh CIniFile for each
 * call. The constructor gives the root its trailing '/' and derives the file path. An empty root
 * leaves both empty, and HasCard reports that. Every read and write first checks for a card and
 * for a symbolic link at the setup folder or the file, so a link added after construction is still
 * refused.
 */
#include "CSetupFile.h"

#include "SetupCardFiles.h"
#include "SetupKeyTable.h"
#include "platform/ini/CIniFile.h"
#include "platform/paths/TextConversion.h"

#include <sys/stat.h>

namespace {

bool IsSymbolicLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

CSetupFile::CSetupFile(std::string cardRoot) {
    if (cardRoot.empty())
        return;
    if (cardRoot.back() != '/')
        cardRoot += '/';
    m_root = std::move(cardRoot);
    m_path = SetupCardFiles::SetupFilePath(m_root);
}

bool CSetupFile::IsLinked() const {
    return IsSymbolicLink(m_root + "setup") || IsSymbolicLink(m_path);
}

std::string CSetupFile::Read(std::string_view section, std::string_view key, ModelFamily family) const {
    // A key with no reader default gives an empty default, which the other overload turns into
    // "N/A".
    return Read(section, key, std::string(SetupKeyTable::ReaderDefault(section, key, family).value_or("")));
}

std::string CSetupFile::Read(std::string_view section, std::string_view key,
                             const std::string& defaultValue) const {
    // Without a card, or with a link, the file is never opened and the default is returned
    // directly.
    if (!HasCard() || IsLinked())
        return defaultValue.empty() ? std::string("N/A") : defaultValue;
    std::string value;
    CIniFile::ReadEntry(defaultValue.c_str(), value, CIniFile(m_path), std::string(section),
                        std::string(key));
    return value;
}

std::string CSetupFile::Model() const {
    return Read("SYSTEM", "MODEL", ModelFamily::Full);
}

std::string CSetupFile::CleanValue(std::string_view value) {
    std::string clean(value);
    // Blanking line breaks and NULs keeps the value on its key's own line.
    for (char& c : clean)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return std::string(textconv::TruncateCodePoints(clean, kMaxValueChars));
}

bool CSetupFile::Write(std::string_view section, std::string_view key, std::string_view value) const {
    if (!HasCard() || IsLinked())
        return false;
    return CIniFile::WriteEntry(CIniFile(m_path), std::string(section), std::string(key), CleanValue(value));
}
