/*
 * Walks a card's recording folders as year, month, day, hour and file levels, and turns each
 * accepted entry into index data. WalkLevel lists each folder in sorted order and descends only
 * below entries the callback accepts. OnRecordEntry is the indexing callback: it checks a folder's
 * number against its level, or parses and checks a file name, and reports a rejection by keeping
 * its message. Folder checks write the current year, month, day and hour into the ScanContext, and
 * the level-5 file checks compare against them, so the walk's depth-first order keeps those fields
 * right.
 */
#include "CardWalk.h"

#include "BuiltInTables.h"
#include "CalendarHelpers.h"
#include "DataCtrl.h"
#include "LoadAviIndex.h"
#include "RecordFileName.h"
#include "RecordTime.h"
#include "ScanContext.h"
#include "platform/paths/PathParts.h"

#include <algorithm>
#include <dirent.h>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

bool EndsWithAvi(std::string_view name) {
    if (name.size() < 4) {
        return false;
    }
    const std::string_view ext = name.substr(name.size() - 4);
    // Only ASCII letters are folded, so the test does not depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return ext[0] == '.' && lower(ext[1]) == 'a' && lower(ext[2]) == 'v' && lower(ext[3]) == 'i';
}

// The names of a folder's entries in name order (an index must not depend on the file system's order);
// only *.avi names (any case) when aviOnly. A file or a missing folder lists nothing.
std::vector<std::string> ListFolder(const std::string& folder, bool aviOnly) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    // readdir returns null at the end of the listing, which ends the loop.
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (aviOnly && !EndsWithAvi(name))) {
            continue;
        }
        names.emplace_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Child(const std::string& folder, const std::string& name) {
    // Avoids a doubled slash when the folder already ends in one; an empty folder gives "/name".
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + '/' + name;
}

void WalkLevel(const std::string& folder, int level,
               const std::function<bool(int level, const std::string& path)>& callback) {
    // Only level 5, the content of an hour folder, is filtered to *.avi; levels 1-4 list every
    // entry, files included, and leave them to the callback.
    for (const std::string& name : ListFolder(folder, level == 5)) {
        const std::string path = Child(folder, name);
        // Recursion stops at level 5 even when the callback accepts, so a folder among an hour's
        // files is never entered.
        if (callback(level, path) && level < 5) {
            WalkLevel(path, level + 1, callback);
        }
    }
}

