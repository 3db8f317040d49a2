// The G-sensor and speed graph on a known hour of log values: where its curves, bands, labels and
// cursor fall, at the main window's sizes, and how dragging it steers playback.
#include "tools/testsupport/WidgetTestSupport.h"
#include "viewer/player/widgets/CDlgGraph.h"
#include "viewer/player/widgets/IGraphOwner.h"
#include "viewer/recording/DataCtrl.h"

#include <gtest/gtest.h>

#include "tools/testsupport/QtTestApp.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

constexpr const char* kProgram = "test_player_graph";
using widgettest::Rgb;

constexpr QRgb kRed = 0xFF0000, kYellow = 0xFFFF00, kGreen = 0x00FF00, kBlack = 0x000000;
constexpr QRgb kBand = 0x404040, kPanel = 0x202020;
constexpr int kGapFrom = 990, kGapTo = 995; // seconds without a log record

// One loaded hour (10:00 on 23 May 2016, TimelineSeconds 0 to 3599) whose log.txt gave every second
// the G values x = +1000, y = -1000, z = 0 mg and the speed value 10000, except for a short gap; a
// driving-shock event from 960 to 1010 and a parking-normal one (no band colour of its own) from 1030
// to 1040.
struct KnownHour {
    DataCtrl data;
    KnownHour() {
        HourData* hour = data.GetHourData(16, 4, 23, 10);
        data.m_hours.push_back(HourEntry{16, 4, 23, 10, hour});
        data.m_hourCount = 1;
        data.m_timelineStart = 0;
        data.m_timelineEnd = 3599;
        for (int t = 0; t < 3600; ++t) {
            if (t >= kGapFrom && t <= kGapTo)
                continue;
            hour->gsensor[static_cast<size_t>(t)] = std::make_unique<GSensorSample>(GSensorSample{1000, -1000, 0});
            hour->gps[static_cast<size_t>(t)] = std::make_unique<GpsFix>(GpsFix{37566535, 126978000, 10000});
        }
        auto event = [](int type, int start, int end) {
            NaEvent e;
            e.type = type;
            e.start = start;
            e.end = end;
            return e;
        };
        data.m_events.insert(event(4, 960, 1010));
        data.m_events.insert(event(1, 1030, 1040));
    }
};

// The graph as the main window sets it up.
struct GraphRig {
    KnownHour hour;
    CDlgGraph graph;
    GraphRig(int w, int h, int cursor, int span) {
        graph.resize(w, h);
        graph.SetDataCtrl(&hour.data);
        graph.SetGLimits({-2000, 2150, 4150});
        graph.SetGraphMode(0);
        graph.SetSpeedLimits({0, 21000, 21000});
        graph.SetGraphMode(0);
        graph.SetTimeline(hour.data.m_timelineStart, hour.data.m_timelineEnd);
        graph.SetCursor(cursor);
        graph.SetWindowSpan(span);
    }
};

// Any light pixel (a label) in the rectangle.
bool HasText(const QImage& img, const QRect& r) {
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            if (qGray(img.pixel(x, y)) > 160)
                return true;
    return false;
}

TEST(CDlgGraph, MulDivRoundsHalvesAwayFromZeroAndZoomChainStopsAtItsEnds) {
    EXPECT_EQ(MulDiv(60, 447, 120), 224);
    EXPECT_EQ(MulDiv(-7, 3, 2), -11);
    EXPECT_EQ(MulDiv(249, 4, 5), 199);
    EXPECT_EQ(MulDiv(5, 1, 0), -1);
    const std::pair<int, int> in[] = {{120, 600}, {600, 3600}, {3600, 14400}, {14400, 14400}, {500, 500}};
    for (const auto& [from, to] : in)
        EXPECT_EQ(CDlgGraph::ZoomInSpan(from), to) << from;
    const std::pair<int, int> out[] = {{14400, 3600}, {3600, 600}, {600, 120}, {120, 120}, {500, 500}};
    for (const auto& [from, to] : out)
        EXPECT_EQ(CDlgGraph::ZoomOutSpan(from), to) << from;
    EXPECT_EQ(GetEventColour(4, CDlgGraph::kDefaultEventColour), 0xB1E2B3);
    EXPECT_EQ(GetEventColour(1, CDlgGraph::kDefaultEventColour), 0xE0FFFF);
    // Type codes beyond the table's keys never alias a listed one.
    EXPECT_EQ(GetEventColour(4 + 256, CDlgGraph::kDefaultEventColour), 0xE0FFFF);
    EXPECT_EQ(GetEventColour(-252, CDlgGraph::kDefaultEventColour), 0xE0FFFF);
}

