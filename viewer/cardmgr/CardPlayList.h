#pragma once

#include "CardFileEntry.h"
#include "PlayListRow.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The play list of one recorder card: one row per recording start, showing the file of the most
// preferred camera present (F, then B, L, R), filtered by mode and event, sorted by date and time.
//
// The scan judges file names only, never the folders above them, so a card mounted at a path that
// happens to hold "PS" or "DN" is listed like any other. No Qt; called on the UI thread.
class CardPlayList {
public:
    using CaptionLookup = std::function<std::string(const std::string& key)>;
    // Percent of the scan done, 0..99, while it runs.
    using Progress = std::function<void(int percent)>;

    static constexpr uint64_t kMinFileBytes = 1024; // shorter files are passed over
    static constexpr int kMaxCountDepth = 8;        // how deep CountFiles descends

    // captions: the language table's lookup (LoadCaption in the program).
    explicit CardPlayList(CaptionLookup captions);

    // Rebuilds rows from the card whose root (mount point, with or without a trailing '/') is given:
    // its recording folder (vorlanth, in any case) and the year, month, day and hour folders below it;
    // each hour's files are taken in name order. Returns the number of rows. A card without the folder
    // gives no rows.
    int Scan(const std::string& cardRoot, const PlayListFilter& filter, std::vector<PlayListRow>& rows,
             const Progress& progress = {});

    // The same scan fed by hand, one file at a time in a chosen order:
    // Begin, then AddFile for each file of each hour folder, then Finish. fileCount is the progress total.
    void Begin(const PlayListFilter& filter, int fileCount, const Progress& progress = {});
    void AddFile(const std::string& folder, const std::string& name, uint64_t sizeBytes);
    int Finish(std::vector<PlayListRow>& rows);

    // Files of any kind below folder, to the depth given; symbolic links are counted, never followed.
    static int CountFiles(const std::string& folder, int maxDepth = kMaxCountDepth);

    // The card's recording folder: root + the entry named "vorlanth" in any case; empty when none.
    static std::string FindRecordFolder(const std::string& cardRoot);

private:
    bool KeepsEvent(char mode, char event) const;

    CaptionLookup m_captions;
    // --- state of the scan under way
    PlayListFilter m_filter;
    Progress m_progress;
    int m_fileCount = 0;
    int m_kept = 0;
    std::string m_previousPath;
    std::vector<CardFileEntry> m_entries;
};

// The record type a file name carries: the first of DN, DM, DS, PN, PM, PS found anywhere in it, with
// the language-table key of its list caption; null when it holds none. Give it the name only, never
// the folders above it.
struct RecordTypeName {
    const char* code;
    const char* captionKey;
};
const RecordTypeName* RecordTypeOfName(std::string_view name);

// The play list's order: by dateTime, compared byte by byte (ties keep their order in a stable sort).
bool CompareEntryTime(const CardFileEntry& a, const CardFileEntry& b);

// The checked rows as the main window's list takes them: renumbered 001, 002, ... in list order.
std::vector<PlayListRow> CheckedRowsRenumbered(const std::vector<PlayListRow>& rows);

// The minutes of the checked rows for DataCtrl::LoadCard: ascending and distinct. Rows whose date lies
// outside the loader's years (2000-2049) or does not parse are left out.
std::vector<int> MinuteKeysOfRows(const std::vector<PlayListRow>& rows);
