/*
 * Finds or creates the record of one recording start in a list kept in ascending (minuteStart,
 * firstSecond) order. InsertRecFile first searches backwards for a record of the same minute whose
 * channels already carry the second, and otherwise walks back from the end to the insertion point
 * and inserts a record built by NewRecFileInfo.
 */
#include "RecFileList.h"

#include <algorithm>
#include <iterator>

std::unique_ptr<RecFileInfo> NewRecFileInfo(int64_t minuteStart, int second) {
    auto record = std::make_unique<RecFileInfo>();
    record->minuteStart = minuteStart;
    record->firstSecond = second;
    return record;
}

RecFileInfo* InsertRecFile(int second, int64_t minuteStart, RecFileList& list, bool& isNew) {
    // Files arrive in name order, so the match and the insertion point are near the end.
    for (auto r = list.rbegin(); r != list.rend() && (*r)->minuteStart >= minuteStart; ++r) {
        RecFileInfo& record = **r;
        // The reverse scan stops at the first record of an earlier minute. A record matches only
        // through nameSecond, so a fresh record whose channels are all still kNoFile is never
        // found here.
        if (record.minuteStart == minuteStart &&
            std::find(record.nameSecond.begin(), record.nameSecond.end(), second) != record.nameSecond.end()) {
            isNew = false;
            return &record;
        }
    }
    auto it = list.end();
    // Steps back past every record at or after (minuteStart, second), so the new record goes
    // before records with an equal first second. For example, with seconds 0 and 30 of one minute
    // and second 15, it lands between them.
    while (it != list.begin()) {
        const RecFileInfo& before = **std::prev(it);
        if (before.minuteStart < minuteStart || (before.minuteStart == minuteStart && before.firstSecond < second)) {
            break;
        }
        --it;
    }
    isNew = true;
    // std::list does not move nodes on insertion, so the returned pointer stays valid while the
    // node is in the list.
    return list.insert(it, NewRecFileInfo(minuteStart, second))->get();
}
