// The settings file's rules that pages and the save rely on: model families, the battery keys and
// the readers' defaults and allowed values of the key table.

#include "viewer/setup/BatteryRules.h"
#include "viewer/setup/ModelFamily.h"
#include "viewer/setup/SetupKeyTable.h"

#include <gtest/gtest.h>

namespace {

// Each case checks the family and the full-HD test for one model string. The strings with no MODEL
// key ("N/A") and with no card ("") both expect Full and not full-HD, so a model that matches
// nothing falls to Full.
TEST(ModelFamilies, CompactFullAndFullHd) {
    struct Case {
        const char* model;
        ModelFamily family;
        bool fullHd;
    };
    // "Q2" is expected to be Full while "Q27" is Compact, so a shorter string that starts the same
    // way is not taken as Compact; "PELVARN-MX-5V" is Full but not full-HD, unlike the PX models.
    const Case cases[] = {
        {"DRUSK-S", ModelFamily::Full, false},
        {"PELVARN-PX-5V", ModelFamily::Full, true},
        {"pelvarn-px-12v", ModelFamily::Full, true}, // compared upper-cased
        {"PELVARN-MX-5V", ModelFamily::Full, false},
        {"Q27", ModelFamily::Compact, false}, // compared lower-cased
        {"VQ27-2CH", ModelFamily::Compact, false},
        {"Q2", ModelFamily::Full, false},
        {"N/A", ModelFamily::Full, false}, // no MODEL key
        {"", ModelFamily::Full, false},    // no card
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModelFamilyOf(c.model), c.family) << c.model;
        EXPECT_EQ(IsFullHdModel(c.model), c.fullHd) << c.model;
    }
}

// Each item string is parsed into volts, and the revision-2 keys for that voltage are compared as
// strings. For example, "23.2V" gives V12 "0", key "24V", voltage "23.2" and threshold "11.6",
// half of 23.2. "24.8V" gives threshold "12.4" in the same way.
TEST(BatteryRulesTest, KeysOfAChosenVoltage) {
    struct Case {
        const char* item;
        const char* v12;
        const char* voltageKey;
        const char* voltage;
        const char* threshold;
    };
    const Case cases[] = {
        {"11.6V", "1", "12V", "11.6", "11.6"}, {"12.4V", "1", "12V", "12.4", "12.4"},
        {"23.2V", "0", "24V", "23.2", "11.6"}, // scaled to a 12-volt system
        {"24.0V", "0", "24V", "24.0", "12.0"}, {"24.8V", "0", "24V", "24.8", "12.4"},
        {"18.0V", "1", "12V", "18.0", "18.0"}, // only above 18.0 is a 24-volt system
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const auto volts = BatteryRules::VoltageOfItem(c.item);
        // ASSERT rather than EXPECT, so a failed parse ends this case before *volts reads an empty
        // optional.
        ASSERT_TRUE(volts.has_value());
        const BatteryRules::Revision2Keys keys = BatteryRules::KeysFor(*volts);
        EXPECT_EQ(keys.v12, c.v12);
        EXPECT_EQ(keys.voltageKey, c.voltageKey);
        EXPECT_EQ(keys.voltage, c.voltage);
        EXPECT_EQ(keys.threshold, c.threshold);
    }
    // An item with no number before the "V", or an empty item, yields no voltage, so callers must
    // check has_value before KeysFor.
    EXPECT_FALSE(BatteryRules::VoltageOfItem("V").has_value());
    EXPECT_FALSE(BatteryRules::VoltageOfItem("").has_value());
}

// With REVISION 2, the shown voltage is value12V or value24V as V12 says, and "-1" counts as
// 12-volt. With revision 1 and V12 "0", it is THRESHOLD plus 12 (11.6 gives 23.6). Without
// REVISION, THRESHOLD is shown as it stands, even 23.6. The 24-volt list is expected only where
// V12 is "0" under revision 1 or 2.
TEST(BatteryRulesTest, VoltageShownForEveryLayout) {
    struct Case {
        const char* revision;
        const char* v12;
        const char* threshold;
        const char* value12V;
        const char* value24V;
        const char* shown;
        bool twentyFourList;
    };
    const Case cases[] = {
        {"2", "1", "11.6", "12.2", "23.6", "12.2", false}, // revision 2: the class's own key
        {"2", "0", "11.6", "12.2", "23.6", "23.6", true},
        {"2", "-1", "11.6", "12.2", "24.0", "12.2", false}, // no V12: a 12-volt system throughout
        {"1", "0", "11.6", "12.0", "24.0", "23.6", true},   // revision 1: THRESHOLD + 12
        {"1", "1", "11.8", "12.0", "24.0", "11.8", false},
        {"-1", "0", "12.0", "12.2", "24.0", "12.0", false}, // no REVISION: THRESHOLD as a 12-volt value
        {"-1", "-1", "23.6", "12.0", "24.0", "23.6", false},
    };
    for (const Case& c : cases) {
        // Both parts are C strings, so the first is wrapped in std::string to join them into one
        // trace label.
        SCOPED_TRACE(std::string(c.revision) + "/" + c.v12);
        EXPECT_EQ(BatteryRules::ShownVoltage(c.revision, c.v12, c.threshold, c.value12V, c.value24V),
                  c.shown);
        EXPECT_EQ(BatteryRules::ShowsTwentyFourVoltList(c.revision, c.v12), c.twentyFourList);
    }
}

