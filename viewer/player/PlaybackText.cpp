/*
 * Converts playback values to the window's texts. It turns minute keys to and from time fields,
 * formats milli-g readings, and writes micro-degree coordinates as degree-minute-second text or as
 * a plain decimal.
 */
#include "PlaybackText.h"

#include "viewer/recording/RecordTime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

int MinuteKey(int yy, int mm0, int dd, int hh, int mi) {
    return MinuteKeyOf(yy, mm0, dd, hh, mi);
}

// Reads the key as mixed radix: minute base 60, then hour 24, day 32, month 12, then year. 1440 =
// 60 x 24, 46080 = 1440 x 32 and 552960 = 46080 x 12.
void MinuteKeyToTime(int key, PlayFields& out) {
    out.mi = static_cast<uint8_t>(key % 60);
    out.hh = static_cast<uint8_t>((key / 60) % 24);
    out.dd = static_cast<uint8_t>((key / 1440) % 32);
    out.yy = static_cast<uint8_t>(key / 552960);
    out.mm0 = static_cast<uint8_t>((key / 46080) % 12);
    out.ss = 0;
}

std::string FormatGValue(int milliG) {
    const long magnitude = std::labs(static_cast<long>(milliG));
    char text[32];
    std::snprintf(text, sizeof text, "%c%ld.%03ldG ", milliG <= 0 ? '-' : '+', magnitude / 1000, magnitude % 1000);
    return text;
}

std::string FormatDegrees(int microDegrees, bool isLatitude) {
    // Whole hundredths of an arc second, so that the carry into minutes and degrees is exact.
    const double d = std::fabs(static_cast<double>(microDegrees)) / 1000000.0;
    // Example: 37566535 micro-degrees is 13523953 hundredths. That gives 37 degrees, 33 minutes
    // and 5953 hundredths, so 59.53 seconds.
    const auto hundredths = static_cast<long long>(std::llround(d * 360000.0));
    const long long degrees = hundredths / 360000;
    const long long minutes = (hundredths / 6000) % 60;
    const double seconds = static_cast<double>(hundredths % 6000) / 100.0;
    // Zero counts as S or W.
    const char letter = isLatitude ? (microDegrees > 0 ? 'N' : 'S') : (microDegrees > 0 ? 'E' : 'W');
    char text[64];
    std::snprintf(text, sizeof text, "  %03lld\xC2\xBA %02lld' %02.2f\" %c  ", degrees, minutes, seconds, letter);
    return text;
}

std::string ScriptDegrees(int microDegrees) {
    // Another program reads this number: the user's locale (a decimal comma) must not reach it.
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, microDegrees / 1000000.0, std::chars_format::fixed, 6);
    return std::string(text, end.ptr);
}
