/*
 * A QAbstractButton painted from skin pictures, with the face chosen by its enabled, pushed and
 * hover state. Two flags come from the mouse handlers: m_pressed while the left button is held,
 * and m_hovering while the pointer is over the button. The hover face is shown only when a hover
 * picture exists and the button is not pushed. Without a normal picture, or without a down picture
 * while pushed, the button is filled with the palette's button colour.
 */
#include "CxSkinButton.h"

#include "viewer/res/skin/SkinBitmaps.h"

#include <QMouseEvent>
#include <QPainter>

CxSkinButton::CxSkinButton(QWidget* parent) : QAbstractButton(parent) {
    // The hover face follows the pointer without a button held.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CxSkinButton::~CxSkinButton() = default;

void CxSkinButton::SetSkinBitmaps(unsigned normalId, unsigned downId, unsigned hoverId, unsigned checkedId) {
    // An id of 0 means no picture and gives a null image.
    auto load = [](unsigned id) { return id == 0 ? QImage() : SkinBitmap(static_cast<int>(id)); };
    m_normal = load(normalId);
    m_down = load(downId);
    m_hover = load(hoverId);
    m_checked = load(checkedId);
    if (!m_normal.isNull())
        setFixedSize(m_normal.size());
    update();
}

void CxSkinButton::SetTooltip(std::string text) {
    setToolTip(QString::fromStdString(text));
}

CxSkinButton::Face CxSkinButton::CurrentFace() const {
    // A disabled button shows the normal face, never the hover or down face.
    if (!isEnabled())
        return m_normal.isNull() ? Face::ButtonFace : Face::Normal;
    if (isDown())
        return m_down.isNull() ? Face::ButtonFace : Face::Down;
    if (m_normal.isNull())
        return Face::ButtonFace;
    // Hover is shown only when a hover picture exists; otherwise the normal face is drawn.
    return m_hovering && !m_hover.isNull() ? Face::Hover : Face::Normal;
}

void CxSkinButton::DrawBitmap(const QImage& bitmap, QPainter& painter, const QRect& rect) {
    if (bitmap.isNull())
        return;
    // The whole picture is scaled into rect, so a picture whose size differs from the normal one
    // is stretched to the button.
    painter.drawImage(rect, bitmap, bitmap.rect());
}

void CxSkinButton::DrawItem(QPainter& painter) {
    switch (CurrentFace()) {
    case Face::ButtonFace:
        painter.fillRect(rect(), palette().color(QPalette::Button));
        break;
    case Face::Normal:
        DrawBitmap(m_normal, painter, rect());
        break;
    case Face::Down:
        DrawBitmap(m_down, painter, rect());
        break;
    case Face::Hover:
        DrawBitmap(m_hover, painter, rect());
        break;
    }
}

void CxSkinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawItem(painter);
}

void CxSkinButton::mousePressEvent(QMouseEvent* event) {
    QAbstractButton::mousePressEvent(event);
    // m_pressed is set only after the base class has handled the press.
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
}

void CxSkinButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressed = false;
    QAbstractButton::mouseReleaseEvent(event);
}

void CxSkinButton::mouseMoveEvent(QMouseEvent* event) {
    // While pressed the base class keeps the pushed state equal to "pointer over the button".
    if (!m_pressed && !m_hovering && rect().contains(event->position().toPoint())) {
        // Because enterEvent sets nothing while m_pressed is on, this is where hover is picked up
        // once the press has ended and the pointer moves inside.
        m_hovering = true;
        update();
    }
    QAbstractButton::mouseMoveEvent(event);
}

void CxSkinButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second click of a double click is a press like the first.
    mousePressEvent(event);
}

void CxSkinButton::enterEvent(QEnterEvent* event) {
    if (!m_pressed && !m_hovering) {
        m_hovering = true;
        update();
    }
    QAbstractButton::enterEvent(event);
}

void CxSkinButton::leaveEvent(QEvent* event) {
    // Leaving always clears hover, whether or not the button is pressed.
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CxSkinButton::focusOutEvent(QFocusEvent* event) {
    // Losing focus clears m_pressed, so a release that never arrives here cannot keep enterEvent
    // and mouseMoveEvent from turning hover on.
    m_pressed = false;
    QAbstractButton::focusOutEvent(event);
}
