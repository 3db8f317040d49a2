#pragma once

#include "ChannelFile.h"

#include <array>

// The read position of the frame-set reader: the open file, the file index (into DataCtrl::m_files)
// and the frame index of each channel, and the audio index into the channel-0 record's audio.
struct FrameCursor {
    std::array<ChannelFile, 4> file;
    std::array<int, 4> fileIndex{};
    std::array<int, 4> frameIndex{};
    int audioIndex = 0;

    // The player closes the files on a new load, on card removal and when it ends.
    void CloseFiles() {
        for (auto& f : file) {
            f.Close();
        }
    }
};
