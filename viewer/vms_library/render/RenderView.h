#pragma once

#include "PaneFrame.h"
#include "platform/win32/Rect.h"
#include "viewer/vms_library/layout/SplitState.h"

#include <array>
#include <cstdint>
#include <string>

// Per channel: the name shown on its pane and the decoding frame limit.
struct ChannelInfo {
    static constexpr int kMaxNameChars = 39;
    std::array<int32_t, 9> flags{}; // reserved: nothing sets them
    std::string name;               // UTF-8, at most kMaxNameChars characters
    int frameLimit = 30;            // 1..30
};

// On-screen text switches, in the order the control stores them.
enum OsdSwitch {
    kOsdAlarm,
    kOsdMotion,
    kOsdSensor,
    kOsdRecord,
    kOsdChannelName,
    kOsdCoverImage,
    kOsdVideoLoss,
    kOsdResolution,
    kOsdCount
};

// What the control's methods and pointer handlers change and the render thread shows: the split
// state, selection, zoom, names, switches and pane sources. Guarded by the engine's view lock
// (CLibRender::WithView); the render and decode threads read copies of it.
struct RenderView {
    SplitState split;
    int selected = 0;

    // Pointer state of the control's mouse handlers (UI thread only).
    int dragFlag = 0;
    win32::POINT dragStart;
    int dragSourceChannel = 0;
    int selectionKind = 0;
    int savedFirstDrawn = 0;

    int zoomView = 0;                       // 1 while the zoomed single pane shows its navigator
    std::array<win32::RECT, 4> zoomRect{};  // per channel, picture pixels; empty = the whole picture
    int zoomLevel = 0;                      // 0..90
    win32::RECT selectionRect;              // live zoom selection, in 1920 x 1088 picture coordinates
    int navigatorTimeMs = 0;                // how long the navigator stays visible
    uint32_t navigatorTick = 0;             // tick count of its last update
    int m_bViewDZRect = 0;                  // draw the selection rectangle
    std::array<win32::RECT, 4> frameRect{}; // per channel, (0, 0, w, h) of the picture last drawn

    std::array<int, kOsdCount> osd{1, 1, 1, 1, 1, 1, 1, 1};
    std::array<ChannelInfo, 4> channelInfo;
    std::array<PaneSource, 4> paneSource{PaneSource{-1, -1, 0, 1}, PaneSource{-1, -1, 1, 1},
                                         PaneSource{-1, -1, 2, 1}, PaneSource{-1, -1, 3, 1}};
    int allAdapters = 0;
    int logoOnly = 0;
    int volume = 15; // mirror of the output volume
};
