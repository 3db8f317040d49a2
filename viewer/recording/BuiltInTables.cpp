/*
 * Turns a file name's mode and event letters into a RecordTypeCode: the pair's position picks a
 * letter, and g_modeLetterToTypeCode maps that letter to the code.
 */
#include "BuiltInTables.h"

int RecordTypeOfModeEvent(char mode, char event) {
    for (std::size_t i = 0; i < g_recordModeCodes.size(); ++i) {
        if (g_recordModeCodes[i][0] == mode && g_recordModeCodes[i][1] == event)
            return CharCodeTable::Lookup(static_cast<char>('A' + i), g_modeLetterToTypeCode, -1);
    }
    return -1;
}
