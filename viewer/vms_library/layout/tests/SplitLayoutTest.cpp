#include "viewer/vms_library/layout/SplitLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using win32::POINT;
using win32::RECT;

RECT Rect(int pane, int count, int w, int h) {
    RECT r;
    EXPECT_EQ(SplitLayout::CalcSplitRect(&r, pane, count, w, h), 1);
    return r;
}

// Every accepted count covers its used area (G cells of W/G x H/G) exactly once, with exactly
// `count` panes, and each pane is a whole number of cells; the unused remainder belongs to no pane.
TEST(SplitLayout, EveryCountTilesItsGridExactlyOnce) {
    const std::pair<int, int> sizes[] = {{1920, 1080}, {1000, 600}, {1921, 1087}, {80, 80}, {7, 5}};
    for (int count : SplitLayout::kAcceptedCounts) {
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(::testing::Message() << "count " << count << " on " << w << "x" << h);
            SplitLayout::Cell cell;
            ASSERT_TRUE(SplitLayout::PaneCell(0, count, &cell));
            const int g = cell.grid;
            std::vector<int> cover(static_cast<size_t>(g * g), 0);
            for (int pane = 0; pane < count; ++pane) {
                ASSERT_TRUE(SplitLayout::PaneCell(pane, count, &cell));
                ASSERT_EQ(cell.grid, g);
                ASSERT_LE(cell.x + cell.span, g);
                ASSERT_LE(cell.y + cell.span, g);
                for (int y = cell.y; y < cell.y + cell.span; ++y) {
                    for (int x = cell.x; x < cell.x + cell.span; ++x) {
                        ++cover[static_cast<size_t>(y * g + x)];
                    }
                }
                RECT r = Rect(pane, count, w, h);
                EXPECT_EQ(r.left, (w / g) * cell.x);
                EXPECT_EQ(r.top, (h / g) * cell.y);
                EXPECT_EQ(r.Width(), (w / g) * cell.span);
                EXPECT_EQ(r.Height(), (h / g) * cell.span);
            }
            for (int c : cover) {
                EXPECT_EQ(c, 1);
            }
            // An index of the count or more wraps round.
            EXPECT_EQ(Rect(count + 1, count, w, h), Rect(1 % count, count, w, h));
        }
    }
}

