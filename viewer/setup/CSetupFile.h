#pragma once

#include "ModelFamily.h"

#include <string>
#include <string_view>

// The recorder's settings file setup/setup.ini on one card, read and written key by key through
// CIniFile (a new INI object for every operation, so every read sees the file as it is now).
//
// The card is outside input: a "setup" folder or settings file that is a symbolic link is neither
// read nor written (it could lead anywhere on the PC), and a value written can never add a line of
// its own to the file.
class CSetupFile {
public:
    // A value keeps at most this many characters (the INI layer stores it after one blank, 79 in all).
    static constexpr size_t kMaxValueChars = 78;

    // `cardRoot`: the card's mount point, with or without its trailing '/'; empty when no card is open.
    explicit CSetupFile(std::string cardRoot);

    bool HasCard() const { return !m_path.empty(); }
    // <card root>/setup/setup.ini; empty without a card.
    const std::string& Path() const { return m_path; }

    // The value of the key, blanks around it removed; when the card, the file or the key is missing,
    // or the file is a link, the reader's default of the key table for the family ("N/A" for a key no
    // page reads).
    std::string Read(std::string_view section, std::string_view key, ModelFamily family) const;
    // The same with the caller's own default (an empty one reads "N/A").
    std::string Read(std::string_view section, std::string_view key, const std::string& defaultValue) const;
    // SYSTEM/MODEL ("N/A" when missing) and the family it names.
    std::string Model() const;
    ModelFamily Family() const { return ModelFamilyOf(Model()); }

    // Stores the value: line breaks and NULs become blanks and it is cut to kMaxValueChars characters,
    // never inside one. False when there is no card, the file or its folder is a link, or the write
    // failed.
    bool Write(std::string_view section, std::string_view key, std::string_view value) const;

    // The value as Write stores it.
    static std::string CleanValue(std::string_view value);

private:
    bool IsLinked() const;

    std::string m_root; // with its trailing '/'
    std::string m_path;
};
