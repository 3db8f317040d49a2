#pragma once

#include <string>
#include <vector>

// What a card's own settings file turned out to be when it was read (through the card's tools, or
// through the folder it is mounted at). No Qt.
struct CardSettings {
    enum class State {
        None,    // the card holds no settings file
        Read,    // bytes holds the whole file (empty for an empty file)
        Failed,  // it cannot be read whole: problem says why, naming the file
        Stopped, // a tool reading it was ended by the stop request
    } state = State::None;
    std::vector<unsigned char> bytes;
    std::string problem;
};
