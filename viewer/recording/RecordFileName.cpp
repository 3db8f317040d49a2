/*
 * Checks a recording file name against the recorder's fixed 23-character layout and splits it into
 * date, time and three letters. Parse uses ChannelOf to reject an unknown camera letter, so a name
 * that passes always maps to channels 0-3.
 */
#include "RecordFileName.h"

namespace {

// An empty view gives true; Parse only passes the fixed 8- and 6-digit fields.
bool AllDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Only called after AllDigits. At most 8 digits fit easily in int, for example "20160315" gives
// 20160315.
int Number(std::string_view digits) {
    int value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

bool RecordFileName::Parse(std::string_view name, RecordFileName& out) {
    // 8 + '_' + 6 + '_' + 3 letters + ".avi"
    if (name.size() != 23 || name[8] != '_' || name[15] != '_' || name.substr(19) != ".avi") {
        return false;
    }
    const std::string_view date = name.substr(0, 8);
    const std::string_view time = name.substr(9, 6);
    const char mode = name[16];
    const char event = name[17];
    const char camera = name[18];
    if (!AllDigits(date) || !AllDigits(time) || (mode != 'D' && mode != 'P') ||
        (event != 'N' && event != 'M' && event != 'S') || ChannelOf(camera) < 0) {
        return false;
    }
    out.date = Number(date);
    out.time = Number(time);
    // dateText and timeText view into name, so they are valid only as long as the caller's string
    // is.
    out.dateText = date;
    out.timeText = time;
    out.mode = mode;
    out.event = event;
    out.camera = camera;
    return true;
}

int RecordFileName::ChannelOf(char camera) {
    switch (camera) {
    case 'F':
        return 0;
    case 'B':
        return 1;
    case 'L':
        return 2;
    case 'R':
        return 3;
    default:
        return -1;
    }
}
