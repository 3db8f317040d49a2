#pragma once

#include "ModelFamily.h"

#include <optional>
#include <span>
#include <string_view>

// One key of the recorder's settings file setup/setup.ini.
struct SetupKey {
    enum class Kind {
        List,  // one of `values` (the compact family's own list where it has one)
        Volts, // a voltage with one decimal, "12.0"
        Text,  // free text
    };

    std::string_view section;
    std::string_view key;
    Kind kind = Kind::Text;
    std::span<const std::string_view> values;        // the allowed values of a list
    std::span<const std::string_view> compactValues; // the compact family's, when they differ
    // What a reader shows when the key is missing; nothing when no page reads it (the INI layer then
    // gives "N/A").
    std::optional<std::string_view> fullDefault;
    std::optional<std::string_view> compactDefault;
    // The step of the setup dialog's save that writes the key; 0 when only the default files hold it.
    int saveStep = 0;
};

// Every key of the settings file: sections, allowed values, readers' defaults per model family and
// the save step that writes it. Channel keys appear once for each of CH1 to CH4.
class SetupKeyTable {
public:
    static std::span<const SetupKey> Keys();
    // Sections and keys are matched without regard to ASCII case, as the INI layer matches them.
    static const SetupKey* Find(std::string_view section, std::string_view key);
    static std::optional<std::string_view> ReaderDefault(std::string_view section, std::string_view key,
                                                         ModelFamily family);
    // Whether a value is one the recorder takes for the key. Unknown keys allow nothing.
    static bool IsAllowed(std::string_view section, std::string_view key, std::string_view value,
                          ModelFamily family);
};