TEST(SplitLayout, ExamplesOfTheLayoutTable) {
    struct Case {
        int count, pane, w, h;
        RECT expected;
    };
    const Case cases[] = {
        {4, 0, 1920, 1080, {0, 0, 960, 540}},       {4, 1, 1920, 1080, {960, 0, 1920, 540}},
        {4, 2, 1920, 1080, {0, 540, 960, 1080}},    {4, 3, 1920, 1080, {960, 540, 1920, 1080}},
        {9, 8, 1000, 600, {666, 400, 999, 600}},    {8, 0, 1920, 1080, {0, 0, 1440, 810}},
        {8, 3, 1920, 1080, {1440, 540, 1920, 810}}, {8, 7, 1920, 1080, {1440, 810, 1920, 1080}},
        {1, 0, 1920, 1080, {0, 0, 1920, 1080}},     {10, 9, 800, 800, {400, 400, 800, 800}},
        {11, 10, 800, 800, {600, 600, 800, 800}},   {13, 0, 800, 800, {200, 200, 600, 600}},
        {13, 5, 800, 800, {0, 200, 200, 400}},      {13, 6, 800, 800, {600, 200, 800, 400}},
        {20, 9, 1000, 1000, {900, 800, 1000, 900}}, {20, 19, 1000, 1000, {900, 900, 1000, 1000}},
        {21, 2, 600, 600, {500, 0, 600, 100}},      {21, 9, 600, 600, {0, 400, 100, 500}},
        {28, 8, 1000, 1000, {600, 600, 900, 900}},  {29, 10, 800, 800, {700, 100, 800, 200}},
        {32, 3, 800, 800, {400, 400, 700, 700}},    {32, 12, 800, 800, {0, 100, 100, 200}},
        {37, 8, 800, 800, {500, 500, 700, 700}},    {37, 36, 800, 800, {700, 700, 800, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << " pane " << c.pane);
        EXPECT_EQ(Rect(c.pane, c.count, c.w, c.h), c.expected);
    }
    for (int refused : {0, 2, 3, 5, 6, 7, 12, 15, 65, -4}) {
        RECT r{1, 2, 3, 4};
        EXPECT_EQ(SplitLayout::CalcSplitRect(&r, 0, refused, 100, 100), 0) << refused;
        EXPECT_TRUE(r.IsEmpty());
    }
}

TEST(SplitLayout, HitTestPicksTheLowestPaneHoldingThePoint) {
    const std::array<int, 4> order{2, 3, 0, 1};
    struct Case {
        int count;
        POINT p;
        int channel;
    };
    const Case cases[] = {
        {4, {0, 0}, 2},         {4, {959, 539}, 2},
        {4, {960, 0}, 3}, // a shared edge belongs to the pane that starts there
        {4, {960, 540}, 1},     {4, {1919, 1079}, 1},
        {4, {1920, 500}, -1}, // outside the area
        {4, {-1, 10}, -1},      {1, {1000, 1000}, 2},
        {9, {1919, 0}, 0}, // 1920 / 3 = 640: the last column is still inside
        {8, {100, 100}, 2},     {8, {1500, 100}, 3},
        {8, {1500, 900}, -1},                      // pane 7: larger layouts show no channel beyond pane 3
        {16, {1900, 1000}, -1}, {3, {10, 10}, -1}, // a count the engine refuses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << " at " << c.p.x << "," << c.p.y);
        EXPECT_EQ(SplitLayout::HitTest(c.p, c.count, 1920, 1080, order), c.channel);
    }
    // The remainder column of a 1000-wide 9-split is no pane.
    EXPECT_EQ(SplitLayout::HitTest({999, 10}, 9, 1000, 600, order), -1);
}

TEST(SplitLayout, SplitModeRotatesTheDragAndDropOrder) {
    SplitState s;
    s.maxSplitCount = 4;
    s.splitCount = 4;
    ASSERT_EQ(SplitLayout::ApplySplitMode(s, 2, 1), 1);
    EXPECT_EQ(s.displayOrder, (std::array<int, 4>{2, 3, 0, 1}));
    EXPECT_EQ(s.firstDrawn, 2);
    EXPECT_EQ(s.splitCount, 1);
    EXPECT_EQ(s.previousSplitCount, 4);
    // Back at the maximum count the order starts from the first drag-and-drop entry.
    ASSERT_EQ(SplitLayout::ApplySplitMode(s, 2, 4), 1);
    EXPECT_EQ(s.displayOrder, s.dragDropOrder);
    EXPECT_EQ(s.firstDrawn, 0);
    EXPECT_EQ(s.previousSplitCount, 4); // coming from 1 leaves the previous count alone

    // A user arrangement and a channel that is not in it (start from entry 0).
    s.dragDropOrder = {1, 0, 3, 2};
    s.maxSplitCount = 16;
    ASSERT_EQ(SplitLayout::ApplySplitMode(s, 3, 1), 1);
    EXPECT_EQ(s.displayOrder, (std::array<int, 4>{3, 2, 1, 0}));
    ASSERT_EQ(SplitLayout::ApplySplitMode(s, -1, 9), 1);
    EXPECT_EQ(s.displayOrder, (std::array<int, 4>{1, 0, 3, 2}));
    EXPECT_EQ(s.previousSplitCount, 4);

    // Refused counts change nothing.
    const SplitState before = s;
    for (int count : {2, 3, 5, 6, 7, 12, 25, 64}) {
        EXPECT_EQ(SplitLayout::ApplySplitMode(s, 0, count), -1) << count;
        EXPECT_EQ(s.displayOrder, before.displayOrder);
        EXPECT_EQ(s.splitCount, before.splitCount);
        EXPECT_EQ(s.previousSplitCount, before.previousSplitCount);
    }
}

} // namespace
