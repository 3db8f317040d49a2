// Pointer handling of the control's window: selecting a channel, zoom and pan at one pane, dragging
// a channel onto another pane, and the double click between one pane and the split view.
#include "Cvms_ctrl.h"

#include "Cvms_ctrlWindow.h"
#include "platform/win32/TickCount.h"
#include "viewer/vms_library/control/PointerZoom.h"
#include "viewer/vms_library/render/CLibRender.h"

#include "viewer/vms_library/control/DebugTrace.h"
#include <atomic>

namespace {

// Moves with the button held are acted on one in four; the count is shared by every control of the
// process.
std::atomic<uint32_t> g_moveCounter{0};

// Written into the view's navigatorTimeMs at every move that shows the hand cursor, together with
// the tick count of that move in navigatorTick.
constexpr int kNavigatorMs = 1500;

// Guards every index into zoomRect and frameRect by the selected channel: 0 to 3 pass, while the
// -1 that HitTest gives outside the panes, or 4, fail.
bool ValidChannel(int c) {
    return c >= 0 && c < 4;
}

} // namespace

// Window coordinates with the origin at 0,0; an empty rectangle while the control has no window,
// before activation or after deactivation.
win32::RECT Cvms_ctrl::ClientRect() const {
    if (m_window == nullptr) {
        return {};
    }
    return {0, 0, m_window->width(), m_window->height()};
}

