/*
 * A thumb child window that paints its strip's frame over black. When forwarding is on, it
 * re-sends its mouse presses, moves and releases to its parent, with the position mapped into the
 * parent's coordinates. Create attaches it to the parent, SetStrip sizes it to the frame, and the
 * parent then positions it.
 */
#include "CBitWnd.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

CBitWnd::CBitWnd(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CBitWnd::~CBitWnd() = default;

bool CBitWnd::Create(QWidget* parent) {
    // Calling Create again with the same parent succeeds; a different parent is refused.
    if (parentWidget() != nullptr && parentWidget() != parent)
        return false;
    setParent(parent);
    setGeometry(0, 0, 0, 0);
    show();
    return true;
}

void CBitWnd::SetStrip(int bitmapId, int frameWidth, int frameHeight) {
    m_strip = std::make_unique<BitmapStrip>(bitmapId, frameWidth, frameHeight);
    setGeometry(0, 0, m_strip->FrameWidth(), m_strip->FrameHeight());
    update();
}

void CBitWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black fills any part of the window that the frame does not cover.
    painter.fillRect(rect(), Qt::black);
    if (m_strip)
        m_strip->DrawFrame(&painter);
}

void CBitWnd::Forward(QMouseEvent* event) {
    QWidget* target = parentWidget();
    if (!m_forwardMouse || target == nullptr) {
        // An ignored event propagates to the parent in the usual Qt way.
        event->ignore();
        return;
    }
    const QPointF at = mapToParent(event->position());
    // The copy keeps the type, button, buttons and modifiers but takes the parent-local position,
    // so the parent's handlers see the point as if it were pressed there. sendEvent delivers it
    // before this handler returns.
    QMouseEvent forwarded(event->type(), at, mapToGlobal(event->position()), event->button(), event->buttons(),
                          event->modifiers());
    QCoreApplication::sendEvent(target, &forwarded);
    event->accept();
}

void CBitWnd::mousePressEvent(QMouseEvent* event) {
    Forward(event);
}

void CBitWnd::mouseMoveEvent(QMouseEvent* event) {
    Forward(event);
}

void CBitWnd::mouseReleaseEvent(QMouseEvent* event) {
    Forward(event);
}
