/*
 * Maps a pane index and a split count to a cell of a square grid, then turns that cell into
 * pixels. PaneCell checks the count, wraps the index and asks PlainGrid for square counts, where
 * each pane is one cell of a G x G grid; every other count goes to SpecialCell's per-count layout.
 * CalcSplitRect scales the cell by width / G and height / G. HitTest tries panes from 0 up through
 * CalcSplitRect and maps the first hit through the display order. ApplySplitMode rotates the
 * drag-and-drop order so that the chosen channel comes first.
 */
#include "SplitLayout.h"

#include <algorithm>

namespace {

using Cell = SplitLayout::Cell;

// A table entry: the column and row of a pane's top-left cell.
struct Pos {
    int x;
    int y;
};

// Pane i of a plain grid.
Cell PlainCell(int grid, int i) {
    // Row-major order: in grid 4, pane 6 is column 2, row 1.
    return Cell{grid, i % grid, i / grid, 1};
}

// The frame of single cells around an inner block in an 8 x 8 grid, in pane order: the top row left
// to right, then rows 1..6 left cell before right cell, then the bottom row.
Cell Frame8Cell(int k) {
    if (k < 8) {
        return Cell{8, k, 0, 1};
    }
    // After the 8 top cells, the 12 side cells alternate between column 0 and column 7. For k 9, k
    // becomes 1, giving column 7, row 1; for k 20, k becomes 12 and lands on the bottom row at
    // column 0. The frame holds 8 + 12 + 8 = 28 panes.
    k -= 8;
    if (k < 12) {
        return Cell{8, (k % 2) * 7, 1 + k / 2, 1};
    }
    return Cell{8, k - 12, 7, 1};
}

// Answers false for an index past the table. Each accepted count's tables hold exactly as many
// panes as the count.
template <size_t N> bool Pick(const Pos (&table)[N], int grid, int span, int i, Cell* cell) {
    if (i < 0 || static_cast<size_t>(i) >= N) {
        return false;
    }
    *cell = Cell{grid, table[i].x, table[i].y, span};
    return true;
}

// Layouts for the accepted counts that are not squares. False for any other count.
bool SpecialCell(int count, int i, Cell* c) {
    switch (count) {
    case 8: {
        static const Pos kSmall[] = {{3, 0}, {3, 1}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};
        // In grid 4, pane 0 spans 3 x 3 cells and panes 1..7 fill the right column and the bottom
        // row. For example, i 4 gives kSmall[3], which is column 0, row 3.
        return i == 0 ? (*c = Cell{4, 0, 0, 3}, true) : Pick(kSmall, 4, 1, i - 1, c);
    }
    case 10:
        // The first 8 panes fill rows 0 and 1. Panes 8 and 9 are 2 x 2 panes across rows 2 and 3;
        // pane 9 sits at column 2.
        if (i < 8) {
            *c = PlainCell(4, i);
            return true;
        }
        *c = Cell{4, (i - 8) * 2, 2, 2};
        return true;
    case 11: {
        static const Pos kLarge[] = {{0, 0}, {3, 0}, {0, 3}, {3, 3}};
        static const Pos kMedium[] = {{6, 0}, {6, 2}, {6, 4}, {0, 6}, {2, 6}, {4, 6}, {6, 6}};
        // Four 3 x 3 panes fill a 6 x 6 corner, then seven 2 x 2 panes follow. Pane 10 is
        // kMedium[6] at (6, 6): 600..800 on an 800-pixel area.
        return i < 4 ? Pick(kLarge, 8, 3, i, c) : Pick(kMedium, 8, 2, i - 4, c);
    }
    case 13: {
        static const Pos kAround[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {3, 1},
                                      {0, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};
        return i == 0 ? (*c = Cell{4, 1, 1, 2}, true) : Pick(kAround, 4, 1, i - 1, c);
    }
    case 20:
    case 28: {
        // A 10 x 10 grid: a 9 x 9 block (one pane, or nine of 3 x 3), then the right column top down,
        // then the bottom row left to right.
        const int big = count == 20 ? 1 : 9;
        // Count 20 is 1 + 9 + 10 panes and count 28 is 9 + 9 + 10. For example, count 28, pane 4
        // is the 3 x 3 block at (3, 3), and count 20, pane 19 is the bottom-right cell (9, 9).
        if (i < big) {
            *c = big == 1 ? Cell{10, 0, 0, 9} : Cell{10, (i % 3) * 3, (i / 3) * 3, 3};
        } else if (i < big + 9) {
            *c = Cell{10, 9, i - big, 1};
        } else {
            *c = Cell{10, i - big - 9, 9, 1};
        }
        return true;
    }
    case 21:
        // Pane 0 is a 4 x 4 block in grid 6. Panes 1..8 fill columns 4 and 5 of rows 0..3, e.g.
        // pane 2 is (5, 0). Panes 9..20 fill rows 4 and 5, e.g. pane 9 is (0, 4).
        if (i == 0) {
            *c = Cell{6, 0, 0, 4};
        } else if (i <= 8) {
            *c = Cell{6, 4 + (i - 1) % 2, (i - 1) / 2, 1};
        } else {
            *c = Cell{6, (i - 9) % 6, 4 + (i - 9) / 6, 1};
        }
        return true;
    case 29:
        *c = i == 0 ? Cell{8, 1, 1, 6} : Frame8Cell(i - 1);
        return true;
    case 32: {
        static const Pos kLarge[] = {{1, 1}, {4, 1}, {1, 4}, {4, 4}};
        // Count 32, pane 12 is Frame8Cell(8), the left cell of row 1.
        return i < 4 ? Pick(kLarge, 8, 3, i, c) : (*c = Frame8Cell(i - 4), true);
    }
    case 37: {
        static const Pos kInner[] = {{1, 1}, {3, 1}, {5, 1}, {1, 3}, {3, 3}, {5, 3}, {1, 5}, {3, 5}, {5, 5}};
        return i < 9 ? Pick(kInner, 8, 2, i, c) : (*c = Frame8Cell(i - 9), true);
    }
    default:
        return false;
    }
}

// Answers G for a square count and 0 for a count that SpecialCell lays out.
int PlainGrid(int count) {
    switch (count) {
    case 1:
        return 1;
    case 4:
        return 2;
    case 9:
        return 3;
    case 16:
        return 4;
    case 25:
        return 5;
    case 36:
        return 6;
    case 49:
        return 7;
    case 64:
        return 8;
    default:
        return 0;
    }
}

} // namespace

bool SplitLayout::IsAcceptedCount(int count) {
    return std::find(kAcceptedCounts.begin(), kAcceptedCounts.end(), count) != kAcceptedCounts.end();
}

// A negative pane is refused first, so the modulo never goes negative. Pane 9 at count 4 becomes
// pane 1.
bool SplitLayout::PaneCell(int pane, int count, Cell* cell) {
    if (!IsAcceptedCount(count) || pane < 0 || cell == nullptr) {
        return false;
    }
    const int i = pane % count;
    if (int grid = PlainGrid(count); grid != 0) {
        *cell = PlainCell(grid, i);
        return true;
    }
    return SpecialCell(count, i, cell);
}

// Count 9, pane 8 on 1000 x 600 gives cells of 333 x 200 at (2, 2), so the rectangle is {666, 400,
// 999, 600}.
int SplitLayout::CalcSplitRect(win32::RECT* out, int pane, int count, int width, int height) {
    Cell c;
    if (!PaneCell(pane, count, &c)) {
        *out = win32::RECT{};
        return 0;
    }
    const int cellW = width / c.grid;
    const int cellH = height / c.grid;
    out->left = cellW * c.x;
    out->top = cellH * c.y;
    out->right = out->left + cellW * c.span;
    out->bottom = out->top + cellH * c.span;
    return 1;
}

int SplitLayout::HitTest(win32::POINT point, int count, int width, int height,
                         const std::array<int, 4>& displayOrder) {
    if (!IsAcceptedCount(count)) {
        return -1;
    }
    // Trying panes in index order makes the lowest pane holding the point win.
    for (int pane = 0; pane < count; ++pane) {
        win32::RECT r;
        CalcSplitRect(&r, pane, count, width, height);
        if (r.Contains(point)) {
            return pane < 4 ? displayOrder[static_cast<size_t>(pane)] : -1;
        }
    }
    return -1;
}

int SplitLayout::ApplySplitMode(SplitState& s, int channel, int count) {
    if (!IsAcceptedCount(count) || count > s.maxSplitCount) {
        return -1;
    }
    // Leaving split 1 keeps the count recorded earlier, so the count to return to survives a trip
    // through single view.
    if (s.splitCount != 1) {
        s.previousSplitCount = s.splitCount;
    }
    int start = 0;
    // At the maximum count, start stays 0 and the display order equals the drag-and-drop order. A
    // channel missing from that order also starts at 0. For example, channel 2 with order
    // {0,1,2,3} at count 1 gives {2,3,0,1}.
    if (count != s.maxSplitCount) {
        auto it = std::find(s.dragDropOrder.begin(), s.dragDropOrder.end(), channel);
        start = it == s.dragDropOrder.end() ? 0 : static_cast<int>(it - s.dragDropOrder.begin());
    }
    for (size_t i = 0; i < 4; ++i) {
        s.displayOrder[i] = s.dragDropOrder[(static_cast<size_t>(start) + i) % 4];
    }
    s.firstDrawn = s.displayOrder[0];
    s.splitCount = count;
    return 1;
}
