#pragma once

#include <optional>
#include <string>
#include <string_view>

// How the settings file stores the battery cut-off voltage. The recorder page offers 12-volt items
// ("11.6V" to "12.4V") and 24-volt items ("23.2V" to "24.8V"); a voltage above 18.0 belongs to a
// 24-volt system. Files of layout revision "2" keep the class in V12, the chosen voltage of that class
// in 12V or 24V, and THRESHOLD scaled to a 12-volt system; older files keep only THRESHOLD.
//
// Voltages are written with one decimal and a '.', whatever the user's locale.
class BatteryRules {
public:
    static constexpr double kTwentyFourVoltAbove = 18.0;

    // The keys a save of revision "2" writes for a chosen voltage.
    struct Revision2Keys {
        std::string v12;        // V12: "1" for a 12-volt system, "0" for a 24-volt system
        std::string voltageKey; // "12V" or "24V": the key of the chosen voltage's class
        std::string voltage;    // the chosen voltage, "%.1f"
        std::string threshold;  // THRESHOLD: the voltage scaled to 12 volts, "%.1f"
    };

    // The number at the start of a voltage item ("11.6V" gives 11.6); nothing when there is none.
    static std::optional<double> VoltageOfItem(std::string_view item);
    static bool IsTwentyFourVolt(double volts) { return volts > kTwentyFourVoltAbove; }
    static Revision2Keys KeysFor(double volts);
    static std::string FormatVolts(double volts);

    // The voltage a file shows on the recorder page, for every layout: without REVISION ("-1") the
    // threshold is a 12-volt value; revision "1" with V12 "0" shows THRESHOLD + 12.0; revision "2"
    // shows 24V when V12 is "0" and 12V otherwise.
    static std::string ShownVoltage(std::string_view revision, std::string_view v12,
                                    std::string_view threshold, std::string_view value12V,
                                    std::string_view value24V);
    // Whether that voltage belongs to the 24-volt list: a file with REVISION whose V12 is "0".
    static bool ShowsTwentyFourVoltList(std::string_view revision, std::string_view v12);
};
