#pragma once

#include "SplitState.h"
#include "platform/win32/Rect.h"

#include <array>

// The pane layouts of every split count the render engine accepts, and the hit test over them.
// A layout is a square grid of G x G cells over the area; a pane covers S x S cells from its cell.
// Cell sizes use integer division, so the remainder pixels at the right and bottom belong to no pane.
class SplitLayout {
public:
    static constexpr std::array<int, 18> kAcceptedCounts{1,  4,  8,  9,  10, 11, 13, 16, 20,
                                                         21, 25, 28, 29, 32, 36, 37, 49, 64};

    struct Cell {
        int grid = 0; // G
        int x = 0;
        int y = 0;
        int span = 0; // S
    };

    static bool IsAcceptedCount(int count);
    // The grid cell of a pane; an index of the count or more is taken modulo the count.
    // False for a count that is not accepted or a negative index.
    static bool PaneCell(int pane, int count, Cell* cell);

    // CLibRender::CalcSplitRect: the pane's rectangle in a width x height area. Answers 1; 0 with an
    // empty rectangle for a count that is not accepted.
    static int CalcSplitRect(win32::RECT* out, int pane, int count, int width, int height);

    // CLibRender::HitTest: the channel shown in the lowest pane below the count whose rectangle holds
    // the point, or -1. Only panes 0..3 show a channel (the engine has four); a point in a larger
    // layout's pane 4 or above answers -1, as does a point outside every pane.
    static int HitTest(win32::POINT point, int count, int width, int height,
                       const std::array<int, 4>& displayOrder);

    // SetSplitMode's choice of panes (without the owner check, zoom and redraw, which belong to the
    // engine): 1, or -1 leaving the state as it was when the count is not accepted or above the maximum.
    static int ApplySplitMode(SplitState& state, int channel, int count);
};
