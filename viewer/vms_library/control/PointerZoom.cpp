/*
 * Computes the zoom rectangle of the video picture, in frame pixels, from wheel notches, pointer
 * drags and drawn selections. Client coordinates are turned into frame pixels through Ratio. An
 * empty zoom stands for the whole frame through Effective. Each new rectangle passes EvenAlign
 * then Clamp, so its left and top are even and it is shifted back inside the frame without being
 * resized.
 */
#include "PointerZoom.h"

#include <algorithm>
#include <cmath>

namespace {

win32::POINT Centre(const win32::RECT& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

win32::RECT AroundCentre(win32::POINT c, int halfWidth, int halfHeight) {
    return {c.x - halfWidth, c.y - halfHeight, c.x + halfWidth, c.y + halfHeight};
}

int Truncate(double v) {
    return static_cast<int>(std::trunc(v));
}

// Width (height) of the frame per client pixel; 0 without a client area.
double Ratio(int frameExtent, int clientExtent) {
    return clientExtent > 0 ? static_cast<double>(frameExtent) / clientExtent : 0.0;
}

win32::RECT Normalised(win32::POINT a, win32::POINT b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

} // namespace

void PointerZoom::EvenAlign(win32::RECT& z) {
    // Shifts rather than widens. Worked: left 3, right 103 become 4, 104. Zero or negative edges
    // are left alone.
    if (z.left > 0 && z.left % 2 != 0) {
        ++z.left;
        ++z.right;
    }
    if (z.top > 0 && z.top % 2 != 0) {
        ++z.top;
        ++z.bottom;
    }
}

// The left and top edges are held at 0, not at frame.left and frame.top. Right and bottom are
// checked last, so a zoom wider than the frame ends with its right edge on the frame and its left
// edge below 0.
void PointerZoom::Clamp(win32::RECT& z, const win32::RECT& frame) {
    auto shift = [&z](int dx, int dy) {
        z.left += dx;
        z.right += dx;
        z.top += dy;
        z.bottom += dy;
    };
    if (z.left < 0) {
        shift(-z.left, 0);
    }
    if (z.top < 0) {
        shift(0, -z.top);
    }
    if (z.right > frame.right) {
        shift(frame.right - z.right, 0);
    }
    if (z.bottom > frame.bottom) {
        shift(0, frame.bottom - z.bottom);
    }
}

win32::RECT PointerZoom::Effective(const win32::RECT& zoom, const win32::RECT& frame) {
    return zoom.IsEmpty() ? frame : zoom;
}

bool PointerZoom::WheelLevel(int delta, int& level) {
    if (delta == kWheelNotch) {
        // At 99 or above a notch up is refused with false. Otherwise the level rises by
        // kWheelStep, capped at kMaxWheelLevel. Deltas other than one notch either way leave the
        // level alone and return true.
        if (level >= 99) {
            return false;
        }
        level = std::min(level + kWheelStep, kMaxWheelLevel);
    } else if (delta == -kWheelNotch) {
        if (level > 0) {
            level = std::max(level - kWheelStep, 0);
        }
    }
    return true;
}

win32::RECT PointerZoom::WheelRect(int level, const win32::RECT& zoom, const win32::RECT& frame) {
    // Level 0 shows the whole frame.
    if (level == 0) {
        return frame;
    }
    const win32::POINT half = WheelHalfSize(level, frame);
    // Centred on the current zoom's centre, so successive notches zoom around the same spot.
    win32::RECT z = AroundCentre(Centre(Effective(zoom, frame)), half.x, half.y);
    EvenAlign(z);
    Clamp(z, frame);
    return z;
}

win32::POINT PointerZoom::WheelHalfSize(int level, const win32::RECT& frame) {
    // Worked: level 20 on a 704-wide frame gives k = 800 and 704 / 1000 * 800 / 2 = 281.6,
    // truncated to 281. The zoom is then 562 wide, about 80% of the frame.
    const double k = (100 - level) * 10;
    return {Truncate(frame.Width() / 1000.0 * k / 2), Truncate(frame.Height() / 1000.0 * k / 2)};
}

double PointerZoom::SurfaceRatio(int frameExtent, int clientExtent) {
    return Ratio(frameExtent, clientExtent);
}

win32::RECT PointerZoom::PanRect(int level, win32::POINT start, win32::POINT at, const win32::RECT& zoom,
                                 const win32::RECT& frame, const win32::RECT& client) {
    // One pixel of pointer travel moves the picture by a third of a picture pixel at level 0, and
    // less the more it is zoomed.
    const double f = ((100 - level) / 2.0) / 150.0;
    // Worked: level 0 gives f = 1/3. With a 704-wide frame in a 352-wide client the ratio is 2, so
    // dragging 30 pixels left moves the zoom trunc(30 * 2 / 3) = 20 pixels right.
    const int dx = Truncate((start.x - at.x) * Ratio(frame.Width(), client.Width()) * f);
    const int dy = Truncate((start.y - at.y) * Ratio(frame.Height(), client.Height()) * f);
    win32::RECT z = Effective(zoom, frame);
    z.left += dx;
    z.right += dx;
    z.top += dy;
    z.bottom += dy;
    EvenAlign(z);
    Clamp(z, frame);
    return z;
}

win32::RECT PointerZoom::SelectionRect(win32::POINT start, win32::POINT at, const win32::RECT& client) {
    const int w = client.Width();
    const int h = client.Height();
    if (w <= 0 || h <= 0) {
        return {};
    }
    // Maps client coordinates into the kSelectionWidth by kSelectionHeight space with integer
    // division.
    return {start.x * kSelectionWidth / w, start.y * kSelectionHeight / h, at.x * kSelectionWidth / w,
            at.y * kSelectionHeight / h};
}

PointerZoom::Zoom PointerZoom::ZoomToSelection(win32::POINT start, win32::POINT at, const win32::RECT& zoom,
                                               const win32::RECT& frame, const win32::RECT& client) {
    Zoom result;
    const win32::RECT s = Normalised(start, at);
    result.selection = s;
    // Before any picture there is nothing to zoom (and no width to take a share of).
    if (frame.Width() <= 0 || frame.Height() <= 0 || client.Width() <= 0 || client.Height() <= 0) {
        return result;
    }
    const double sx = Ratio(frame.Width(), client.Width());
    const double sy = Ratio(frame.Height(), client.Height());
    win32::RECT z = Effective(zoom, frame);
    // Each edge moves by the gap between the client edge and the selection edge, in frame pixels.
    // Worked: sx = 2 with the selection's left at 50 and client.left 0 gives z.left += 100.
    z.left -= Truncate((client.left - s.left) * sx);
    z.right -= Truncate((client.right - s.right) * sx);
    z.top -= Truncate((client.top - s.top) * sy);
    z.bottom -= Truncate((client.bottom - s.bottom) * sy);
    result.scaledValid = true;
    result.scaled = z;

    // The zoom's width as a whole percentage of the frame; 352 of 704 gives 50.
    const int p = Truncate(static_cast<double>(z.Width()) / frame.Width() * 100);
    if (p < 0) {
        return result;
    }
    const win32::POINT c = Centre(z);
    // frame.Width() / 100 is integer division first. Worked: 704 / 100 = 7, times 50 is 350, so hw
    // = 175.
    const int hw = (frame.Width() / 100 * p) / 2;
    const int hh = (frame.Height() / 100 * p) / 2;
    z = AroundCentre(c, hw, hh);
    EvenAlign(z);
    // A click without movement selects nothing; the zoom stays as it was.
    if (z.left == z.right || z.top == z.bottom) {
        return result;
    }
    Clamp(z, frame);
    result.accepted = true;
    // Worked: p = 50 gives level 50.
    result.level = 100 - p;
    result.zoom = z;
    return result;
}

void PointerZoom::SwapChannels(std::array<int, 4>& order, int a, int b) {
    // Every entry equal to a becomes b and every entry equal to b becomes a; other entries stay.
    // With a equal to b, nothing changes.
    for (int& entry : order) {
        if (entry == a) {
            entry = b;
        } else if (entry == b) {
            entry = a;
        }
    }
}
