#pragma once

#include <string>

// One row of the play list: the texts of its five columns, the file behind it and its check.
struct PlayListRow {
    std::string number;   // "%03d", from 001
    std::string date;     // YYYY-MM-DD
    std::string time;     // hh:mm:ss
    std::string typeText; // the record type's caption
    std::string fileName; // the file name shown in the last column
    std::string filePath; // the full path (not shown)
    bool checked = true;
};

// The filters of the play-list page. With `all` set nothing is filtered; otherwise a recording is
// listed when its mode matches the radio (driving or parking) and its event's check is on.
struct PlayListFilter {
    bool all = true;
    bool driving = true; // false: parking
    bool normal = true;
    bool motion = true;
    bool shock = true;
};
