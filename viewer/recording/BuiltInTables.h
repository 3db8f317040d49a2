// The viewer's fixed tables: recording-type letters of the file names, event-band colours and the
// battery cut-off voltage choices of the recorder page. Constant data, ready before start-up.
#pragma once

#include "CharCodeTable.h"

#include <array>
#include <string_view>

// Mode-and-event pairs of recording file names; the pair at position i stands for the letter 'A' + i.
inline constexpr std::array<std::string_view, 6> g_recordModeCodes = {"DN", "DM", "DS", "PN", "PM", "PS"};

// Letter of g_recordModeCodes to RecordTypeCode (0 DN, 1 PN, 2 DM, 3 PM, 4 DS, 5 PS).
inline constexpr CharCodeTable g_modeLetterToTypeCode =
    CharCodeTable::Of('A', 0).And('B', 2).And('C', 4).And('D', 1).And('E', 3).And('F', 5);

// RecordTypeCode of an event to its band colour in the graph, as 0x00BBGGRR (0x0000FF is red).
// Types 1 and 2 are not in the table; the graph gives them kDefaultEventColour.
inline constexpr CharCodeTable g_eventColours =
    CharCodeTable::Of(0, 0xE2B1B3).And(4, 0xB1E2B3).And(3, 0x7696EB).And(5, 0x0000FF);
inline constexpr int kDefaultEventColour = 0xE0FFFF;

// Battery cut-off voltages: five for 12 V systems, then five for 24 V systems.
inline constexpr std::array<std::string_view, 10> g_cutoffVoltageTexts = {
    "11.6", "11.8", "12.0", "12.2", "12.4", "23.2", "23.6", "24.0", "24.4", "24.8"};

// The RecordTypeCode of a file name's mode and event letters (e.g. 'D', 'S' gives 4), or -1 when the
// pair is not a recording type.
int RecordTypeOfModeEvent(char mode, char event);

// A 0x00BBGGRR colour as 0xRRGGBB, the order toolkits take.
constexpr unsigned ColourRefToRgb(int colourRef) {
    const auto c = static_cast<unsigned>(colourRef);
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