void Cvms_ctrl::SetCursorShape(bool hand) {
    if (m_window != nullptr) {
        m_window->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

// The channel under the pointer becomes the selected one before anything else. In the one-pane
// view the press starts a pan, or a zoom selection with Shift held, from dragStart. In the split
// view it starts dragging the channel onto another pane. A press outside every pane clears
// dragFlag, so the following moves and the release do nothing.
void Cvms_ctrl::OnLButtonDown(uint32_t keys, int x, int y) {
    if (m_engine == nullptr) {
        return;
    }
    m_window->setFocus(Qt::MouseFocusReason);
    const int c = m_engine->HitTest({x, y});
    if (c < 0) {
        m_engine->WithView([](RenderView& v) { v.dragFlag = 0; });
        return;
    }
    DebugTrace("OnLButtonDown Select pos = %d\n", c);
    const bool shift = (keys & Cvms_ctrlWindow::MK_SHIFT) != 0;
    m_engine->WithView([&](RenderView& v) {
        v.selected = c;
        if (v.split.splitCount == 1) {
            v.dragStart = {x, y};
            v.dragFlag = 1;
            if (shift) {
                v.selectionKind = kSelectionZoom;
                v.m_bViewDZRect = 1;
            } else {
                v.m_bViewDZRect = 0;
            }
            // Clears the previous selection rectangle so it is not drawn again before the first
            // move.
            v.selectionRect = {};
        } else {
            v.dragSourceChannel = c;
            v.dragFlag = 1;
        }
    });
    SetCursorShape(true);
    m_engine->SignalFullRedraw();
    Fire_MouseDown(x, y);
}

void Cvms_ctrl::OnMouseMove(uint32_t keys, int x, int y) {
    if (m_engine == nullptr) {
        return;
    }
    const win32::RECT client = ClientRect();
    const bool shift = (keys & Cvms_ctrlWindow::MK_SHIFT) != 0;
    const bool button = (keys & Cvms_ctrlWindow::MK_LBUTTON) != 0;
    bool hand = false;
    bool redraw = false;
    m_engine->WithView([&](RenderView& v) {
        // Only in the one-pane view, or while a drag is pending, is the tick refreshed and the
        // hand cursor shown.
        if (v.split.splitCount == 1 || v.dragFlag != 0) {
            v.navigatorTimeMs = kNavigatorMs;
            v.navigatorTick = win32::GetTickCount();
            hand = true;
        }
        // Work is done only for a pending drag with the button still held.
        if (v.dragFlag == 0 || !button) {
            return;
        }
        // The process-wide counter gives counts 0 and 4 through, and skips 1 to 3. Moves of two
        // controls share the count, so each control can see fewer than one in four.
        if (g_moveCounter.fetch_add(1, std::memory_order_relaxed) % 4 != 0) {
            return;
        }
        // In the split view nothing moves during the drag; the swap is done at the release.
        if (v.split.splitCount != 1) {
            v.m_bViewDZRect = 0; // the drop happens at the release
            return;
        }
        // When Shift is let go in the middle of a zoom selection, the rest of the drag falls
        // through and pans the selected channel.
        if (shift && v.selectionKind == kSelectionZoom) {
            v.selectionRect = PointerZoom::SelectionRect(v.dragStart, {x, y}, client);
            v.m_bViewDZRect = 1;
            redraw = true;
            return;
        }
        if (ValidChannel(v.selected)) {
            const auto c = static_cast<size_t>(v.selected);
            // The pan is computed from the fixed dragStart to the pointer, against the channel's
            // current zoom rectangle and frame.
            v.zoomRect[c] =
                PointerZoom::PanRect(v.zoomLevel, v.dragStart, {x, y}, v.zoomRect[c], v.frameRect[c], client);
            v.m_bViewDZRect = 0;
            redraw = true;
        }
    });
    if (hand) {
        SetCursorShape(true);
    }
    if (redraw) {
        m_engine->SignalFullRedraw();
    }
}

void Cvms_ctrl::OnLButtonUp(uint32_t keys, int x, int y) {
    SetCursorShape(false);
    if (m_engine == nullptr) {
        return;
    }
    const win32::RECT client = ClientRect();
    const bool shift = (keys & Cvms_ctrlWindow::MK_SHIFT) != 0;
    // Stop means no drag was pending. Done means the release was handled inside the first
    // WithView. Drop means the split-view drop still needs the HitTest, which is made only after
    // that WithView has returned.
    enum class Next { Stop, Drop, Done };
    Next next = Next::Stop;
    bool redraw = false;
    m_engine->WithView([&](RenderView& v) {
        // Every release toggles the zoom view, at any split count.
        v.zoomView = v.zoomView == 0 ? 1 : 0;
        if (v.dragFlag == 0) {
            return;
        }
        next = Next::Done;
        if (v.split.splitCount != 1) {
            next = Next::Drop;
            return;
        }
        // With no valid selection the drag ends and no rectangle changes.
        if (!ValidChannel(v.selected)) {
            v.dragFlag = 0;
            return;
        }
        const auto c = static_cast<size_t>(v.selected);
        if (shift && v.selectionKind == kSelectionZoom) {
            const PointerZoom::Zoom z =
                PointerZoom::ZoomToSelection(v.dragStart, {x, y}, v.zoomRect[c], v.frameRect[c], client);
            DebugTrace("OnLButtonUp rcSelect left = %d top = %d right= %d bottom = %d \n", z.selection.left,
                       z.selection.top, z.selection.right, z.selection.bottom);
            if (z.scaledValid) {
                DebugTrace("OnLButtonUp rcZoom left = %d top = %d right= %d bottom = %d \n", z.scaled.left,
                           z.scaled.top, z.scaled.right, z.scaled.bottom);
            }
            // Only an accepted selection changes the zoom level and rectangle. The drawn selection
            // rectangle is hidden either way.
            if (z.accepted) {
                v.zoomLevel = z.level;
                v.zoomRect[c] = z.zoom;
                DebugTrace("rcZoom top = %d bottom = %d left = %d right = %d\n", z.zoom.top, z.zoom.bottom,
                           z.zoom.left, z.zoom.right);
                redraw = true;
            }
            v.m_bViewDZRect = 0;
        } else {
            const win32::RECT z =
                PointerZoom::PanRect(v.zoomLevel, v.dragStart, {x, y}, v.zoomRect[c], v.frameRect[c], client);
            v.zoomRect[c] = z;
            v.m_bViewDZRect = 0;
            DebugTrace("rcZoom top = %d bottom = %d left = %d right = %d\n", z.top, z.bottom, z.left,
                       z.right);
            redraw = true;
        }
        v.dragFlag = 0;
    });
    if (next == Next::Drop) {
        DebugTrace("OnLButtonUp-------------\n");
        const int d = m_engine->HitTest({x, y});
        m_engine->WithView([&](RenderView& v) {
            // A drop outside every pane, or onto the source pane itself, only ends the drag.
            // Otherwise both orders swap the two channels, and firstDrawn follows the new first
            // entry of displayOrder.
            if (d >= 0 && d != v.dragSourceChannel) {
                PointerZoom::SwapChannels(v.split.dragDropOrder, v.dragSourceChannel, d);
                PointerZoom::SwapChannels(v.split.displayOrder, v.dragSourceChannel, d);
                v.split.firstDrawn = v.split.displayOrder[0];
                redraw = true;
            }
            v.dragFlag = 0;
        });
    }
    if (redraw) {
        m_engine->SignalFullRedraw();
    }
}

void Cvms_ctrl::OnMouseWheel(uint32_t keys, int delta) {
    if (m_engine == nullptr) {
        return;
    }
    const win32::RECT client = ClientRect();
    bool redraw = false;
    m_engine->WithView([&](RenderView& v) {
        // The wheel zooms only the selected channel of the one-pane view. A false WheelLevel
        // leaves the level and the rectangle as they were.
        if (v.split.splitCount != 1 || !ValidChannel(v.selected)) {
            return;
        }
        int level = v.zoomLevel;
        if (!PointerZoom::WheelLevel(delta, level)) {
            return;
        }
        const auto c = static_cast<size_t>(v.selected);
        const win32::RECT& frame = v.frameRect[c];
        DebugTrace("OnMouseWheel zDelta = %d lParam = %u splitmode = %d level = %d\n", delta, keys,
                   v.split.splitCount, level);
        // The ratios and half sizes are computed only for the trace; the new rectangle comes from
        // WheelRect alone.
        DebugTrace("ratioSurfaceX = %f ratioSurfaceY = %f\n",
                   PointerZoom::SurfaceRatio(frame.Width(), client.Width()),
                   PointerZoom::SurfaceRatio(frame.Height(), client.Height()));
        const win32::POINT half = PointerZoom::WheelHalfSize(level, frame);
        DebugTrace("ConvertWidth = %d ConvertHeight = %d \n", half.x, half.y);
        v.zoomLevel = level;
        v.zoomRect[c] = PointerZoom::WheelRect(level, v.zoomRect[c], v.frameRect[c]);
        redraw = true;
    });
    if (redraw) {
        m_engine->SignalFullRedraw();
    }
}

// Toggles between the one-pane view and the split view. The double-click event is fired even when
// the control has no engine.
void Cvms_ctrl::OnLButtonDblClk(uint32_t, int x, int y) {
    if (m_engine != nullptr) {
        const RenderView view = m_engine->ViewCopy();
        int mode = 1;
        int pos = 0;
        if (view.split.splitCount == 1) {
            // Going back to the split view the control came from: a 64-pane view starts at the
            // first channel, any other at the firstDrawn that was saved when the single pane was
            // entered.
            mode = view.split.previousSplitCount;
            pos = view.split.previousSplitCount == 64 ? 0 : view.savedFirstDrawn;
        } else {
            // Going to one pane shows the clicked channel. The current firstDrawn is saved so the
            // next double click can return to it.
            pos = m_engine->HitTest({x, y});
            m_engine->WithView([&](RenderView& v) {
                v.savedFirstDrawn = v.split.firstDrawn;
                if (pos >= 0) {
                    v.selected = pos;
                }
            });
        }
        DebugTrace("OnLButtonDblClk firstpos pos = %d splitmode = %d\n", pos, view.split.splitCount);
        m_engine->SetSplitMode(pos, mode);
        if (pos < 0 && mode == 1) {
            // Outside every pane the single pane shows the first channel of the user's order; that
            // channel becomes the selected one (never -1, which later handlers would index with).
            m_engine->WithView([](RenderView& v) { v.selected = v.split.firstDrawn; });
        }
    }
    Fire_DblClick(x, y);
}
