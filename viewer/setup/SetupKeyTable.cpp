/*
 * Holds every key of the recorder's settings file with its allowed values, per-family reader
 * defaults and save step, built once on first use. Keys builds the table; Find, ReaderDefault and
 * IsAllowed all go through Find's case-blind scan of it. ReaderDefault then picks the family's
 * default. IsAllowed checks the value by the key's kind, and for lists against the family's list.
 */
#include "SetupKeyTable.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

using sv = std::string_view;
using Kind = SetupKey::Kind;

// The value lists have static storage, so the spans a SetupKey keeps into them stay valid for the
// whole program.
constexpr std::array<sv, 2> kOnOff{"ON", "OFF"};
constexpr std::array<sv, 1> kOn{"ON"};
constexpr std::array<sv, 2> kYesNo{"YES", "NO"};
constexpr std::array<sv, 1> kYes{"YES"};
constexpr std::array<sv, 1> kKorean{"KO"};
constexpr std::array<sv, 2> kSpeedUnits{"KMH", "MPH"};
constexpr std::array<sv, 1> kVersion{"1.00"};
constexpr std::array<sv, 4> kMotion{"OFF", "LOW", "NORMAL", "HIGH"};
constexpr std::array<sv, 10> kSensitivity{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
constexpr std::array<sv, 4> kWifiMinutes{"5", "30", "60", "120"};
// The recorder page also takes "0" hours.
constexpr std::array<sv, 5> kCutoffHours{"6", "12", "24", "48", "0"};
constexpr std::array<sv, 2> kRevisions{"2", "1"};
constexpr std::array<sv, 2> kVoltClasses{"1", "0"};
constexpr std::array<sv, 5> kPartitions{"A", "B", "C", "D", "E"};
constexpr std::array<sv, 4> kChannelNames{"CH1", "CH2", "CH3", "CH4"};
constexpr std::array<sv, 4> kResolutions{"704x480", "720x480", "1280x720", "1920x1080"};
constexpr std::array<sv, 2> kCompactResolutions{"720x480", "360x240"};
constexpr std::array<sv, 7> kFrameRates{"1", "5", "10", "15", "20", "25", "30"};
constexpr std::array<sv, 3> kQualities{"STANDARD", "HIGH", "SUPER"};
// The 32 zones of the time page, as the file stores them.
constexpr std::array<sv, 32> kTimeZones{
    "GMT-12:00", "GMT-11:00", "GMT-10:00", "GMT-09:00", "GMT-08:00", "GMT-07:00", "GMT-06:00", "GMT-05:00",
    "GMT-04:00", "GMT-03:30", "GMT-03:00", "GMT-02:00", "GMT-01:00", "GMT+00:00", "GMT+01:00", "GMT+02:00",
    "GMT+03:00", "GMT+03:30", "GMT+04:00", "GMT+04:30", "GMT+05:00", "GMT+05:30", "GMT+05:45", "GMT+06:00",
    "GMT+06:30", "GMT+07:00", "GMT+08:00", "GMT+09:00", "GMT+09:30", "GMT+10:00", "GMT+11:00", "GMT+12:00"};

// Both family defaults start equal and no compact list is set, so the compact family uses the same
// list unless the caller changes the key afterwards, as the channel loop does.
SetupKey List(sv section, sv key, std::span<const sv> values, std::optional<sv> readerDefault, int step) {
    return {section, key, Kind::List, values, {}, readerDefault, readerDefault, step};
}

// Text and Volts keys have no list; IsAllowed checks them by kind alone.
SetupKey Other(sv section, sv key, Kind kind, std::optional<sv> readerDefault, int step) {
    return {section, key, kind, {}, {}, readerDefault, readerDefault, step};
}

std::vector<SetupKey> MakeTable() {
    std::vector<SetupKey> t = {
        List("SYSTEM", "TIMEZONE", kTimeZones, "GMT+09:00", 4),
        List("SYSTEM", "LANG", kKorean, std::nullopt, 0),
        List("SYSTEM", "BUZZER", kOnOff, "ON", 3),
        Other("SYSTEM", "MODEL", Kind::Text, std::nullopt, 0),
        List("SYSTEM", "SPEED_UNIT", kSpeedUnits, "KMH", 15),
        List("SYSTEM", "DLS", kYesNo, "NO", 14),
        List("SYSTEM", "VERSION", kVersion, std::nullopt, 0),
        List("MOTION", "THRESHOLD", kMotion, "NORMAL", 5),
    };
    // The six G-sensor axes share one list of "1" to "10", the default "5" and save step 6.
    for (sv key : {"PARKING_X", "PARKING_Y", "PARKING_Z", "DRIVING_X", "DRIVING_Y", "DRIVING_Z"})
        t.push_back(List("GSENSOR", key, kSensitivity, "5", 6));
    t.push_back(List("LED", "SECURITY", kOn, std::nullopt, 0));
    t.push_back(List("WIFI", "TIMEOUT", kWifiMinutes, "30", 13));
    t.push_back(List("BATTERY", "CUTOFF", kOnOff, "ON", 7));
    t.push_back(Other("BATTERY", "THRESHOLD", Kind::Volts, "12.0", 8)); // and step 10
    t.push_back(List("BATTERY", "TIMEOUT", kCutoffHours, "12", 9));
    t.push_back(List("BATTERY", "REVISION", kRevisions, "-1", 10));
    t.push_back(List("BATTERY", "V12", kVoltClasses, "-1", 10));
    t.push_back(Other("BATTERY", "12V", Kind::Volts, "12.0", 10));
    t.push_back(Other("BATTERY", "24V", Kind::Volts, "24.0", 10));
    t.push_back(List("STORAGE", "PARTITION", kPartitions, "A", 11));
    // Each channel gets eight keys under its own section, so the loop adds 32 keys; the channel
    // names also serve as the values allowed for NAME.
    for (sv channel : kChannelNames) {
        t.push_back(List(channel, "NAME", kChannelNames, std::nullopt, 0));
        // For the compact family, RESOLUTION takes only "720x480" or "360x240" and defaults to
        // "720x480"; the full family keeps "1280x720".
        SetupKey resolution = List(channel, "RESOLUTION", kResolutions, "1280x720", 12); // full family only
        resolution.compactValues = kCompactResolutions;
        resolution.compactDefault = "720x480";
        t.push_back(resolution);
        SetupKey frameRate = List(channel, "FRAMERATE", kFrameRates, "30", 12);
        // Only CH2's frame rate has a different compact default, "15"; the other channels' compact
        // default stays "30".
        if (channel == "CH2")
            frameRate.compactDefault = "15";
        t.push_back(frameRate);
        t.push_back(List(channel, "QUALITY", kQualities, "SUPER", 12));
        // Only channel 1's sound switch is read; the save writes one value to all four.
        t.push_back(
            List(channel, "AUDIO", kOnOff, channel == "CH1" ? std::optional<sv>("ON") : std::nullopt, 12));
        t.push_back(List(channel, "MIRROR", kOnOff, "OFF", 12));
        t.push_back(List(channel, "USE", kYes, std::nullopt, 0));
        t.push_back(List(channel, "FLIP", kOnOff, "OFF", 12));
    }
    // Both driver fields default to a single space rather than to nothing.
    t.push_back(Other("DRIVER", "NAME", Kind::Text, " ", 1));
    t.push_back(Other("DRIVER", "NUMBER", Kind::Text, " ", 2));
    return t;
}

// Lowers ASCII letters only. The four-iterator std::equal is false when the lengths differ, so
// "SYSTEM" does not match "SYSTEMS".
bool EqualsNoCase(sv a, sv b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// "12.0": digits, a point and one digit.
bool IsVolts(sv value) {
    // "12.0": the point is at 2 and the size is 4, so 2 + 2 == 4 passes. "12.05", "12." and ".5"
    // fail on the length or on an empty digit run.
    const size_t point = value.find('.');
    auto digits = [](sv s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return point != sv::npos && point + 2 == value.size() && digits(value.substr(0, point)) &&
           digits(value.substr(point + 1));
}

} // namespace

std::span<const SetupKey> SetupKeyTable::Keys() {
    // A function-local static is built on the first call, and C++ makes that first build happen
    // once even across threads; the returned span refers to this vector.
    static const std::vector<SetupKey> table = MakeTable();
    return table;
}

// Each section and key pair occurs once in the table: same-named keys such as THRESHOLD, TIMEOUT
// and NAME sit in different sections. The first match is therefore the only one.
const SetupKey* SetupKeyTable::Find(std::string_view section, std::string_view key) {
    for (const SetupKey& k : Keys())
        if (EqualsNoCase(k.section, section) && EqualsNoCase(k.key, key))
            return &k;
    return nullptr;
}

std::optional<std::string_view> SetupKeyTable::ReaderDefault(std::string_view section, std::string_view key,
                                                             ModelFamily family) {
    const SetupKey* k = Find(section, key);
    if (!k)
        return std::nullopt;
    // An unknown key and a key no page reads both give nullopt.
    return family == ModelFamily::Compact ? k->compactDefault : k->fullDefault;
}

bool SetupKeyTable::IsAllowed(std::string_view section, std::string_view key, std::string_view value,
                              ModelFamily family) {
    const SetupKey* k = Find(section, key);
    if (!k)
        return false;
    switch (k->kind) {
    case SetupKey::Kind::Text:
        // Any text passes, the empty string included.
        return true;
    case SetupKey::Kind::Volts:
        return IsVolts(value);
    case SetupKey::Kind::List:
        break;
    }
    // Only RESOLUTION has a compact list. The comparison is exact, unlike the key match, so
    // "1280X720" is not allowed.
    const auto values =
        family == ModelFamily::Compact && !k->compactValues.empty() ? k->compactValues : k->values;
    return std::find(values.begin(), values.end(), value) != values.end();
}
