/*
 * Connects a Cvms_ctrl to its Qt child window. Each mouse, wheel, size, move and paint event goes
 * to the owner's matching handler. User-range events that are WindowMessage objects go to
 * ProcessWindowMessage, and the result is stored back in the message. Every handler checks m_owner
 * first because Detach clears it when the control goes first, and the destructor tells the owner
 * when the window goes first.
 */
#include "Cvms_ctrlWindow.h"

#include "Cvms_ctrl.h"
#include "platform/qt/WindowMessage.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace {

// Client coordinates travel as the low and high 16 bits of a message parameter, taken unsigned.
int Coordinate(double v) {
    // Truncates to int, then keeps the low 16 bits unsigned: x = -3.7 becomes -3 and then 65533,
    // so points left of or above the client area arrive as large values.
    return static_cast<uint16_t>(static_cast<int>(v));
}

} // namespace

Cvms_ctrlWindow::Cvms_ctrlWindow(Cvms_ctrl* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
    // Moves arrive with or without a button held, as the control expects.
    setMouseTracking(true);
    // The control never erases its background: the render window covers it.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
}

Cvms_ctrlWindow::~Cvms_ctrlWindow() {
    if (m_owner != nullptr) {
        m_owner->OnWindowDestroyed();
    }
}

// Only the left button and Shift set a flag; other buttons and modifiers leave no trace in the key
// state.
uint32_t Cvms_ctrlWindow::KeyState(const QMouseEvent& event) {
    uint32_t keys = 0;
    if (event.buttons() & Qt::LeftButton) {
        keys |= MK_LBUTTON;
    }
    if (event.modifiers() & Qt::ShiftModifier) {
        keys |= MK_SHIFT;
    }
    return keys;
}

bool Cvms_ctrlWindow::event(QEvent* e) {
    // Only user-range events are tried as WindowMessage, so toolkit events skip the dynamic_cast;
    // all other events, and every event after Detach, go to QWidget.
    if (m_owner != nullptr && e->type() >= QEvent::User && e->type() <= QEvent::MaxUser) {
        if (auto* message = dynamic_cast<WindowMessage*>(e); message != nullptr) {
            message->SetResult(m_owner->ProcessWindowMessage(*message));
            return true;
        }
    }
    return QWidget::event(e);
}

void Cvms_ctrlWindow::mousePressEvent(QMouseEvent* e) {
    // Presses of other buttons are dropped here and are not passed on to QWidget.
    if (m_owner != nullptr && e->button() == Qt::LeftButton) {
        m_owner->OnLButtonDown(KeyState(*e), Coordinate(e->position().x()), Coordinate(e->position().y()));
    }
}

void Cvms_ctrlWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (m_owner != nullptr && e->button() == Qt::LeftButton) {
        m_owner->OnLButtonUp(KeyState(*e), Coordinate(e->position().x()), Coordinate(e->position().y()));
    }
}

void Cvms_ctrlWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (m_owner != nullptr && e->button() == Qt::LeftButton) {
        m_owner->OnLButtonDblClk(KeyState(*e), Coordinate(e->position().x()), Coordinate(e->position().y()));
    }
}

void Cvms_ctrlWindow::mouseMoveEvent(QMouseEvent* e) {
    if (m_owner != nullptr) {
        m_owner->OnMouseMove(KeyState(*e), Coordinate(e->position().x()), Coordinate(e->position().y()));
    }
}

void Cvms_ctrlWindow::wheelEvent(QWheelEvent* e) {
    if (m_owner == nullptr) {
        return;
    }
    // The same flags as KeyState, built again because a QWheelEvent is not a QMouseEvent.
    uint32_t keys = 0;
    if (e->buttons() & Qt::LeftButton) {
        keys |= MK_LBUTTON;
    }
    if (e->modifiers() & Qt::ShiftModifier) {
        keys |= MK_SHIFT;
    }
    // One notch of a wheel is 120, as the control counts it.
    m_owner->OnMouseWheel(keys, e->angleDelta().y());
}

void Cvms_ctrlWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (m_owner != nullptr) {
        m_owner->OnSize();
    }
}

void Cvms_ctrlWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (m_owner != nullptr) {
        m_owner->OnMove();
    }
}

// The widget paints nothing itself; all drawing is left to the control's OnDraw.
void Cvms_ctrlWindow::paintEvent(QPaintEvent*) {
    if (m_owner != nullptr) {
        m_owner->OnDraw();
    }
}