// nullopt means the table gives the reader no default, as for LANG, CH3 AUDIO and DRIVER AGE.
// Resolution and frame-rate defaults differ by family: CH1 is 1280x720 on Full and 720x480 on
// Compact, and CH2 runs at 30 against 15. DRIVER NAME defaults to a single space, not an empty
// string.
TEST(SetupKeyTableTest, ReaderDefaultsAndAllowedValues) {
    struct DefaultCase {
        const char* section;
        const char* key;
        ModelFamily family;
        std::optional<std::string_view> readerDefault;
    };
    const DefaultCase defaults[] = {
        {"SYSTEM", "TIMEZONE", ModelFamily::Full, "GMT+09:00"},
        {"SYSTEM", "MODEL", ModelFamily::Full, std::nullopt}, // read as "N/A"
        {"SYSTEM", "LANG", ModelFamily::Full, std::nullopt},
        {"WIFI", "TIMEOUT", ModelFamily::Full, "30"},
        {"BATTERY", "REVISION", ModelFamily::Full, "-1"},
        {"BATTERY", "24V", ModelFamily::Compact, "24.0"},
        {"CH1", "RESOLUTION", ModelFamily::Full, "1280x720"},
        {"CH1", "RESOLUTION", ModelFamily::Compact, "720x480"},
        {"CH2", "FRAMERATE", ModelFamily::Full, "30"},
        {"CH2", "FRAMERATE", ModelFamily::Compact, "15"},
        {"CH3", "FRAMERATE", ModelFamily::Compact, "30"},
        {"ch1", "audio", ModelFamily::Full, "ON"}, // matched without regard to case
        {"CH3", "AUDIO", ModelFamily::Full, std::nullopt},
        {"DRIVER", "NAME", ModelFamily::Full, " "},
        {"DRIVER", "AGE", ModelFamily::Full, std::nullopt},
    };
    for (const DefaultCase& c : defaults)
        EXPECT_EQ(SetupKeyTable::ReaderDefault(c.section, c.key, c.family), c.readerDefault)
            << c.section << "/" << c.key;

    struct AllowedCase {
        const char* section;
        const char* key;
        const char* value;
        ModelFamily family;
        bool allowed;
    };
    // Values are allowed per family: 1920x1080 on CH1 only for Full, and 360x240 on CH4 only for
    // Compact. THRESHOLD takes "12.0" but not "12" or "12,0", and TIMEZONE needs two-digit hours.
    // DRIVING_Z refuses "0", a free-text DRIVER NUMBER passes, and an unknown key such as SYSTEM
    // COLOUR is refused.
    const AllowedCase allowed[] = {
        {"CH1", "RESOLUTION", "1920x1080", ModelFamily::Full, true},
        {"CH1", "RESOLUTION", "1920x1080", ModelFamily::Compact, false},
        {"CH4", "RESOLUTION", "360x240", ModelFamily::Compact, true},
        {"CH4", "RESOLUTION", "360x240", ModelFamily::Full, false},
        {"BATTERY", "THRESHOLD", "12.0", ModelFamily::Full, true},
        {"BATTERY", "THRESHOLD", "12", ModelFamily::Full, false},
        {"BATTERY", "THRESHOLD", "12,0", ModelFamily::Full, false},
        {"BATTERY", "TIMEOUT", "0", ModelFamily::Full, true},
        {"SYSTEM", "TIMEZONE", "GMT+05:45", ModelFamily::Full, true},
        {"SYSTEM", "TIMEZONE", "GMT+5:45", ModelFamily::Full, false},
        {"MOTION", "THRESHOLD", "normal", ModelFamily::Full, false}, // values are compared exactly
        {"GSENSOR", "DRIVING_Z", "10", ModelFamily::Full, true},
        {"GSENSOR", "DRIVING_Z", "0", ModelFamily::Full, false},
        {"DRIVER", "NUMBER", "12 GA 3456", ModelFamily::Full, true},
        {"SYSTEM", "COLOUR", "RED", ModelFamily::Full, false},
    };
    // The failure message names the section, key and value, so one failing row among many can be
    // found.
    for (const AllowedCase& c : allowed)
        EXPECT_EQ(SetupKeyTable::IsAllowed(c.section, c.key, c.value, c.family), c.allowed)
            << c.section << "/" << c.key << " = " << c.value;
}

} // namespace
