#include "DragDialogByClient.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// One drag from a press on a dialog's client area. The window system is asked to take over only once
// the pointer moves with the button still held: asked on the press itself, a click that ends before
// the request arrives leaves the window manager moving the window until the next click. Where the
// window system cannot move it, the window follows the pointer here. Either way the drag ends on any
// button release, on a move without the left button, when the grab is lost, when the window hides,
// and when a modal window blocks it (a message box opened mid-drag takes the release with it).
class ClientDrag : public QObject {
public:
    static constexpr const char* kName = "clientDrag";
    ClientDrag(QWidget* window, QPointF pressGlobal)
        : QObject(window), m_window(window), m_press(pressGlobal.toPoint()),
          m_offset(pressGlobal.toPoint() - window->pos()) {
        setObjectName(QLatin1String(kName));
        qApp->installEventFilter(this);
    }
    ~ClientDrag() override { qApp->removeEventFilter(this); }
    ClientDrag(const ClientDrag&) = delete;
    ClientDrag& operator=(const ClientDrag&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_ended || m_window == nullptr) {
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseMove: {
            // Events of both the window and its widgets pass here; the widget's copy decides.
            if (!watched->isWidgetType()) {
                return false;
            }
            auto* move = static_cast<QMouseEvent*>(event);
            if (!(move->buttons() & Qt::LeftButton)) {
                End();
                return false;
            }
            const QPoint global = move->globalPosition().toPoint();
            if (!m_following) {
                if ((global - m_press).manhattanLength() < QApplication::startDragDistance()) {
                    return false;
                }
                // The window system is told where the pointer is from the window's own idea of its
                // place. Until the window manager has reported that place, the window may still be held
                // at 0,0 while the widget knows better, and the window would jump by the difference:
                // then the pointer is followed here. (The dialogs dragged this way have no frame, so
                // the widget's place and the window's are the same point.)
                QWindow* handle = m_window->windowHandle();
                const bool placed = handle != nullptr && handle->position() == m_window->pos();
                if (placed && handle->startSystemMove()) {
                    End(); // the window system moves it and sees the release itself
                    return false;
                }
                m_following = true;
            }
            m_window->move(global - m_offset);
            return true;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::UngrabMouse:
            End();
            return false;
        case QEvent::WindowBlocked:
        case QEvent::Hide:
            if (watched == m_window) {
                End();
            }
            return false;
        default:
            return false;
        }
    }

private:
    void End() {
        m_ended = true;
        deleteLater();
    }

    QPointer<QWidget> m_window;
    QPoint m_press;
    QPoint m_offset;
    bool m_following = false;
    bool m_ended = false;
};

} // namespace

void DragDialogByClient(QWidget* dialog, QMouseEvent* press) {
    if (dialog == nullptr || press == nullptr || press->button() != Qt::LeftButton)
        return;
    QWidget* window = dialog->window();
    // A press while a drag is still under way (its release lost) starts afresh.
    for (QObject* earlier :
         window->findChildren<QObject*>(QLatin1String(ClientDrag::kName), Qt::FindDirectChildrenOnly)) {
        delete earlier;
    }
    new ClientDrag(window, press->globalPosition());
}
