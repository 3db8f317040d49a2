#pragma once

#include <string>

// One camera channel's recording settings as a setup page shows them, for the save.
struct ChannelSettings {
    int qualityPosition = 2;  // 0 STANDARD, 1 HIGH, 2 SUPER
    std::string frameRate;    // the frame-rate label's text
    std::string resolution;   // the resolution label's text (audio/video page only)
    bool mirror = false;
    bool flip = false;
};
