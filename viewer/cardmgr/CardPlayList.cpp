/*
 * Builds one recorder card's play list. It walks the recording folder four folder levels down and
 * feeds each hour folder's regular files, in name order, through AddFile. Begin resets the scan
 * state, and AddFile applies the camera preference, the size, date and type checks, and collects
 * entries. Finish sorts the entries by date and time and numbers them into rows. m_previousPath
 * and m_entries carry state from one AddFile call to the next, so the three must run in that
 * order. The free functions then derive the checked, renumbered rows and the distinct minute keys.
 */
#include "CardPlayList.h"

#include "viewer/recording/RecordTime.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// True only for "." and ".."; names such as ".x" or "..x" are kept.
bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The entry's type without following a symbolic link.
mode_t EntryMode(int dirFd, const dirent& entry, uint64_t* sizeBytes = nullptr) {
    struct stat st {};
    // Without a size wanted, readdir's d_type answers directly: directories and regular files map
    // to their mode bits, and any other known type maps to 0. Only DT_UNKNOWN or a size request
    // falls through to fstatat, where a symbolic link reports S_IFLNK and never its target's type.
    if (sizeBytes == nullptr) {
        if (entry.d_type == DT_DIR)
            return S_IFDIR;
        if (entry.d_type != DT_UNKNOWN)
            return entry.d_type == DT_REG ? S_IFREG : 0;
    }
    if (::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (sizeBytes != nullptr)
        *sizeBytes = static_cast<uint64_t>(st.st_size);
    return st.st_mode & S_IFMT;
}

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

bool Contains(const std::string& text, const char* code) {
    return text.find(code) != std::string::npos;
}

bool ContainsAny(const std::string& text, std::initializer_list<const char*> codes) {
    return std::any_of(codes.begin(), codes.end(), [&](const char* c) { return Contains(text, c); });
}

// False when the text is too short for the span; for example, from 9 with count 6 needs at least
// 15 characters.
bool AllDigits(const std::string& text, size_t from, size_t count) {
    if (text.size() < from + count)
        return false;
    return std::all_of(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The record types in the order the type is picked, with their captions.
constexpr RecordTypeName kTypes[] = {
    {"DN", "IDS_CAPTION_MODE_DRIVING_NORMAL_QUARNETIX"}, {"DM", "IDS_CAPTION_MODE_DRIVING_MOTION_QUARNETIX"},
    {"DS", "IDS_CAPTION_MODE_DRIVING_SHOCK_QUARNETIX"},  {"PN", "IDS_CAPTION_MODE_PARKING_NORMAL_QUARNETIX"},
    {"PM", "IDS_CAPTION_MODE_PARKING_MOTION_QUARNETIX"}, {"PS", "IDS_CAPTION_MODE_PARKING_SHOCK_QUARNETIX"},
};

} // namespace

const RecordTypeName* RecordTypeOfName(std::string_view name) {
    // The first code in kTypes order that occurs anywhere wins, so a name holding both "PS" and
    // "DN" is taken as DN.
    for (const RecordTypeName& t : kTypes) {
        if (name.find(t.code) != std::string_view::npos)
            return &t;
    }
    return nullptr;
}

bool CompareEntryTime(const CardFileEntry& a, const CardFileEntry& b) {
    return a.dateTime < b.dateTime;
}

CardPlayList::CardPlayList(CaptionLookup captions) : m_captions(std::move(captions)) {}

std::string CardPlayList::FindRecordFolder(const std::string& cardRoot) {
    const std::string root = WithSlash(cardRoot);
    DirHandle dir(::opendir(root.c_str()));
    if (!dir)
        return {};
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // The comparison ignores case, and the entry must itself be a directory, not a link to
        // one. The first match in readdir order is returned with its own spelling.
        if (lower == "vorlanth" && EntryMode(::dirfd(dir.get()), *entry) == S_IFDIR)
            return root + name + "/";
    }
    return {};
}

int CardPlayList::CountFiles(const std::string& folder, int maxDepth) {
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir)
        return 0;
    int count = 0;
    const std::string base = WithSlash(folder);
    while (const dirent* entry = ::readdir(dir.get())) {
        if (IsDotEntry(entry->d_name))
            continue;
        // A directory adds nothing itself. At maxDepth 1 its contents are skipped, so the default
        // of 8 counts files down to seven folder levels below folder; links and other
        // non-directories count as files.
        if (EntryMode(::dirfd(dir.get()), *entry) == S_IFDIR) {
            if (maxDepth > 1)
                count += CountFiles(base + entry->d_name, maxDepth - 1);
        } else {
            ++count;
        }
    }
    return count;
}

