#pragma once

// The recorder's file names carry a recording's type as two letters: mode (D driving, P parking) and
// event (N normal, M motion, S shock). RecordTypeCode: 0 DN, 1 PN, 2 DM, 3 PM, 4 DS, 5 PS.

// The RecordTypeCode of a mode and event letter pair, or -1 when the pair is not one of the six.
int RecordTypeFromLetters(char mode, char event);

// The two letters of a RecordTypeCode ("DN" for an unknown code).
const char* RecordTypeLetters(int typeCode);
