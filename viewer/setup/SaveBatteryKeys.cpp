/*
 * Saves the battery keys of revision "2" through WriteIfChanged. Each key is read first with its
 * own default, so a key that already holds its value costs no write.
 */
#include "SaveBatteryKeys.h"

#include "BatteryRules.h"

namespace {

// Writes the value unless the key holds it already (read with the save's own default).
bool WriteIfChanged(const CSetupFile& file, const char* key, const std::string& readDefault,
                    const std::string& value) {
    return file.Read("BATTERY", key, readDefault) == value || file.Write("BATTERY", key, value);
}

} // namespace

bool SaveBatteryKeys(CSetupFile file, const std::string& voltage) {
    const BatteryRules::Revision2Keys keys =
        BatteryRules::KeysFor(BatteryRules::VoltageOfItem(voltage).value_or(0));
    if (!WriteIfChanged(file, "REVISION", "1", "2") || !WriteIfChanged(file, "V12", "-1", keys.v12))
        return false;
    if (keys.voltageKey == "24V")
        return WriteIfChanged(file, "24V", "0", voltage);
    return WriteIfChanged(file, "12V", "0", voltage) && WriteIfChanged(file, "THRESHOLD", "0", voltage);
}
