#include "DragDialogByClient.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

bool WindowsPlaceThemselves() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// One drag from a press on a dialog's client area. Nothing moves until the pointer has gone past the
// drag distance with the button still held, so a click stays a click. From then on the window follows
// the pointer itself, by the pointer's whole way from the press: the window system, asked to take
// over there, would move the window only by the way the pointer goes after it took over, and the
// window would lag the pointer by the drag distance. Only where a program cannot place its own windows
// (Wayland) is the window system asked to move it. Either way the drag ends on any button release, on
// a move without the left button, when the grab is lost, when the window hides, and when a modal
// window blocks it (a message box opened mid-drag takes the release with it).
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
                if (!WindowsPlaceThemselves()) {
                    QWindow* handle = m_window->windowHandle();
                    if (handle != nullptr && handle->startSystemMove()) {
                        End(); // the window system moves it and sees the release itself
                        return false;
                    }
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
