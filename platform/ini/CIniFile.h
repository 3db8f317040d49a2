// The only way the viewer reads and writes INI files: the recorder's settings file on the card, the
// viewer's own settings and the language table. Nothing is cached: every read sees the file as it is
// and every write reaches the file at once.
#pragma once

#include <string>
#include <utility>

class CIniFile {
public:
    // Values read are cut to this many characters.
    static constexpr size_t kMaxReadChars = 1022;
    // A written value, with the blank put in front of it, keeps at most this many characters.
    static constexpr size_t kMaxWriteChars = 79;
    // INI files larger than this are not parsed past it, and are never rewritten.
    static constexpr size_t kMaxFileBytes = 8u << 20;

    // Binds to the file; it need not exist.
    explicit CIniFile(std::string path) : m_path(std::move(path)) {}
    // Binds to a file that must be this user's own (the viewer's settings file): it is read only when,
    // opened without following a link, it is a regular file of this user's. Anything else in its
    // place (a link, another user's file, a pipe) reads as a file that cannot be read: every key
    // gives its default, and no write changes it.
    static CIniFile UsersOwn(std::string path) {
        CIniFile ini(std::move(path));
        ini.m_usersOwn = true;
        return ini;
    }

    const std::string& Path() const { return m_path; }

    // out = the value of key in section, or the default when the file, section or key is missing.
    // A null or empty default reads as "N/A". The result is cut to kMaxReadChars characters.
    static std::string& ReadEntry(const char* defaultValue, std::string& out, const CIniFile& ini,
                                  const std::string& section, const std::string& key);

    // Stores " " + value, cut to kMaxWriteChars characters, so the line reads KEY= VALUE. A missing
    // section or key is added; every other line keeps its bytes. The file keeps its encoding (UTF-16LE
    // with its byte-order mark, or 8-bit). Returns false when the file could not be read or written,
    // or is read-only (no write bit, or not writable by this user); the file is then unchanged.
    static bool WriteEntry(const CIniFile& ini, const std::string& section, const std::string& key,
                           const std::string& value);

private:
    std::string m_path;
    bool m_usersOwn = false;
};
