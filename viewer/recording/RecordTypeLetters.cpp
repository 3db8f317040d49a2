/*
 * Maps between mode/event letter pairs and RecordTypeCode through one six-entry table whose index
 * is the code.
 */
#include "RecordTypeLetters.h"

namespace {

constexpr const char* kLettersByCode[6] = {"DN", "PN", "DM", "PM", "DS", "PS"};

} // namespace

int RecordTypeFromLetters(char mode, char event) {
    for (int code = 0; code < 6; ++code) {
        if (kLettersByCode[code][0] == mode && kLettersByCode[code][1] == event) {
            return code;
        }
    }
    return -1;
}

const char* RecordTypeLetters(int typeCode) {
    // Any out-of-range code, negative ones included, falls back to entry 0.
    return typeCode >= 0 && typeCode < 6 ? kLettersByCode[typeCode] : kLettersByCode[0];
}
