#pragma once

#include <string>

// One listed recording of a play-list scan, kept only until the list is filled.
struct CardFileEntry {
    std::string typeText; // caption of the recording's record type
    std::string dateTime; // "YYYY-MM-DD hh:mm:ss", from the file name
    std::string fileName; // the name without folder
    std::string filePath; // the full path
};
