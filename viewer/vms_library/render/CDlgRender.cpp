#include "CDlgRender.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

CDlgRender::CDlgRender(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_width = width();
    m_height = height();
}

CDlgRender::~CDlgRender() {
    m_alive = false;
}

void CDlgRender::GetClientSize(int* width, int* height) const {
    *width = m_width.load();
    *height = m_height.load();
}

void CDlgRender::Present(const Direct3DSurface& backBuffer) {
    if (backBuffer.Format() != D3DFMT_X8R8G8B8) {
        return;
    }
    QImage copy(backBuffer.Bits(), backBuffer.Width(), backBuffer.Height(), backBuffer.Pitch(),
                QImage::Format_RGB32);
    {
        std::lock_guard lock(m_lock);
        m_picture = copy.copy();
        ++m_presents;
    }
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

QImage CDlgRender::LastPresented() const {
    // A deep copy: the picture's data never has owners on two threads.
    std::lock_guard lock(m_lock);
    return m_picture.copy();
}

int CDlgRender::PresentCount() const {
    std::lock_guard lock(m_lock);
    return m_presents;
}

void CDlgRender::paintEvent(QPaintEvent*) {
    const QImage picture = LastPresented();
    QPainter painter(this);
    if (picture.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // A picture made for another size (the devices follow a resize) is stretched, as presenting does.
    painter.drawImage(rect(), picture);
}

void CDlgRender::resizeEvent(QResizeEvent* event) {
    m_width = event->size().width();
    m_height = event->size().height();
    QWidget::resizeEvent(event);
}
