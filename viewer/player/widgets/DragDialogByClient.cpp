#include "DragDialogByClient.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// Follows the pointer from the press until the release, then removes itself.
class ClientDrag : public QObject {
public:
    ClientDrag(QWidget* window, QPointF pressGlobal)
        : QObject(window), m_window(window), m_offset(pressGlobal.toPoint() - window->pos()) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove) {
            auto* move = static_cast<QMouseEvent*>(event);
            if (move->buttons() & Qt::LeftButton) {
                m_window->move(move->globalPosition().toPoint() - m_offset);
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPoint m_offset;
};

} // namespace

void DragDialogByClient(QWidget* dialog, QMouseEvent* press) {
    if (dialog == nullptr || press == nullptr || press->button() != Qt::LeftButton)
        return;
    QWidget* window = dialog->window();
    if (window->windowHandle() != nullptr && window->windowHandle()->startSystemMove())
        return;
    auto* drag = new ClientDrag(window, press->globalPosition());
    // The pressed widget holds the implicit grab, so its moves come to it; the filter sees them first.
    dialog->installEventFilter(drag);
}
