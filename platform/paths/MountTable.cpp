/*
 * Parses a Linux mountinfo table into entries holding the device major and minor, mount point,
 * file-system type and source. It then answers which mount is visible at a point or holds a path.
 * Read loads at most kMaxTableBytes and hands the text to Parse, which skips malformed lines
 * without reporting them. m_entries keeps file order, and the queries rely on it: a later entry
 * for the same mount point is taken as lying on top. IsRemoteOrVirtualFileSystem is a separate
 * lookup of a type name in a fixed list.
 */
#include "MountTable.h"

#include "platform/posix/FileIo.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <sstream>

namespace {

// 4 << 20 is 4 MiB.
constexpr size_t kMaxTableBytes = 4 << 20;

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Needs three characters after the backslash: "a\040b" becomes "a b". A backslash without
        // three octal digits, or with a value of 0 or above 255, is copied literally.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                const int value = (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0');
                if (value > 0 && value < 256) {
                    out.push_back(static_cast<char>(value));
                    i += 3;
                    continue;
                }
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    // Runs of spaces and tabs count as one separator, and a blank line yields no fields.
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        if (end > pos)
            fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

bool ParseUnsigned(std::string_view text, unsigned& value) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "8a" and empty text both fail.
    return ec == std::errc() && ptr == text.data() + text.size();
}

std::string WithoutTrailingSlash(std::string path) {
    // size > 1 keeps "/" as the root, while "/mnt//" becomes "/mnt".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

MountTable MountTable::Read(const std::string& mountInfoPath) {
    return Parse(posix::ReadFileUpTo(mountInfoPath, kMaxTableBytes));
}

MountTable MountTable::Parse(std::string_view text) {
    MountTable table;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        // Moves past the newline; a last line without one ends at text.size().
        pos = end + 1;

        // id parent major:minor root mountpoint options [optional fields...] - fstype source superopts
        const auto fields = SplitBlanks(line);
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // Needs the six fixed fields before the "-" separator and at least fstype, source and
        // superopts after it.
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3)
            continue;
        const std::string_view dev = fields[2];
        const auto colon = dev.find(':');
        Entry entry;
        if (colon == std::string_view::npos || !ParseUnsigned(dev.substr(0, colon), entry.major) ||
            !ParseUnsigned(dev.substr(colon + 1), entry.minor))
            continue;
        // fields[4] is the mount point, unescaped and then trimmed, so "/media/card/" and
        // "/media/card" compare equal in the queries.
        entry.mountPoint = WithoutTrailingSlash(Unescape(fields[4]));
        if (entry.mountPoint.empty() || entry.mountPoint.front() != '/')
            continue;
        entry.fsType = Unescape(dash[1]);
        entry.source = Unescape(dash[2]);
        table.m_entries.push_back(std::move(entry));
    }
    return table;
}

std::vector<MountTable::Entry> MountTable::VisibleMounts() const {
    std::map<std::string, const Entry*> top;
    // Keyed by mount point, so a later entry overwrites an earlier one and the output is ordered
    // by mount point string.
    for (const Entry& e : m_entries)
        top[e.mountPoint] = &e;
    std::vector<Entry> out;
    out.reserve(top.size());
    for (const auto& [point, entry] : top)
        out.push_back(*entry);
    return out;
}

std::optional<MountTable::Entry> MountTable::MountOf(const std::string& absolutePath) const {
    if (absolutePath.empty() || absolutePath.front() != '/')
        return std::nullopt;
    std::optional<Entry> best;
    for (const Entry& e : m_entries) {
        const std::string& mp = e.mountPoint;
        // The prefix must end at a '/' boundary, so "/media/card" does not hold "/media/cardX/f";
        // "/" holds any absolute path.
        const bool holds = mp == "/" || absolutePath == mp ||
                           (absolutePath.size() > mp.size() && absolutePath.compare(0, mp.size(), mp) == 0 &&
                            absolutePath[mp.size()] == '/');
        // A longer mount point is nearer; of equal ones the later mount lies on top.
        if (holds && (!best || mp.size() >= best->mountPoint.size()))
            best = e;
    }
    return best;
}

std::optional<MountTable::Entry> MountTable::MountAt(const std::string& mountPoint) const {
    // Trimming lets "/media/card/" match "/media/card"; the loop keeps the last match, which is
    // the mount on top.
    const std::string wanted = WithoutTrailingSlash(mountPoint);
    std::optional<Entry> found;
    for (const Entry& e : m_entries)
        if (e.mountPoint == wanted)
            found = e;
    return found;
}

bool IsRemoteOrVirtualFileSystem(const std::string& fsType) {
    static constexpr std::array<std::string_view, 33> kTypes = {
        "nfs",      "nfs4",       "cifs",        "smb3",      "smbfs",           "ncpfs",
        "afs",      "ceph",       "glusterfs",   "9p",        "fuse.sshfs",      "sshfs",
        "davfs",    "fuse.davfs", "fuse.rclone", "fuse.s3fs", "fuse.gvfsd-fuse", "proc",
        "sysfs",    "devtmpfs",   "devpts",      "tmpfs",     "ramfs",           "securityfs",
        "cgroup",   "cgroup2",    "pstore",      "bpf",       "debugfs",         "tracefs",
        "configfs", "mqueue",     "autofs"};
    // An exact, case-sensitive match against the list.
    return std::find(kTypes.begin(), kTypes.end(), fsType) != kTypes.end();
}
