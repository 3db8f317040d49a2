/*
 * Places the main window's controls from the fixed skin table. RecordRect turns a record into a
 * rectangle, FullScreenVideoRect sizes the video for a monitor, and ComputeLayout calls both to
 * build one map from control id to rectangle and visibility. The normal layout copies table
 * rectangles unchanged. Full screen hides the side panels and moves the window buttons, transport
 * buttons and sliders relative to the client's right and bottom edges. Nothing here keeps state.
 */
#include "MainWindowLayout.h"

namespace mainwin {

// The position in this table is the record number used everywhere. ComputeLayout reads entries 34
// to 41 by index, and the texts as 6 plus their place in kTextIds, so inserting or moving a record
// shifts them all.
const std::array<SkinRecord, kSkinRecordCount> kSkinLayout = {{
    {14, 460, 491, 709, 0, 0, 0, 0, 0, 0},       // 0: first placement of the graph (left, top, right, bottom)
    {321, 492, 546, 166, 0, 0, 0, 0, 0, 0},      // 1: graph
    {874, 491, 74, 33, 0, 587, 623, 0, 624, 588}, // 2: graph mode (G-sensor shown / speed shown)
    {948, 491, 48, 33, 0, 589, 590, 0, 0, 0},    // 3: 1027, widens the graph's window ("-" lens)
    {996, 491, 48, 33, 0, 591, 592, 0, 0, 0},    // 4: 1028, narrows it ("+" lens)
    {317, 53, 728, 416, 0, 0, 0, 0, 0, 0},       // 5: video control
    {932, 528, 92, 15, 0, 0, 0, 0, 0, 0},        // 6: G text 1121
    {932, 555, 92, 15, 0, 0, 0, 0, 0, 0},        // 7: G text 1122
    {932, 582, 92, 15, 0, 0, 0, 0, 0, 0},        // 8: G text 1123
    {932, 609, 92, 15, 0, 0, 0, 0, 0, 0},        // 9: date
    {932, 636, 92, 15, 0, 0, 0, 0, 0, 0},        // 10: time
    {83, 493, 100, 15, 0, 0, 0, 0, 0, 0},        // 11: latitude
    {196, 493, 100, 15, 0, 0, 0, 0, 0, 0},       // 12: longitude
    {5, 53, 300, 385, 0, 0, 0, 0, 0, 0},         // 13: recording list
    {5, 514, 300, 196, 0, 0, 0, 0, 0, 0},        // 14: map browser
    {5, 486, 71, 28, 0, 586, 586, 0, 585, 585},  // 15: map (shown / hidden)
    {172, 440, 67, 28, 0, 583, 584, 0, 0, 0},    // 16: card
    {239, 440, 65, 28, 0, 581, 582, 0, 0, 0},    // 17: open file
    {317, 5, 105, 38, 0, 573, 574, 0, 0, 0},     // 18: update
    {422, 5, 104, 38, 0, 571, 572, 0, 0, 0},     // 19: setup
    {526, 5, 104, 38, 0, 567, 568, 0, 0, 0},     // 20: print
    {630, 5, 104, 38, 0, 569, 570, 0, 0, 0},     // 21: capture
    {861, 13, 64, 21, 0, 633, 634, 0, 631, 632}, // 22: screen ratio (16:9 off / on)
    {925, 13, 38, 21, 0, 577, 578, 0, 627, 628}, // 23: full screen / restore
    {963, 13, 36, 21, 0, 579, 580, 0, 0, 0},     // 24: minimise
    {999, 13, 37, 21, 0, 575, 576, 0, 0, 0},     // 25: exit
    {320, 673, 56, 37, 0, 595, 596, 0, 0, 0},    // 26: previous minute
    {376, 673, 52, 37, 0, 597, 598, 0, 0, 0},    // 27: step back
    {428, 673, 52, 37, 0, 599, 600, 0, 607, 608}, // 28: play (play / pause)
    {480, 673, 52, 37, 0, 601, 602, 0, 0, 0},    // 29: step forward
    {532, 673, 51, 37, 0, 603, 604, 0, 0, 0},    // 30: next minute
    {583, 673, 53, 37, 0, 605, 606, 0, 0, 0},    // 31: stop
    {679, 682, 137, 10, 0, 0, 0, 0, 0, 0},       // 32: speed slider
    {877, 682, 137, 10, 0, 0, 0, 0, 0, 0},       // 33: volume slider
    {20, 0, 56, 37, 0, 0, 0, 0, 0, 0},           // 34..39: transport buttons in full screen
    {76, 0, 52, 37, 0, 0, 0, 0, 0, 0},
    {132, 0, 52, 37, 0, 0, 0, 0, 0, 0},
    {187, 0, 52, 37, 0, 0, 0, 0, 0, 0},
    {242, 0, 51, 37, 0, 0, 0, 0, 0, 0},
    {297, 0, 53, 37, 0, 0, 0, 0, 0, 0},
    {408, 0, 212, 10, 0, 0, 0, 0, 0, 0},         // 40: speed slider in full screen
    {685, 0, 136, 10, 0, 0, 0, 0, 0, 0},         // 41: volume slider in full screen
}};

// Three ids share record 23 (full screen, its second id and restore), so they get the same
// rectangle and bitmap numbers; the other nineteen each have a record of their own.
const std::array<ControlRecord, 22> kButtonRecords = {{
    {kIdGraphMode, 2},    {kIdZoomIn, 3},       {kIdZoomOut, 4},      {kIdMap, 15},      {kIdOpenCard, 16},
    {kIdOpenFile, 17},    {kIdUpdate, 18},      {kIdSetup, 19},       {kIdPrint, 20},    {kIdCapture, 21},
    {kIdScreenRatio, 22}, {kIdFullScreen, 23},  {kIdFullScreen2, 23}, {kIdRestore, 23},  {kIdMinimize, 24},
    {kIdExit, 25},        {kIdPrevMinute, 26},  {kIdStepBack, 27},    {kIdPlay, 28},     {kIdStepForward, 29},
    {kIdNextMinute, 30},  {kIdStop, 31},
}};

QRect RecordRect(int record) {
    // An index outside 0 to 41 gives an empty QRect instead of reading past the table.
    if (record < 0 || record >= kSkinRecordCount)
        return {};
    const SkinRecord& r = kSkinLayout[static_cast<size_t>(record)];
    // Record 0 holds edges, so width is right minus left and height is bottom minus top: {14, 460,
    // 491, 709} becomes 477 x 249 at (14, 460).
    if (record == 0)
        return QRect(QPoint(r.x, r.y), QSize(r.w - r.x, r.h - r.y));
    return QRect(r.x, r.y, r.w, r.h);
}

QRect FullScreenVideoRect(const QRect& monitor, bool ratio169) {
    int x = monitor.left() + 5;
    int y = monitor.top() + 52;
    int w = monitor.width() - 10;
    int h = monitor.height() - 105;
    // Example, a 1920 x 1080 monitor at the origin: the area starts as 1910 x 975 at (5, 52). 1910
    // x 0.5625 is 1074.375, not below 975, so the else branch trims (1910 - 975 / 0.5625) / 2 =
    // 88.3, truncated to 88, from each side, giving 1734 x 975 at (93, 52).
    if (ratio169) {
        const double wide = w * 0.5625;
        // An area taller than 16:9 loses the excess height, split between top and bottom;
        // otherwise the excess width is split between left and right.
        if (h > wide) {
            const int d = static_cast<int>((h - wide) / 2);
            y += d;
            h -= 2 * d;
        } else {
            const int d = static_cast<int>((w - h / 0.5625) / 2);
            x += d;
            w -= 2 * d;
        }
    }
    return QRect(x, y, w, h);
}

bool TextShown(int id, bool fullScreen, bool mapVisible) {
    if (fullScreen)
        return false;
    // Only latitude and longitude depend on the map; the other five texts show whenever the layout
    // is normal.
    return (id != kIdLatitude && id != kIdLongitude) || !mapVisible;
}

std::map<int, ControlPlace> ComputeLayout(bool fullScreen, QSize client, bool mapVisible, bool ratio169) {
    std::map<int, ControlPlace> places;
    // Each call overwrites the id's entry, so a later assignment for the same id wins; both
    // layouts fill the same set of ids.
    auto at = [&](int id, int record, bool visible) { places[id] = ControlPlace{RecordRect(record), visible}; };
    const bool normal = !fullScreen;
    // The commands of the normal layout.
    for (const auto& [id, record] : {std::pair{kIdUpdate, 18}, {kIdSetup, 19}, {kIdPrint, 20}, {kIdCapture, 21},
                                     {kIdFullScreen, 23}, {kIdMap, 15}, {kIdOpenCard, 16}, {kIdGraphMode, 2},
                                     {kIdZoomIn, 3}, {kIdZoomOut, 4}, {kIdOpenFile, 17}})
        at(id, record, normal);
    // The second full-screen id shares record 23 but is hidden in both layouts.
    at(kIdFullScreen2, 23, false);
    at(kIdRecordList, 13, normal);
    at(kIdGraph, 1, normal);
    // Text i of kTextIds takes record 6 + i, so the array's order must match records 6 to 12.
    for (size_t i = 0; i < kTextIds.size(); ++i)
        at(kTextIds[i], static_cast<int>(6 + i), TextShown(kTextIds[i], fullScreen, mapVisible));
    // Only full screen uses these. Shift keeps the right-hand buttons at their normal distance
    // from the right edge: a 1920-wide client gives 870, moving exit from x 999 to 1869.
    const int shift = client.width() - kWindowWidth;
    const int bottom = client.height();
    if (normal) {
        at(kIdScreenRatio, 22, false);
        at(kIdRestore, 23, false);
        at(kIdMinimize, 24, true);
        at(kIdExit, 25, true);
        for (size_t i = 0; i < kTransportIds.size(); ++i)
            at(kTransportIds[i], static_cast<int>(26 + i), true);
        at(kIdSpeed, 32, true);
        at(kIdVolume, 33, true);
        // A hidden map browser keeps record 14's top-left corner but gets zero size.
        places[kIdMapBrowser] = mapVisible ? ControlPlace{RecordRect(14), true}
                                           : ControlPlace{QRect(RecordRect(14).topLeft(), QSize(0, 0)), false};
        at(kIdVideo, 5, true);
        return places;
    }
    // Full screen: the right-hand buttons keep their distance from the right edge, the transport
    // buttons and the sliders sit on the bottom bar.
    for (const auto& [id, record] : {std::pair{kIdScreenRatio, 22}, {kIdRestore, 23}, {kIdMinimize, 24}, {kIdExit, 25}})
        places[id] = ControlPlace{RecordRect(record).translated(shift, 0), true};
    // Transport buttons keep the x, width and height of records 34 to 39 but sit 50 pixels above
    // the client's bottom, e.g. y 1030 on a 1080-high monitor; the sliders sit 42 above it.
    for (size_t i = 0; i < kTransportIds.size(); ++i) {
        const SkinRecord& r = kSkinLayout[34 + i];
        places[kTransportIds[i]] = ControlPlace{QRect(r.x, bottom - 50, r.w, r.h), true};
    }
    const SkinRecord& speed = kSkinLayout[40];
    const SkinRecord& volume = kSkinLayout[41];
    places[kIdSpeed] = ControlPlace{QRect(speed.x, bottom - 42, speed.w, speed.h), true};
    places[kIdVolume] = ControlPlace{QRect(volume.x, bottom - 42, volume.w, volume.h), true};
    places[kIdMapBrowser] = ControlPlace{QRect(RecordRect(14).topLeft(), QSize(0, 0)), false};
    // The video's area is computed for a monitor rectangle at the origin, so the result is in
    // client coordinates.
    places[kIdVideo] = ControlPlace{FullScreenVideoRect(QRect(QPoint(0, 0), client), ratio169), true};
    return places;
}

} // namespace mainwin