TEST(CDlgGraph, ValueAxisLabelsOfBothModes) {
    GraphRig rig(477, 249, 1000, 120);
    const DlgGraphAxis& g = rig.graph.ValueAxis();
    std::vector<std::string> labels;
    for (int v = g.step * (g.min / g.step); v <= g.step * (g.max / g.step); v += g.step)
        labels.push_back(g.Label(v));
    EXPECT_EQ(labels, (std::vector<std::string>{"-2.0G", "-1.0G", "0.0G", "1.0G", "2.0G"}));
    rig.graph.SetGraphMode(1);
    const DlgGraphAxis& s = rig.graph.ValueAxis();
    labels.clear();
    for (int v = s.step * (s.min / s.step); v <= s.step * (s.max / s.step); v += s.step)
        labels.push_back(s.Label(v));
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "50", "100", "150", "200"}));
}

TEST(CDlgGraph, LineModeDrawsTheThreeAxesBandsAndCursorAtTheirPlaces) {
    GraphRig rig(477, 249, 1000, 120); // window [940, 1060]; plot 447 x 199 right of a 30-pixel panel
    const QImage img = rig.graph.Render();
    widgettest::SaveScreenshot(img, kProgram, "gsensor-120s");
    auto x = [](int t) { return 30 + (t - 940) * 447 / 120; };
    // Curves: 1 G red at row (2150 - 1000) x 199 / 4150, -1 G yellow, 0 G green.
    const int rowX = 1150 * 199 / 4150, rowY = 3150 * 199 / 4150, rowZ = 2150 * 199 / 4150;
    for (int t : {950, 970, 1050}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(Rgb(img, x(t), rowX), kRed);
        EXPECT_EQ(Rgb(img, x(t), rowY), kYellow);
        EXPECT_EQ(Rgb(img, x(t), rowZ), kGreen);
        EXPECT_EQ(Rgb(img, x(t), rowX + 10), kBlack);
    }
    // The gap in the log is bridged.
    EXPECT_EQ(Rgb(img, x(992), rowX), kRed);
    // Cursor: the red column at the plot's centre, from the plot's top to the band's bottom.
    const int cursorX = 30 + MulDiv(60, 447, 120);
    for (int y : {2, 80, 190, 240, 248})
        EXPECT_EQ(Rgb(img, cursorX, y), kRed) << y;
    // Panels and band.
    EXPECT_EQ(Rgb(img, 2, 240), kPanel);
    EXPECT_EQ(Rgb(img, 95, 240), kBand);
    // Driving shock 960..1010: x from 28 + 20 x 447 / 120 to 28 + 71 x 447 / 120, in its colour.
    const int x1 = 28 + 20 * 447 / 120, x2 = 28 + 71 * 447 / 120;
    EXPECT_EQ(Rgb(img, x1, 240), 0xB3E2B1u);
    EXPECT_EQ(Rgb(img, x2 - 1, 240), 0xB3E2B1u);
    EXPECT_EQ(Rgb(img, x1 - 1, 240), kBand);
    EXPECT_EQ(Rgb(img, x2 + 1, 240), kBand);
    // Parking normal has no colour of its own: 0xE0FFFF.
    EXPECT_EQ(Rgb(img, 28 + 95 * 447 / 120, 240), 0xFFFFE0u);
    // Value labels at their heights in the left panel: 2.0G at the top ... -2.0G at the bottom.
    for (int v = -2000; v <= 2000; v += 1000) {
        const int centre = 199 - (v + 2000) * 199 / 4150;
        EXPECT_TRUE(HasText(img, QRect(0, centre - 5, 30, 10))) << v;
    }
    // Time labels every 10 s in the band, starting at 950, each drawn where its text is.
    for (int t : {950, 1000, 1040})
        EXPECT_TRUE(HasText(img, QRect(x(t) - 4, 204, 16, 18))) << t;
    ASSERT_EQ(rig.graph.TimeLabels().size(), 11u);
    EXPECT_EQ(rig.graph.TimeLabels()[0].text, "| 50s");
    EXPECT_EQ(rig.graph.TimeLabels()[5].text, "| 40s"); // 1000 s is 16 min 40 s
}

