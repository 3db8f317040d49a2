#pragma once

#include "DataCtrl.h"
#include "RecFileList.h"

#include <cstdint>
#include <string>

// The state of one folder walk of a loader, on the caller's stack.
struct ScanContext {
    LoadProgress progress; // may be empty
    // Calendar fields of the folder path being walked (year offset, month from 0, day, hour).
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int recordCount = 0; // records created
    RecFileList records; // ascending
    int total = 0; // progress total and done
    int done = 0;
    const int* minuteKeys = nullptr; // the MinuteKey filter: ascending, distinct; keyCount 0 = none
    int keyCount = 0;
    int hourKey = 0; // MinuteKey of the current hour (minute 0)
    int64_t hourStart = 0; // time of the current hour
    std::string lastRejection; // why the last rejected folder or file was refused (not shown)
};
