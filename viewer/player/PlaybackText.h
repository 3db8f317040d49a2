#pragma once

#include <cstdint>
#include <string>

// The playback position: year - 2000, month from 0, day, hour, minute, second.
struct PlayFields {
    uint8_t yy = 0;
    uint8_t mm0 = 0;
    uint8_t dd = 0;
    uint8_t hh = 0;
    uint8_t mi = 0;
    uint8_t ss = 0;
    friend bool operator==(const PlayFields&, const PlayFields&) = default;
};

// MinuteKey of a minute, and the minute (second 0) of a key.
int MinuteKey(int yy, int mm0, int dd, int hh, int mi);
void MinuteKeyToTime(int key, PlayFields& out);

// A G-sensor value in milli-g as the window shows it: "+1.234G " (a minus sign for 0 and below).
std::string FormatGValue(int milliG);
// A coordinate in micro-degrees: two blanks, degrees "%03d", the degree mark U+00BA, a blank, minutes
// "%02d", an apostrophe, a blank, seconds "%02.2f", a double quote, a blank, N/S or E/W, two blanks.
// Seconds are rounded to hundredths first and carried, so a text never shows 60.00 seconds.
std::string FormatDegrees(int microDegrees, bool isLatitude);
// A coordinate in micro-degrees as the map page's script takes it: degrees with six decimals and a
// decimal point, in every locale ("37.566535").
std::string ScriptDegrees(int microDegrees);