// The texts of the time labels of every zoom, where the window lies inside the timeline and where it
// runs past either end; a one-hour timeline never labels the hours outside it.
TEST(CDlgGraph, TimeLabelTextsOfEveryZoomAndBothTimelineEnds) {
    struct Case {
        int cursor;
        int span;
        std::vector<QString> texts; // start and end marks first, then the ticks left to right
    };
    const Case cases[] = {
        {1000,
         120,
         {"| 50s", "| 00s", "| 10s", "| 20s", "| 30s", "| 40s", "| 50s", "| 00s", "| 10s", "| 20s", "| 30s"}},
        {1000, 600, {"| 12m", "| 13m", "| 14m", "| 15m", "| 16m", "| 17m", "| 18m", "| 19m", "| 20m"}},
        {1000, 3600, {"Start |", "| 10m", "| 20m", "| 30m"}},
        {1000, 14400, {"Start |", "| End"}},
        {30, 120, {"Start |", "| 10s", "| 20s", "| 30s", "| 40s", "| 50s", "| 00s", "| 10s", "| 20s"}},
        {3580, 120, {"| End", "| 50s", "| 00s", "| 10s", "| 20s", "| 30s", "| 40s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cursor " + std::to_string(c.cursor) + ", window " + std::to_string(c.span) + " s");
        GraphRig rig(477, 249, c.cursor, c.span);
        const QImage img = rig.graph.Render();
        widgettest::SaveScreenshot(img, kProgram,
                                   "labels-" + std::to_string(c.cursor) + "-" + std::to_string(c.span) + "s");
        std::vector<QString> texts;
        int previousLeft = INT_MIN;
        for (const CDlgGraph::TimeLabel& label : rig.graph.TimeLabels()) {
            texts.push_back(label.text);
            // Inside the band (x from 30, y from 199) and, for the ticks, left to right.
            EXPECT_GE(label.box.left(), 28) << label.text.toStdString();
            EXPECT_LE(label.box.right(), 477) << label.text.toStdString();
            EXPECT_GE(label.box.top(), 199);
            EXPECT_TRUE(HasText(img, label.box.adjusted(0, 0, 2, 2))) << label.text.toStdString();
            if (label.text.startsWith("| ") && label.text != "| End") {
                EXPECT_GT(label.box.left(), previousLeft);
                previousLeft = label.box.left();
            }
        }
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(CDlgGraph, ColumnModeDrawsBarsFromTheBaselinesAndLeavesGapsEmpty) {
    const int rowX = 1150 * 199 / 4150, rowY = 3150 * 199 / 4150, rowZ = 2150 * 199 / 4150;
    for (int span : {600, 3600, 14400}) {
        SCOPED_TRACE(span);
        GraphRig rig(477, 249, 1000, span);
        const QImage img = rig.graph.Render();
        widgettest::SaveScreenshot(img, kProgram, "gsensor-" + std::to_string(span) + "s");
        // Window [1000 - span / 2, 1000 + span / 2]: bars over the hour's seconds, none outside it.
        auto x = [&](int t) { return 30 + (t - (1000 - span / 2)) * 447 / span; };
        for (int t : {100, 800, 3000}) {
            if (t < 1000 - span / 2 || t > 1000 + span / 2)
                continue;
            EXPECT_EQ(Rgb(img, x(t), (rowX + rowZ) / 2), kRed) << t;
            EXPECT_EQ(Rgb(img, x(t), (rowZ + rowY) / 2), kYellow) << t;
            EXPECT_EQ(Rgb(img, x(t), rowX - 2), kBlack) << t;
        }
        if (span == 14400) {
            EXPECT_EQ(Rgb(img, x(-1000), (rowX + rowZ) / 2), kBlack); // before the timeline
            EXPECT_EQ(Rgb(img, x(5000), (rowX + rowZ) / 2), kBlack);  // after it
        }
    }
    GraphRig rig(477, 249, 1000, 600); // window [700, 1300], 447 pixels < 600 seconds
    const QImage img = rig.graph.Render();
    auto x = [](int t) { return 30 + (t - 700) * 447 / 600; };
    // Baselines 0: red bar from the 1 G row down to the 0 G row, yellow from 0 G down to -1 G.
    EXPECT_EQ(Rgb(img, x(800), (rowX + rowZ) / 2), kRed);
    EXPECT_EQ(Rgb(img, x(800), (rowZ + rowY) / 2), kYellow);
    EXPECT_EQ(Rgb(img, x(800), rowX - 2), kBlack);
    EXPECT_EQ(Rgb(img, x(800), rowY + 2), kBlack);
    // Columns whose seconds have no sample stay black.
    EXPECT_EQ(Rgb(img, x(992), (rowX + rowZ) / 2), kBlack);
}

TEST(CDlgGraph, SpeedModeDrawsOneYellowCurve) {
    GraphRig rig(546, 166, 1000, 120);
    rig.graph.SetGraphMode(1);
    const QImage img = rig.graph.Render();
    widgettest::SaveScreenshot(img, kProgram, "speed-120s");
    // 546 x 166: plot 516 x 133 (4/5 of 166, rounded), band 516 x 33.
    const int plotH = MulDiv(166, 4, 5);
    ASSERT_EQ(plotH, 133);
    const int row = (21000 - 10000) * plotH / 21000;
    const int xs = 30 + (950 - 940) * 516 / 120;
    EXPECT_EQ(Rgb(img, xs, row), kYellow);
    EXPECT_EQ(Rgb(img, xs, row - 3), kBlack);
    EXPECT_EQ(Rgb(img, xs, row + 3), kBlack);
}

TEST(CDlgGraph, WindowBeyondTheTimelineShowsStartAndEndAndDrawsNothingOutside) {
    {
        GraphRig rig(477, 249, 30, 120); // window [-30, 90]
        const QImage img = rig.graph.Render();
        widgettest::SaveScreenshot(img, kProgram, "timeline-start");
        const int x0 = 30 + 30 * 447 / 120;
        const int rowX = 1150 * 199 / 4150;
        EXPECT_EQ(Rgb(img, x0 - 20, rowX), kBlack); // before the timeline: no curve
        EXPECT_EQ(Rgb(img, x0 + 40, rowX), kRed);
        EXPECT_TRUE(HasText(img, QRect(x0 - 60, 204, 60, 18))); // "Start |"
    }
    {
        GraphRig rig(477, 249, 3580, 120); // window [3520, 3640]
        const QImage img = rig.graph.Render();
        widgettest::SaveScreenshot(img, kProgram, "timeline-end");
        const int xEnd = 30 + (3599 - 3520) * 447 / 120;
        const int rowX = 1150 * 199 / 4150;
        EXPECT_EQ(Rgb(img, xEnd + 20, rowX), kBlack);
        EXPECT_EQ(Rgb(img, xEnd - 40, rowX), kRed);
        EXPECT_TRUE(HasText(img, QRect(xEnd, 204, 40, 18))); // "| End"
    }
}

TEST(CDlgGraph, ExtremePositionsAndAnEmptyIndexDrawOnlyTheFrame) {
    // Far outside the loaded hour, at the ends of the int range, and with an unbounded timeline.
    for (int cursor : {INT_MIN, INT_MIN + 5, -100000, 7199, 1 << 30, INT_MAX - 5, INT_MAX}) {
        for (int span : {120, 14400}) {
            GraphRig rig(477, 249, cursor, span);
            rig.graph.SetTimeline(INT_MIN, INT_MAX);
            const QImage img = rig.graph.Render();
            EXPECT_EQ(Rgb(img, 2, 240), kPanel);
        }
    }
    DataCtrl empty;
    CDlgGraph graph;
    graph.resize(477, 249);
    graph.SetDataCtrl(&empty);
    graph.SetCursor(1000);
    const QImage img = graph.Render();
    EXPECT_EQ(Rgb(img, 30 + MulDiv(60, 447, 120), 100), kRed); // the cursor is still drawn
    EXPECT_EQ(Rgb(img, 100, 240), kBand);
    EXPECT_FALSE(HasText(img, QRect(31, 204, 440, 18)));
}

struct OwnerLog : IGraphOwner {
    std::vector<std::string> calls;
    int position = -1;
    void SetPlayState(int state) override { calls.push_back("state " + std::to_string(state)); }
    void SetTimelineSecond(int second) override {
        position = second;
        calls.push_back("position " + std::to_string(second));
    }
    void SetTimeFromTimelineSecond() override { calls.push_back("time"); }
    void SeekToCursor() override { calls.push_back("seek"); }
};

void DragMove(QWidget* w, int x) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 100), w->mapToGlobal(QPointF(x, 100)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

TEST(CDlgGraph, DraggingMovesThePositionAndSeeksOnRelease) {
    GraphRig rig(477, 249, 1000, 600);
    OwnerLog owner;
    rig.graph.SetOwner(&owner);
    rig.graph.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.graph));
    QTest::mousePress(&rig.graph, Qt::LeftButton, {}, QPoint(200, 100));
    DragMove(&rig.graph, 210); // 600 x 10 / 477 = 12 seconds back
    EXPECT_EQ(rig.graph.Cursor(), 988);
    QTest::mouseRelease(&rig.graph, Qt::LeftButton, {}, QPoint(210, 100));
    EXPECT_EQ(owner.calls,
              (std::vector<std::string>{"state 5", "position 988", "time", "seek", "state 2"}));

    // 120-second window: 1-pixel moves add up until 4 pixels make a second.
    rig.graph.SetWindowSpan(120);
    owner.calls.clear();
    QTest::mousePress(&rig.graph, Qt::LeftButton, {}, QPoint(100, 100));
    for (int x : {101, 102, 103})
        DragMove(&rig.graph, x);
    EXPECT_EQ(rig.graph.Cursor(), 988);
    DragMove(&rig.graph, 104);
    EXPECT_EQ(rig.graph.Cursor(), 987);
    // Dragging far right stops at the timeline's start.
    DragMove(&rig.graph, 470);
    DragMove(&rig.graph, 476);
    rig.graph.SetWindowSpan(14400);
    DragMove(&rig.graph, 200);
    DragMove(&rig.graph, 470);
    EXPECT_EQ(rig.graph.Cursor(), 0);
    QTest::mouseRelease(&rig.graph, Qt::LeftButton, {}, QPoint(470, 100));
    EXPECT_EQ(owner.calls.back(), "state 2");
    widgettest::SaveScreenshot(rig.graph.Render(), kProgram, "dragged-to-start");

    // Without an owner (not the main window) moving does nothing.
    CDlgGraph lone;
    lone.resize(477, 249);
    lone.SetCursor(500);
    lone.SetTimeline(0, 3599);
    QTest::mousePress(&lone, Qt::LeftButton, {}, QPoint(200, 100));
    DragMove(&lone, 300);
    QTest::mouseRelease(&lone, Qt::LeftButton, {}, QPoint(300, 100));
    EXPECT_EQ(lone.Cursor(), 500);
}

} // namespace
