#pragma once

#include <string_view>

// A recording file name as the recorder writes it: 20YYMMDD_hhmmss_<mode><event><camera>.avi, matched
// in full by (\d{8})_(\d{6})_([DP])([NMS])([FBLR])\.avi (the first two date digits are not checked).
struct RecordFileName {
    int date = 0; // the 8 date digits as a number
    int time = 0; // the 6 time digits as a number
    std::string_view dateText;
    std::string_view timeText;
    char mode = 0; // D driving, P parking
    char event = 0; // N normal, M motion, S shock
    char camera = 0; // F, B, L, R: channels 0-3

    // Fills out when name matches the pattern in full.
    static bool Parse(std::string_view name, RecordFileName& out);
    // The channel of a camera letter, or -1.
    static int ChannelOf(char camera);
};
