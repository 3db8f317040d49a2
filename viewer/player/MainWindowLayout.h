// The main window's geometry: the skin layout table in client coordinates of the 1050 x 730 window,
// the ids of its controls, and the placement of every control in the normal and the full-screen
// layout as pure functions of the client size and the window's flags.
#pragma once

#include <QRect>
#include <QSize>

#include <array>
#include <map>

namespace mainwin {

// One record: {x, y, width, height, flag, normal bitmap, pushed bitmap, flag, second normal bitmap,
// second pushed bitmap}. Record 0 is a rectangle given as left, top, right, bottom; records 40 and 41
// use only x, width and height; records 34 to 39 take their y from the screen's height.
struct SkinRecord {
    int x, y, w, h;
    int flag1, normal, pushed;
    int flag2, normal2, pushed2;
};
inline constexpr int kSkinRecordCount = 42;
extern const std::array<SkinRecord, kSkinRecordCount> kSkinLayout;

inline constexpr int kWindowWidth = 1050;
inline constexpr int kWindowHeight = 730;

// Control ids of the window (and 130, the graph's own template, for the graph).
enum ControlId : int {
    kIdGraph = 130,
    kIdVideo = 1000,
    kIdUpdate = 1002,
    kIdMinimize = 1003,
    kIdExit = 1004,
    kIdSetup = 1005,
    kIdPrint = 1006,
    kIdCapture = 1007,
    kIdFullScreen2 = 1008,
    kIdFullScreen = 1009,
    kIdMap = 1010,
    kIdMapBrowser = 1011,
    kIdPrevMinute = 1012,
    kIdStepBack = 1013,
    kIdPlay = 1014,
    kIdStepForward = 1015,
    kIdNextMinute = 1016,
    kIdOpenCard = 1017,
    kIdTime = 1018,
    kIdDate = 1020,
    kIdSpeed = 1021,
    kIdLatitude = 1022,
    kIdVolume = 1023,
    kIdRecordList = 1024,
    kIdGraphMode = 1025,
    kIdLongitude = 1026,
    kIdZoomIn = 1027,  // named by its handler; widens the graph's window, so its face and tip say zoom out
    kIdZoomOut = 1028, // narrows the graph's window: zoom in
    kIdUnused1029 = 1029,
    kIdRestore = 1115,
    kIdGx = 1121,
    kIdGy = 1122,
    kIdGz = 1123,
    kIdStop = 1124,
    kIdOpenFile = 1166,
    kIdScreenRatio = 1167,
};

// The layout record a control is placed at in the normal layout.
struct ControlRecord {
    int id;
    int record;
};
// Every skinned button with its record, in the order the skin is applied.
extern const std::array<ControlRecord, 22> kButtonRecords;
// The six transport buttons, left to right; their normal records are 26 to 31, full screen 34 to 39.
inline constexpr std::array<int, 6> kTransportIds = {kIdPrevMinute, kIdStepBack,    kIdPlay,
                                                     kIdStepForward, kIdNextMinute, kIdStop};
// The seven texts: G values, date, time, latitude, longitude (records 6 to 12).
inline constexpr std::array<int, 7> kTextIds = {kIdGx, kIdGy, kIdGz, kIdDate, kIdTime, kIdLatitude, kIdLongitude};

// Whether one of the seven texts is shown. The latitude and longitude stand in for the map: they are
// shown only while it is hidden, at start, after MAP and after full screen alike.
bool TextShown(int id, bool fullScreen, bool mapVisible);

// A record's rectangle (record 0 converted from its edges).
QRect RecordRect(int record);

// Where the video goes in full screen, in the monitor's coordinates: the monitor less 5 pixels left and
// right, 52 at the top and 53 at the bottom; with the 16:9 flag, narrowed at the top and bottom or at
// the left and right (each amount truncated) so that the area is 16:9.
QRect FullScreenVideoRect(const QRect& monitor, bool ratio169);

// A control's place in one layout; a hidden map browser has zero size.
struct ControlPlace {
    QRect rect;
    bool visible = true;
    bool operator==(const ControlPlace&) const = default;
};
// Every control's place for a layout: client is the window's client size (the monitor's size in full
// screen); the video's place in full screen is in client coordinates of a window covering the monitor.
std::map<int, ControlPlace> ComputeLayout(bool fullScreen, QSize client, bool mapVisible, bool ratio169);

} // namespace mainwin
