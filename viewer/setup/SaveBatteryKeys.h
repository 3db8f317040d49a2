#pragma once

#include "CSetupFile.h"

#include <string>

// The battery step of the setup dialog's save: brings the file to layout revision "2" for the chosen
// cut-off voltage (text "%.1f"): REVISION, the class in V12, the voltage in 12V or 24V (the other
// class's key keeps its value) and, for a 12-volt system, THRESHOLD. A key that already holds its
// value is not written, so a save without a change leaves these lines as they are. False at the first
// write that fails.
bool SaveBatteryKeys(CSetupFile file, const std::string& voltage);