// A run of digits as a number; runs too long for an int saturate, so every range check refuses them.
int FolderValue(const std::string& digits) {
    int64_t value = 0;
    for (char c : digits) {
        // Example: "2024" gives 2024; a run of twelve nines stops at 1,000,000,000, which every
        // level's upper bound refuses.
        value = std::min<int64_t>(value * 10 + (c - '0'), 1'000'000'000);
    }
    return static_cast<int>(value);
}

// Rejections are exceptions so that any check can end the entry at once; OnRecordEntry turns them
// back into a false return.
[[noreturn]] void Reject(const std::string& message) { throw std::runtime_error(message); }

void CheckFolder(DataCtrl& data, int level, const std::string& name, ScanContext& context) {
    // Must pass before FolderValue, which takes every character as a digit.
    if (!MatchFolderName(name, context)) {
        Reject("the name of this folder is not a number [" + name + "].");
    }
    const int value = FolderValue(name);
    switch (level) {
    case 1:
        // The calendar covers 2000 to 2049.
        if (value > 49) {
            Reject("year should be in range of 0 ~ 49 but " + name + ".");
        }
        context.year = value;
        break;
    case 2:
        if (value < 1 || value >= 13) {
            Reject("month should be in range of 1 ~ 12 but " + name + ".");
        }
        // Folder months are 1-12; the context keeps months from 0, as DaysInMonth and the calendar
        // tables take them.
        context.month = value - 1;
        break;
    case 3:
        // The recorder never writes day 0; it would index a day slot that no calendar date has.
        if (value < 1 || value > DaysInMonth(CalendarRecord{context.year, context.month})) {
            Reject("day is out of range [" + name + "].");
        }
        context.day = value;
        break;
    default: {
        if (value > 23) {
            Reject("hour should be in range of 0 ~ 23 but " + name + ".");
        }
        context.hour = value;
        // The hour is part of the index from now on, even when none of its files is accepted.
        data.GetHourData(context.year, context.month, context.day, context.hour);
        // hourKey is the MinuteKey of minute 0 of this hour; CheckFile adds a file's minute to it
        // to test it against the chosen minutes.
        context.hourKey = MinuteKeyOf(context.year, context.month, context.day, context.hour, 0);
        // A file's minute start is hourStart + minute * 60.
        context.hourStart = MakeTime(context.year, context.month, context.day, context.hour, 0, 0);
        // done counts accepted hour folders; the progress callback gets it against context.total.
        ++context.done;
        if (context.progress) {
            context.progress(context.total, context.done);
        }
        break;
    }
    }
}

void CheckFile(const std::string& path, const std::string& name, ScanContext& context) {
    RecordFileName file;
    if (!RecordFileName::Parse(name, file)) {
        Reject("this file has incorrect name format [" + name + "].");
    }
    const int typeCode = RecordTypeOfModeEvent(file.mode, file.event);
    const int channel = RecordFileName::ChannelOf(file.camera);
    if (channel < 0) {
        Reject(std::string("this file has incorrect channel number [") + file.camera + "].");
    }
    // file.time is hhmmss: 143005 gives minute 30 and second 5, and its hour 14 must match the
    // hour folder.
    const int minute = file.time / 100 % 100;
    const int second = file.time % 100;
    // file.date is yymmdd and must agree with the folders holding it; e.g. 240315 needs year
    // folder 24, month folder 03 and day folder 15.
    if (file.date / 10000 % 100 != context.year) {
        Reject("year mismatch.");
    }
    if (file.date / 100 % 100 != context.month + 1) {
        Reject("month mismatch.");
    }
    if (file.date % 100 != context.day) {
        Reject("day mismatch.");
    }
    if (file.time / 10000 != context.hour) {
        Reject("hour mismatch.");
    }
    if (minute > 59) {
        Reject("wrong minute value.");
    }
    // Seconds up to 60 pass this check, one above the usual range.
    if (second > 60) {
        Reject("wrong second value.");
    }
    // With keyCount 0 every valid file is taken; otherwise the file's MinuteKey must be one of the
    // ascending minuteKeys, found by binary search.
    if (context.keyCount > 0) {
        const int fileKey = context.hourKey + minute;
        const int* end = context.minuteKeys + context.keyCount;
        const int* at = std::lower_bound(context.minuteKeys, end, fileKey);
        if (at == end || *at != fileKey) {
            Reject("this file has invalid timestamp.");
        }
    }
    bool isNew = false;
    // InsertRecFile gives the record for this minute start and second and sets isNew when it made
    // it; only then are the calendar fields written and recordCount raised.
    RecFileInfo* record = InsertRecFile(second, context.hourStart + minute * 60, context.records, isNew);
    if (isNew) {
        record->firstSecond = second;
        record->year = static_cast<uint8_t>(context.year);
        record->month = static_cast<uint8_t>(context.month);
        record->day = static_cast<uint8_t>(context.day);
        record->hour = static_cast<uint8_t>(context.hour);
        record->minute = static_cast<uint8_t>(minute);
        ++context.recordCount;
    }
    if (record->nameSecond[channel] != RecFileInfo::kNoFile) {
        // Another file of this channel and second (another type) was indexed before: this file takes
        // the channel, so nothing of the other one's index may stay (its offsets would be read from
        // this file).
        record->frames[channel].clear();
        if (channel == 0) {
            record->audio.clear();
        }
    }
    // The channel slot now names this file, with its type, the second from its name and its path,
    // before its AVI index is read into the record.
    record->typeCode[channel] = static_cast<uint8_t>(typeCode);
    record->nameSecond[channel] = static_cast<uint8_t>(second);
    record->path[channel] = path;
    LoadAviIndex(channel, *record, path, second);
}

} // namespace

void WalkRecordFolders(DataCtrl& /*data*/, const std::string& rootFolder,
                       const std::function<bool(int level, const std::string& path)>& callback) {
    // Levels are numbered from 1 for the entries of the root folder.
    WalkLevel(rootFolder, 1, callback);
}

bool CountHourFolders(int level, const std::string& /*path*/, int& counter) {
    // Levels 1-3 are descended into; a level-4 entry is counted and not entered, so the count pass
    // never lists files.
    if (level < 4) {
        return true;
    }
    if (level == 4) {
        ++counter;
    }
    return false;
}

bool MatchFolderName(const std::string& name, ScanContext& /*context*/) {
    // Only ASCII digits count; an empty name is refused.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool OnRecordEntry(DataCtrl& data, int level, const std::string& path, ScanContext& context) {
    // The level, not the path's shape, decides which check applies; the checks see only the last
    // path component.
    const std::string name = LastPathComponent(path);
    try {
        if (level >= 1 && level <= 4) {
            CheckFolder(data, level, name, context);
        } else if (level == 5) {
            CheckFile(path, name, context);
        } else {
            return false;
        }
    } catch (const std::exception& rejection) {
        context.lastRejection = rejection.what();
        return false;
    }
    return true;
}
