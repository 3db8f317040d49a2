#pragma once

#include <array>

// The split fields of one render engine that a split change reads and writes. Channels are 0..3;
// the drag-and-drop order is the user's arrangement, the display order what the panes show from
// pane 0 on.
struct SplitState {
    int splitCount = 16;
    int previousSplitCount = 16;
    int maxSplitCount = 16;
    int firstDrawn = 0;
    std::array<int, 4> dragDropOrder{0, 1, 2, 3};
    std::array<int, 4> displayOrder{0, 1, 2, 3};
};