int CardPlayList::Scan(const std::string& cardRoot, const PlayListFilter& filter,
                       std::vector<PlayListRow>& rows, const Progress& progress) {
    rows.clear();
    const std::string recordFolder = FindRecordFolder(cardRoot);
    // The total is taken before the walk so that progress has something to divide by. It counts
    // every file below the folder, including ones AddFile later passes over.
    Begin(filter, recordFolder.empty() ? 0 : CountFiles(recordFolder), progress);
    if (recordFolder.empty())
        return Finish(rows);

    // Levels 1 to 4: year, month, day and hour folders, names unchecked; level 5: the hour's files.
    std::vector<std::string> folders{recordFolder};
    // Each pass replaces folders with the subfolders one level down. After four passes only the
    // depth-four folders remain, and files lying at shallower depths are never listed.
    for (int level = 1; level <= 4; ++level) {
        std::vector<std::string> next;
        for (const std::string& folder : folders) {
            DirHandle dir(::opendir(folder.c_str()));
            if (!dir)
                continue;
            while (const dirent* entry = ::readdir(dir.get())) {
                if (!IsDotEntry(entry->d_name) && EntryMode(::dirfd(dir.get()), *entry) == S_IFDIR)
                    next.push_back(folder + entry->d_name + "/");
            }
        }
        folders = std::move(next);
    }
    // An hour's files in name order, as the card loader takes them: the cameras of one recording then
    // come together, which the channel choice relies on, whatever order the file system keeps them in.
    for (const std::string& folder : folders) {
        DirHandle dir(::opendir(folder.c_str()));
        if (!dir)
            continue;
        std::vector<std::pair<std::string, uint64_t>> files;
        while (const dirent* entry = ::readdir(dir.get())) {
            if (IsDotEntry(entry->d_name))
                continue;
            uint64_t size = 0;
            // Asking for a size forces fstatat, so only real regular files are listed (links are
            // not), each with the size the minimum-size check needs.
            if (EntryMode(::dirfd(dir.get()), *entry, &size) == S_IFREG)
                files.emplace_back(entry->d_name, size);
        }
        // Pairs sort by name first; names in one folder are distinct, so the size never decides
        // the order.
        std::sort(files.begin(), files.end());
        for (const auto& [name, size] : files)
            AddFile(folder, name, size);
    }
    return Finish(rows);
}

void CardPlayList::Begin(const PlayListFilter& filter, int fileCount, const Progress& progress) {
    m_filter = filter;
    m_progress = progress;
    m_fileCount = fileCount;
    m_kept = 0;
    m_previousPath.clear();
    m_entries.clear();
    if (m_progress)
        m_progress(0);
}

// With all set, every type passes. Otherwise the mode must match the driving choice (any mode
// letter but 'D' counts as not driving), and the event letter must have its own flag set.
bool CardPlayList::KeepsEvent(char mode, char event) const {
    if (m_filter.all)
        return true;
    if ((mode == 'D') != m_filter.driving)
        return false;
    switch (event) {
    case 'N':
        return m_filter.normal;
    case 'M':
        return m_filter.motion;
    case 'S':
        return m_filter.shock;
    default:
        return false;
    }
}

