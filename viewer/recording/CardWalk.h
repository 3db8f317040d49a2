#pragma once

#include <functional>
#include <string>

class DataCtrl;
struct ScanContext;

// The walk over a card's recording folder: every entry of the folder (level 1: years), and below each
// entry for which callback returns true, levels 2 (months), 3 (days) and 4 (hours); in an hour folder
// accepted by the callback, every *.avi entry at level 5. Entries are taken in name order; "." and
// ".." are passed over.
void WalkRecordFolders(DataCtrl& data, const std::string& rootFolder,
                       const std::function<bool(int level, const std::string& path)>& callback);

// Callback of the count pass: descends to level 3 and counts every entry at level 4.
bool CountHourFolders(int level, const std::string& path, int& counter);

// Validates and indexes one folder (levels 1-4) or file (level 5). False when it was rejected; the
// reason is kept in context.lastRejection.
bool OnRecordEntry(DataCtrl& data, int level, const std::string& path, ScanContext& context);

// True when the whole name is a run of decimal digits.
bool MatchFolderName(const std::string& name, ScanContext& context);
