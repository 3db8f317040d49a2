/*
 * Implements the skin trackbar. SetBitmaps and SetThumb load its pictures, and SetRange and SetPos
 * keep the position inside the range. Every position change re-places the thumb window through
 * PlaceThumb and repaints. Positions map linearly onto the channel, which is the client width less
 * kOwnThumbWidth, inset by half of it on each side. Mouse and keyboard handlers move the position
 * and post HScroll codes through NotifyParent. The thumb window forwards its own mouse events
 * here, so a drag that starts on the thumb takes the same path.
 */
#include "CBitSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>

CBitSlider::CBitSlider(QWidget* parent) : QWidget(parent) {
    // Strong focus lets a click or Tab give the slider the keyboard focus that keyPressEvent
    // needs.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CBitSlider::~CBitSlider() = default;

void CBitSlider::SetBitmaps(int channelBitmapId, int filledBitmapId) {
    FreeBitmaps();
    m_channel = std::make_unique<BitmapStrip>(channelBitmapId, 0, 0);
    m_filled = std::make_unique<BitmapStrip>(filledBitmapId, 0, 0);
    // The slider takes the filled picture's size; a picture that fails to load gives 0 x 0.
    resize(m_filled->BitmapSize());
    raise();
    PlaceThumb();
    update();
}

void CBitSlider::SetThumb(int thumbBitmapId, int frameWidth, int frameHeight) {
    if (m_thumb)
        return;
    m_thumb = std::make_unique<CBitWnd>();
    m_thumb->Create(this);
    m_thumb->SetStrip(thumbBitmapId, frameWidth, frameHeight);
    m_thumb->SetForwardMouse(true);
    PlaceThumb();
    update();
}

void CBitSlider::FreeBitmaps() {
    m_channel.reset();
    m_filled.reset();
}

void CBitSlider::SetRange(int minimum, int maximum) {
    m_min = minimum;
    // A maximum below the minimum collapses the range to the single value minimum. SetPos then
    // clamps the current position into the new range; for example, 80 in 0..100 becomes 50 when
    // the range changes to 0..50.
    m_max = std::max(minimum, maximum);
    SetPos(m_pos);
}

void CBitSlider::SetPos(int position) {
    // Out-of-range values are clamped, not rejected, and an unchanged result returns without
    // moving the thumb or repainting.
    const int kept = std::clamp(position, m_min, m_max);
    if (kept == m_pos)
        return;
    m_pos = kept;
    PlaceThumb();
    update();
}

std::vector<int> CBitSlider::TickPositions() const {
    std::vector<int> ticks;
    const QRect channel = GetChannelRect();
    // A tick frequency of 0 or less counts as 1, so the loop always advances.
    const int step = std::max(1, m_ticFrequency);
    for (int v = m_min; v <= m_max; v += step) {
        const int span = m_max - m_min;
        // The product is formed in 64 bits so that a large range times the channel width does not
        // overflow int. For example, range 0..100 with channel left 4 and width 92 puts v = 50 at
        // 4 + 50*92/100 = 50.
        ticks.push_back(span == 0 ? channel.left()
                                  : channel.left() + static_cast<int>(static_cast<long long>(v - m_min) *
                                                                      channel.width() / span));
    }
    return ticks;
}

QRect CBitSlider::GetChannelRect() const {
    // With the own thumb 8 wide, the channel starts at x 4 and is 8 narrower than the widget, so a
    // 100-wide slider has a channel from 4 to 96. A widget narrower than 8 gets an empty channel.
    return QRect(kOwnThumbWidth / 2, 0, std::max(0, width() - kOwnThumbWidth), height());
}

QRect CBitSlider::GetOwnThumbRect() const {
    const QRect channel = GetChannelRect();
    const int span = m_max - m_min;
    // Same linear mapping as the ticks; an empty range puts the centre at the channel's left end.
    const int centre = span == 0 ? channel.left()
                                 : channel.left() + static_cast<int>(static_cast<long long>(m_pos - m_min) *
                                                                     channel.width() / span);
    return QRect(centre - kOwnThumbWidth / 2, 0, kOwnThumbWidth, height());
}

QRect CBitSlider::GetThumbWindowRect() const {
    const int tw = m_thumb ? m_thumb->width() : 0;
    const int th = m_thumb ? m_thumb->height() : 0;
    const QRect own = GetOwnThumbRect();
    // For example, with a 20-wide thumb window and own thumb left 46: 46 - 20 + (20 - 8)/2 = 32.
    // Results below 0 are pinned to 0.
    const int left = std::max(0, own.left() - tw + (tw - own.width()) / 2);
    return QRect(left, 0, tw, th);
}

bool CBitSlider::SetPosFromPoint(QPoint point) {
    const QRect channel = GetChannelRect();
    const int cl = channel.left();
    const int cr = channel.left() + channel.width();
    // With an empty channel there is nothing to divide by, so the point is ignored.
    if (cr == cl)
        return false; // no channel to map onto
    const double x = static_cast<double>(point.x() - cl) / (cr - cl);
    // Adding 0.5 before truncating rounds to the nearest value. For example, with channel 4..96
    // and range 0..100, x = 50 gives 46/92*100 + 0.5 = 50.5, which becomes 50. Points outside the
    // channel give values outside the range, and SetPos clamps them.
    const int position = static_cast<int>(m_min + x * (m_max - m_min) + 0.5);
    if (position == m_pos)
        return false;
    SetPos(position);
    return true;
}

void CBitSlider::NotifyParent(int code) {
    if (parentWidget() == nullptr)
        return;
    // Posted: the owner handles it after the current event, with the position of this moment.
    const int position = m_pos;
    // The lambda checks the pointer, so the signal is emitted only if the slider still exists when
    // the queued call runs.
    QPointer<CBitSlider> self(this);
    QTimer::singleShot(0, this, [self, code, position] {
        if (self)
            emit self->HScroll(code, position);
    });
}

void CBitSlider::PlaceThumb() {
    if (m_thumb)
        m_thumb->setGeometry(GetThumbWindowRect());
}

void CBitSlider::paintEvent(QPaintEvent*) {
    // Nothing is painted until the thumb and both pictures have been set.
    if (!m_thumb || !m_filled || !m_channel)
        return;
    QPainter painter(this);
    const QRect w = GetThumbWindowRect();
    // The filled picture is stretched into the part left of the thumb window and the channel
    // picture into the part right of it; the thumb window covers the middle.
    if (w.left() > 0)
        m_filled->Draw(&painter, 0, 0, w.left(), height(), 0, true);
    if (width() > w.left() + w.width())
        m_channel->Draw(&painter, w.left() + w.width(), 0, width() - (w.left() + w.width()), height(), 0, true);
    // Puts the thumb window back on the computed rect if its geometry differs from it.
    if (m_thumb->geometry() != w)
        m_thumb->setGeometry(w);
}

void CBitSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // A press jumps straight to the point rather than stepping a page. m_moved records whether
    // this drag changed the position, and that decides the TB_ENDTRACK sent at release.
    m_dragging = true;
    m_moved = false;
    setFocus(Qt::MouseFocusReason);
    if (SetPosFromPoint(event->position().toPoint())) {
        m_moved = true;
        NotifyParent(TB_THUMBTRACK);
    }
    update();
}

void CBitSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging)
        return;
    update();
    if (SetPosFromPoint(event->position().toPoint())) {
        m_moved = true;
        NotifyParent(TB_THUMBTRACK);
    }
}

void CBitSlider::mouseReleaseEvent(QMouseEvent* event) {
    update();
    // After the repaint, a release is ignored unless it ends a left-button drag.
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    if (SetPosFromPoint(event->position().toPoint())) {
        m_moved = true;
        NotifyParent(TB_THUMBTRACK);
    }
    // TB_ENDTRACK follows only a drag that moved the position, so a click on the current value
    // sends nothing here.
    if (m_moved) {
        NotifyParent(TB_ENDTRACK);
        m_moved = false;
    }
}

void CBitSlider::wheelEvent(QWheelEvent* event) {
    event->accept(); // swallowed: the wheel never moves the slider
}

void CBitSlider::keyPressEvent(QKeyEvent* event) {
    // The page step is the set page size, or else a fifth of the range with a minimum of 1: 0..100
    // gives 20, and 0..3 gives 1.
    const int page = m_pageSize > 0 ? m_pageSize : std::max(1, (m_max - m_min) / 5);
    int code = -1;
    int target = m_pos;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        code = TB_LINEUP;
        target = m_pos - 1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        code = TB_LINEDOWN;
        target = m_pos + 1;
        break;
    case Qt::Key_PageUp:
        code = TB_PAGEUP;
        target = m_pos - page;
        break;
    case Qt::Key_PageDown:
        code = TB_PAGEDOWN;
        target = m_pos + page;
        break;
    case Qt::Key_Home:
        code = TB_TOP;
        target = m_min;
        break;
    case Qt::Key_End:
        code = TB_BOTTOM;
        target = m_max;
        break;
    default:
        // Keys the slider does not handle go to QWidget, which passes them on the usual way.
        QWidget::keyPressEvent(event);
        return;
    }
    SetPos(target);
    // The code is posted even when SetPos left the position unchanged, for example Home while
    // already at the minimum.
    NotifyParent(code);
}

void CBitSlider::keyReleaseEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Auto-repeat releases are skipped, so holding a key down gives one TB_ENDTRACK when it is
        // let go.
        if (!event->isAutoRepeat())
            NotifyParent(TB_ENDTRACK);
        break;
    default:
        QWidget::keyReleaseEvent(event);
    }
}

void CBitSlider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The channel depends on the width, so the thumb window is re-placed after every resize.
    PlaceThumb();
}
