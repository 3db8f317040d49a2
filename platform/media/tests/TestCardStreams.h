#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testclip {

// The chunks of one recording file of a generated test card, in file order: the video access units
// ("00db") and the audio blocks ("01wb").
struct CardRecording {
    std::string path;
    std::vector<std::vector<uint8_t>> video;
    std::vector<std::vector<uint8_t>> audio;
};

// Every recording (*.avi) below a card folder, sorted by path.
std::vector<CardRecording> ReadCardRecordings(const std::string& cardFolder);

} // namespace testclip
