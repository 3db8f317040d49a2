/*
 * Tests PointerZoom's rectangle arithmetic against a 1920 × 1080 frame, checking the exact
 * rectangle each step produces. The cases cover alignment before clamping, wheel levels in both
 * directions, Shift-drag zoom, selection scaling, pan offsets and channel swaps. The operator<<
 * lets gtest print RECT values in failure messages and traces.
 */
#include "viewer/vms_library/control/PointerZoom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

namespace win32 {
// It is declared in namespace win32 so that argument-dependent lookup finds it for win32::RECT.
std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
} // namespace win32

namespace {

using win32::POINT;
using win32::RECT;

// The frame is 1080 high, while the selection coordinates use 1088, so the two scalings differ on
// the vertical axis.
const RECT kFrame{0, 0, 1920, 1080};

TEST(PointerZoomTest, EvenAlignAndClampFollowTheirOrder) {
    struct Case {
        RECT in;
        RECT aligned;
        RECT clamped;
    };
    // Second case: top 5 is odd, so the rectangle becomes 6..106; left -11 is not aligned, and
    // clamping moves it right by 11, to 0..200. Third case: alignment gives 1802..2002, clamping
    // moves it down by 3, then left by the 82 pixels past 1920.
    const std::vector<Case> cases = {
        {{47, 27, 1871, 1053}, {48, 28, 1872, 1054}, {48, 28, 1872, 1054}},
        {{-11, 5, 189, 105}, {-11, 6, 189, 106}, {0, 6, 200, 106}},         // negative left is not aligned
        {{1801, -3, 2001, 97}, {1802, -3, 2002, 97}, {1720, 0, 1920, 100}}, // both shifts
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in);
        RECT z = c.in;
        PointerZoom::EvenAlign(z);
        EXPECT_EQ(z, c.aligned);
        PointerZoom::Clamp(z, kFrame);
        EXPECT_EQ(z, c.clamped);
    }
}

TEST(PointerZoomTest, WheelZoomsByFivePointsToNinetyAndBack) {
    int level = 0;
    RECT zoom = kFrame;
    ASSERT_TRUE(PointerZoom::WheelLevel(120, level));
    zoom = PointerZoom::WheelRect(level, zoom, kFrame);
    EXPECT_EQ(level, 5);
    // At level 5, 95% of 1920 is 1824, half 912; 95% of 1080 is 1026, half 513. Around centre
    // (960, 540) that gives 48..1872 and 27..1053. Top 27 is odd, so it aligns to 28..1054.
    EXPECT_EQ(zoom, (RECT{48, 28, 1872, 1054})); // 95 % of the picture around its centre

    for (int notch = 2; notch <= 19; ++notch) {
        ASSERT_TRUE(PointerZoom::WheelLevel(120, level));
        zoom = PointerZoom::WheelRect(level, zoom, kFrame);
    }
    // The 18 further notches would reach 95, but the level stops at 90. That leaves 10% of the
    // picture: 192 × 108.
    EXPECT_EQ(level, 90); // the nineteenth notch leaves it there
    EXPECT_EQ(zoom.Width(), 192);
    EXPECT_EQ(zoom.Height(), 108);
    // Each notch recentres on the last part and aligns it to even pixels, which moves it by at most
    // one pixel a notch.
    EXPECT_LE(std::abs((zoom.left + zoom.right) / 2 - 960), 18);
    EXPECT_LE(std::abs((zoom.top + zoom.bottom) / 2 - 540), 18);

    // A delta that is not one notch leaves the level.
    ASSERT_TRUE(PointerZoom::WheelLevel(60, level));
    EXPECT_EQ(level, 90);

    // 18 backward notches reach 0 from 90 and the last two keep it there. Level 0 returns the
    // frame itself, so the drift of earlier steps is gone.
    for (int notch = 0; notch < 20; ++notch) {
        ASSERT_TRUE(PointerZoom::WheelLevel(-120, level));
        zoom = PointerZoom::WheelRect(level, zoom, kFrame);
    }
    EXPECT_EQ(level, 0);
    EXPECT_EQ(zoom, kFrame);

    // At level 99 a forward notch returns false and leaves the level unchanged.
    int high = 99;
    EXPECT_FALSE(PointerZoom::WheelLevel(120, high)); // the handler stops
    EXPECT_EQ(high, 99);
}

TEST(PointerZoomTest, WheelOnAnEmptyZoomRectangleStartsFromTheWholePicture) {
    // An empty zoom rectangle gives the same first step as passing the whole frame.
    const RECT zoom = PointerZoom::WheelRect(5, RECT{}, kFrame);
    EXPECT_EQ(zoom, (RECT{48, 28, 1872, 1054}));
    // Without a frame the result is empty.
    EXPECT_EQ(PointerZoom::WheelRect(5, RECT{}, RECT{}), RECT{}); // no picture yet
}

