#pragma once

#include <cstdint>

// One event of the index's event tree: a recording start (one per recording) or an event logged in
// an hour's log.txt. start and end are TimelineSeconds; events are ordered by start, then end, and two
// events with the same start and end are the same event.
struct NaEvent {
    int64_t time = 0; // seconds since 1970 of a recording start (local calendar fields, MakeTime)
    uint8_t year = 0; // offset from 2000
    uint8_t month = 0; // from 0
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    int type = 0; // RecordTypeCode
    int start = 0;
    int end = 0;

    friend bool operator<(const NaEvent& a, const NaEvent& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    }
    friend bool operator==(const NaEvent& a, const NaEvent& b) { return a.start == b.start && a.end == b.end; }
};
