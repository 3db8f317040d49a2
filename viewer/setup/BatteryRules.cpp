/*
 * Converts between the recorder page's voltage items and the settings file's battery keys. It
 * parses an item's leading number and writes voltages with one decimal through to_chars, so the
 * locale never changes the '.'. It derives the revision "2" keys for a chosen voltage and picks
 * the stored value the page shows for each layout.
 */
#include "BatteryRules.h"

#include <charconv>

std::optional<double> BatteryRules::VoltageOfItem(std::string_view item) {
    double volts = 0;
    // from_chars stops at the first character that is not part of the number, so "11.6V" gives
    // 11.6; an item that starts without a number gives nothing.
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), volts);
    if (ec != std::errc() || end == item.data())
        return std::nullopt;
    return volts;
}

std::string BatteryRules::FormatVolts(double volts) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, volts, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(text, end) : std::string("0.0");
}

BatteryRules::Revision2Keys BatteryRules::KeysFor(double volts) {
    const bool twentyFour = IsTwentyFourVolt(volts);
    return {twentyFour ? "0" : "1", twentyFour ? "24V" : "12V", FormatVolts(volts),
            FormatVolts(twentyFour ? volts * 0.5 : volts)};
}

bool BatteryRules::ShowsTwentyFourVoltList(std::string_view revision, std::string_view v12) {
    return revision != "-1" && v12 == "0";
}

std::string BatteryRules::ShownVoltage(std::string_view revision, std::string_view v12,
                                       std::string_view threshold, std::string_view value12V,
                                       std::string_view value24V) {
    if (revision == "2")
        return std::string(v12 == "0" ? value24V : value12V);
    if (revision == "1" && v12 == "0")
        return FormatVolts(VoltageOfItem(threshold).value_or(0.0) + 12.0);
    return std::string(threshold);
}