void CardPlayList::AddFile(const std::string& folder, const std::string& name, uint64_t sizeBytes) {
    // Code test. Driving-motion ("DM") is not among the codes the recorder's tools list.
    if (!ContainsAny(name, {"DN", "DS", "PN", "PM", "PS"}))
        return;
    const std::string path = WithSlash(folder) + name;

    // Channel choice: another camera's file of the recording just seen replaces it only when its
    // camera is preferred (F over B over L over R).
    if (m_previousPath.size() >= 5) {
        // The key is the previous path minus its last five characters. For example,
        // "a/REC_DNF.mp4" gives "a/REC_DN", which "a/REC_DNB.mp4" shares, so the two are taken as
        // cameras of one recording.
        const std::string key = m_previousPath.substr(0, m_previousPath.size() - 5);
        if (path.compare(0, key.size(), key) == 0) {
            const std::string previousName = m_previousPath.substr(m_previousPath.rfind('/') + 1);
            bool replace = false;
            // F replaces anything, B replaces anything but F, and L replaces only R. R, or a name
            // with none of these codes, never replaces, so the earlier file stays and this one is
            // dropped.
            if (m_entries.empty())
                replace = false;
            else if (ContainsAny(name, {"DNF", "DSF", "PMF", "PNF", "PSF"}))
                replace = true;
            else if (ContainsAny(name, {"DNB", "DSB", "PMB", "PNB", "PSB"}))
                replace = !ContainsAny(previousName, {"DNF", "DSF", "PMF", "PNF", "PSF"});
            else if (ContainsAny(name, {"DNL", "DSL", "PML", "PNL", "PSL"}))
                replace = ContainsAny(previousName, {"DNR", "DSR", "PMR", "PNR", "PSR"});
            if (!replace)
                return;
            // The previous file may itself have been dropped by the size, date or type checks, so
            // the last entry is removed only when it is that file.
            if (m_entries.back().filePath == m_previousPath)
                m_entries.pop_back();
        }
    }
    // Set before the size and name checks, so a file dropped below still becomes the one that
    // later cameras are compared with.
    m_previousPath = path;

    if (sizeBytes < kMinFileBytes)
        return;
    // Date and time from the name: YYYYMMDD, one separator, hhmmss. A name without them is no recording.
    if (!AllDigits(name, 0, 8) || !AllDigits(name, 9, 6))
        return;
    // Characters 0-3, 4-5 and 6-7 become YYYY-MM-DD, and 9-10, 11-12 and 13-14 become hh:mm:ss.
    // The character at index 8 may be anything.
    const std::string date = name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2);
    const std::string time = name.substr(9, 2) + ":" + name.substr(11, 2) + ":" + name.substr(13, 2);

    const RecordTypeName* type = RecordTypeOfName(name);
    if (type == nullptr || !KeepsEvent(type->code[0], type->code[1]))
        return;

    m_entries.push_back({m_captions(type->captionKey), date + " " + time, name, path});
    ++m_kept;
    // Kept entries are measured against every counted file, minus one, then clamped to 0..99. For
    // example, 50 kept of 200 counted gives 50*100/200-1 = 24.
    if (m_progress && m_fileCount != 0)
        m_progress(std::clamp(m_kept * 100 / m_fileCount - 1, 0, 99));
}

int CardPlayList::Finish(std::vector<PlayListRow>& rows) {
    // The stable sort keeps name order among entries that share a date and time.
    std::stable_sort(m_entries.begin(), m_entries.end(), CompareEntryTime);
    rows.clear();
    rows.reserve(m_entries.size());
    for (const CardFileEntry& e : m_entries) {
        char number[16];
        std::snprintf(number, sizeof number, "%03d", static_cast<int>(rows.size()) + 1);
        // dateTime reads "YYYY-MM-DD hh:mm:ss", so its first 10 characters are the date and the 8
        // from index 11 are the time. Every new row starts checked, and numbers are 1-based,
        // padded to three digits.
        rows.push_back({number, e.dateTime.substr(0, 10), e.dateTime.substr(11, 8), e.typeText, e.fileName,
                        e.filePath, true});
    }
    m_entries.clear();
    m_previousPath.clear();
    if (m_progress)
        m_progress(0);
    return static_cast<int>(rows.size());
}

// Numbers follow the order of the kept rows: rows 001, 002 and 003 with 002 unchecked become 001
// and 002.
std::vector<PlayListRow> CheckedRowsRenumbered(const std::vector<PlayListRow>& rows) {
    std::vector<PlayListRow> out;
    for (const PlayListRow& row : rows) {
        if (!row.checked)
            continue;
        out.push_back(row);
        char number[16];
        std::snprintf(number, sizeof number, "%03d", static_cast<int>(out.size()));
        out.back().number = number;
    }
    return out;
}

std::vector<int> MinuteKeysOfRows(const std::vector<PlayListRow>& rows) {
    std::vector<int> keys;
    for (const PlayListRow& row : rows) {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (!row.checked || std::sscanf(row.date.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3 ||
            std::sscanf(row.time.c_str(), "%2d:%2d:%2d", &hour, &minute, &second) != 3)
            continue;
        // The year goes to MinuteKeyOf as an offset from 2000 and the month from 0; for example,
        // year 2024 and month 3 pass as 24 and 2.
        if (year < 2000 || year > 2049 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
            minute > 59)
            continue;
        keys.push_back(MinuteKeyOf(year - 2000, month - 1, day, hour, minute));
    }
    // Rows of the same minute give equal keys; sorting and then unique leaves one key per minute.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}