TEST(PointerZoomTest, ShiftDragSelectionZoomsWithThePictureProportions) {
    struct Case {
        const char* what;
        RECT client;
        POINT start;
        POINT end;
        RECT zoom;
        RECT frame;
        bool accepted;
        int level;
        RECT result;
    };
    // The first two cases select the middle half of each axis, in a full-size client and in a
    // half-size client dragged backwards. Both give the same level and rectangle, which shows the
    // selection is normalised and scaled from client to picture pixels.
    const std::vector<Case> cases = {
        {"middle quarter, window as large as the picture",
         {0, 0, 1920, 1080},
         {480, 270},
         {1440, 810},
         kFrame,
         kFrame,
         true,
         50,
         {486, 290, 1436, 790}},
        {"middle quarter, half-size window, dragged up and left",
         {0, 0, 960, 540},
         {720, 405},
         {240, 135},
         kFrame,
         kFrame,
         true,
         50,
         {486, 290, 1436, 790}},
        {"click without movement", {0, 0, 960, 540}, {300, 300}, {300, 300}, kFrame, kFrame, false, 0, {}},
        {"before any picture", {0, 0, 960, 540}, {100, 100}, {400, 300}, RECT{}, RECT{}, false, 0, {}},
        {"no client area", {0, 0, 0, 0}, {0, 0}, {0, 0}, kFrame, kFrame, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PointerZoom::Zoom z = PointerZoom::ZoomToSelection(c.start, c.end, c.zoom, c.frame, c.client);
        EXPECT_EQ(z.accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(z.level, c.level);
            EXPECT_EQ(z.zoom, c.result);
        }
    }
}

TEST(PointerZoomTest, SelectionIsKeptInPictureCoordinates) {
    // The scale is 1920 / 960 = 2 across and 1088 / 540 down: 135 → 272, 405 → 816, and 100 →
    // 201.48, truncated to 201.
    EXPECT_EQ(PointerZoom::SelectionRect({240, 135}, {720, 405}, {0, 0, 960, 540}),
              (RECT{480, 272, 1440, 816}));
    // The result is not normalised: left 480 is greater than right 200.
    EXPECT_EQ(PointerZoom::SelectionRect({240, 135}, {100, 100}, {0, 0, 960, 540}),
              (RECT{480, 272, 200, 201}));
    // An empty client rectangle gives an empty selection.
    EXPECT_EQ(PointerZoom::SelectionRect({1, 1}, {2, 2}, RECT{}), RECT{});
}

TEST(PointerZoomTest, PanMovesByTheDistanceFromThePressPoint) {
    struct Case {
        const char* what;
        int level;
        POINT at;
        RECT zoom;
        RECT result;
    };
    // The client is half the frame on both axes, so each client pixel is 2 picture pixels.
    const RECT client{0, 0, 960, 540};
    const POINT start{100, 100};
    const std::vector<Case> cases = {
        // 30 client pixels left at level 50: 30 x 2 x (25 / 150) = 10 picture pixels right.
        {"left at level 50", 50, {70, 100}, {480, 270, 1440, 810}, {490, 270, 1450, 810}},
        // 30 pixels up at level 0: 30 x 2 x (50 / 150) = 20 down.
        {"up at level 0", 0, {100, 70}, {480, 270, 1440, 810}, {480, 290, 1440, 830}},
        {"cannot leave the picture", 50, {10, 10}, {1000, 600, 1920, 1080}, {1000, 600, 1920, 1080}},
        {"odd offset is aligned", 50, {97, 100}, {480, 270, 1440, 810}, {482, 270, 1442, 810}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PointerZoom::PanRect(c.level, start, c.at, c.zoom, kFrame, client), c.result);
    }
    // With no frame the pan returns an empty rectangle.
    EXPECT_EQ(PointerZoom::PanRect(0, start, {0, 0}, RECT{}, RECT{}, client), RECT{}); // no picture
}

TEST(PointerZoomTest, DropSwapsBothChannels) {
    std::array<int, 4> order{2, 3, 0, 1};
    // The values 1 and 3 sit at indices 3 and 1; after the swap, each index holds the other value.
    PointerZoom::SwapChannels(order, 1, 3);
    EXPECT_EQ(order, (std::array<int, 4>{2, 1, 0, 3}));
    // Swapping a value with itself leaves the order unchanged.
    PointerZoom::SwapChannels(order, 2, 2);
    EXPECT_EQ(order, (std::array<int, 4>{2, 1, 0, 3}));
}

} // namespace
