#include "CDlgRender.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cstring>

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
    const int width = backBuffer.Width();
    const int height = backBuffer.Height();
    // The picture before last is written again once the UI thread has let go of it: no new 3 MB
    // buffer (and its page faults) for every draw.
    QImage next;
    {
        std::lock_guard lock(m_lock);
        if (m_spare.isDetached() && m_spare.width() == width && m_spare.height() == height) {
            next = std::move(m_spare);
        }
        m_spare = QImage();
    }
    if (next.isNull()) {
        next = QImage(width, height, QImage::Format_RGB32);
    }
    const uchar* from = backBuffer.Bits();
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(next.scanLine(y), from + static_cast<size_t>(y) * static_cast<size_t>(backBuffer.Pitch()),
                    rowBytes);
    }
    {
        std::lock_guard lock(m_lock);
        m_spare = std::move(m_picture);
        m_picture = std::move(next);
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

void CDlgRender::CountShownPictures(unsigned panes) {
    std::lock_guard lock(m_lock);
    for (size_t p = 0; p < m_shownPictures.size(); ++p) {
        if ((panes >> p & 1u) != 0) {
            ++m_shownPictures[p];
        }
    }
}

int CDlgRender::ShownPictures(int pane) const {
    if (pane < 0 || pane >= static_cast<int>(m_shownPictures.size())) {
        return 0;
    }
    std::lock_guard lock(m_lock);
    return m_shownPictures[static_cast<size_t>(pane)];
}

void CDlgRender::paintEvent(QPaintEvent*) {
    // A second owner of the presented picture rather than a copy: the render thread never writes into
    // a picture it has presented while anyone else holds it (see Present).
    QImage picture;
    {
        std::lock_guard lock(m_lock);
        picture = m_picture;
    }
    {
        QPainter painter(this);
        if (picture.isNull()) {
            painter.fillRect(rect(), Qt::black);
        } else {
            // A picture made for another size (the devices follow a resize) is stretched, as presenting does.
            painter.drawImage(rect(), picture);
        }
    }
    // Let go under the lock, so Present sees the picture free only after this thread is done with it.
    std::lock_guard lock(m_lock);
    picture = QImage();
}

void CDlgRender::resizeEvent(QResizeEvent* event) {
    m_width = event->size().width();
    m_height = event->size().height();
    QWidget::resizeEvent(event);
}
