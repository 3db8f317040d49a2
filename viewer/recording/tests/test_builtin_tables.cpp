/*
 * Checks the built-in lookup tables: how a file name's mode and event letters map to record type
 * codes, event colours with a caller-supplied fallback, how CharCodeTable builds and searches its
 * pairs, and the order of the cut-off voltage texts and mode codes.
 */
#include "viewer/recording/BuiltInTables.h"

#include <gtest/gtest.h>

namespace {

TEST(BuiltInTables, FileNameLettersGiveRecordTypeCodes) {
    const std::pair<const char*, int> cases[] = {{"DN", 0}, {"PN", 1}, {"DM", 2},  {"PM", 3},
                                                 {"DS", 4}, {"PS", 5}, {"DX", -1}, {"XN", -1}};
    // The six valid letter pairs give codes 0 to 5; an unknown letter in either position gives -1.
    for (const auto& [pair, code] : cases)
        EXPECT_EQ(RecordTypeOfModeEvent(pair[0], pair[1]), code) << pair;
    // A missing key returns the caller's default, here 77.
    EXPECT_EQ(CharCodeTable::Lookup('G', g_modeLetterToTypeCode, 77), 77);
}

TEST(BuiltInTables, EventColoursWithTheCallersDefault) {
    const std::pair<int, int> cases[] = {
        {0, 0xE2B1B3}, {1, kDefaultEventColour}, {2, kDefaultEventColour}, {3, 0x7696EB}, {4, 0xB1E2B3},
        {5, 0x0000FF}};
    for (const auto& [type, colour] : cases)
        EXPECT_EQ(CharCodeTable::Lookup(static_cast<char>(type), g_eventColours, kDefaultEventColour), colour)
            << type;
    // Swaps the first and third bytes: 0xE2B1B3 becomes 0xB3B1E2.
    EXPECT_EQ(ColourRefToRgb(0x0000FF), 0xFF0000u); // the parking-shock band is red
    EXPECT_EQ(ColourRefToRgb(0xE2B1B3), 0xB3B1E2u);
}

TEST(BuiltInTables, FirstPairWinsAndTablesCanBeAssigned) {
    CharCodeTable global;
    // The duplicate 'x' is kept, giving three entries, and lookups return the first pair's value.
    CharCodeTable::AssignTo(CharCodeTable::Of('x', 1).And('y', 2).And('x', 3), global);
    ASSERT_EQ(global.Size(), 3u);
    EXPECT_EQ(CharCodeTable::Lookup('x', global, 0), 1);
    // Without a match, Find returns the fallback pair it was given.
    const auto notFound = CharCodeTable::Find(global, 'z', {'?', -9});
    EXPECT_EQ(notFound.key, '?');
    EXPECT_EQ(notFound.value, -9);
    EXPECT_EQ(CharCodeTable::Find(global, 'y', {}).value, 2);
}

TEST(BuiltInTables, CutOffVoltagesInOrder) {
    // Indices 0 to 4 hold 11.6 to 12.4, and indices 5 to 9 hold 23.2 to 24.8.
    ASSERT_EQ(g_cutoffVoltageTexts.size(), 10u);
    EXPECT_EQ(g_cutoffVoltageTexts[0], "11.6");
    EXPECT_EQ(g_cutoffVoltageTexts[4], "12.4");
    EXPECT_EQ(g_cutoffVoltageTexts[5], "23.2");
    EXPECT_EQ(g_cutoffVoltageTexts[9], "24.8");
    EXPECT_EQ(g_recordModeCodes[2], "DS");
}

} // namespace
