#pragma once

#include "platform/win32/Rect.h"

#include <array>

// The arithmetic of the control's pointer handling at one pane: zoom by the wheel and by a Shift-drag
// selection, pan by dragging, and the channel swap of a drag and drop. Pure functions on the render
// engine's rectangles; the handlers read and store the fields.
//
// Rectangles: "client" is the control's client rectangle, "frame" the size of the selected channel's
// last drawn picture (0, 0, width, height) and "zoom" the part of that picture shown at split 1, in
// picture pixels (empty: the whole picture). Products of an integer and a ratio are truncated toward
// zero.
class PointerZoom {
public:
    static constexpr int kMaxWheelLevel = 90;
    static constexpr int kWheelStep = 5;
    static constexpr int kWheelNotch = 120;
    // The live selection is kept in the coordinates of a picture of this size.
    static constexpr int kSelectionWidth = 1920;
    static constexpr int kSelectionHeight = 1088;

    // When left (top) is positive and odd, left and right (top and bottom) grow by 1.
    static void EvenAlign(win32::RECT& zoom);
    // Shifts the rectangle back inside the frame: right by -left, down by -top, then left by what
    // passes the frame's right edge, up by what passes its bottom edge.
    static void Clamp(win32::RECT& zoom, const win32::RECT& frame);

    // The zoom rectangle the handlers work on: an empty zoom rectangle stands for the whole picture.
    static win32::RECT Effective(const win32::RECT& zoom, const win32::RECT& frame);

    // One wheel message: the new zoom level. False when the handler stops (a forward notch at level
    // 99 or more); other deltas than one notch either way keep the level.
    static bool WheelLevel(int delta, int& level);
    // The zoomed part for a level around the centre of the current zoom rectangle: (100 - level) per
    // cent of the picture's width and height, even-aligned and clamped; the whole frame at level 0.
    static win32::RECT WheelRect(int level, const win32::RECT& zoom, const win32::RECT& frame);
    // Half the width (x) and height (y) of the zoomed part at a level, in picture pixels.
    static win32::POINT WheelHalfSize(int level, const win32::RECT& frame);

    // Picture pixels per client pixel along one axis; 0 without a client area.
    static double SurfaceRatio(int frameExtent, int clientExtent);

    // The zoom rectangle moved by the pointer's distance from the press point, scaled from client to
    // picture pixels and slowed by the zoom level; even-aligned and clamped.
    static win32::RECT PanRect(int level, win32::POINT start, win32::POINT at, const win32::RECT& zoom,
                               const win32::RECT& frame, const win32::RECT& client);

    // The live selection from the press point to the pointer in 1920 x 1088 coordinates (not
    // normalised); empty for an empty client rectangle.
    static win32::RECT SelectionRect(win32::POINT start, win32::POINT at, const win32::RECT& client);

    // The release of a Shift-drag: the selected client rectangle becomes the new zoom rectangle,
    // widened to the picture's proportions around its centre. Not accepted (nothing changes) when
    // there is no picture or client area yet, or the selection gives an empty or inverted part.
    // The steps on the way are kept for the handler's trace: the normalised selection in client
    // pixels, and the zoom rectangle moved by its edges before it is widened (when it was computed).
    struct Zoom {
        bool accepted = false;
        int level = 0;
        win32::RECT zoom;
        win32::RECT selection;
        bool scaledValid = false;
        win32::RECT scaled;
    };
    static Zoom ZoomToSelection(win32::POINT start, win32::POINT at, const win32::RECT& zoom,
                                const win32::RECT& frame, const win32::RECT& client);

    // A drop: the entry holding a gets b and the entry holding b gets a.
    static void SwapChannels(std::array<int, 4>& order, int a, int b);
};
