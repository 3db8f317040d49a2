/*
 * Draws parts of one skin picture that the constructor loads. DrawFrame copies the fixed top-left
 * frame, and Draw copies or stretches a band that starts at a source row. With a null picture both
 * draws paint nothing and still return true; only a missing painter gives false.
 */
#include "BitmapStrip.h"

#include "viewer/res/skin/SkinBitmaps.h"

#include <QPainter>

BitmapStrip::BitmapStrip(int bitmapId, int frameWidth, int frameHeight) : m_bitmap(SkinBitmap(bitmapId)) {
    // A zero frame size falls back to the picture's own size, so a strip built with 0, 0 has the
    // whole picture as its frame.
    m_frameWidth = frameWidth != 0 ? frameWidth : m_bitmap.width();
    m_frameHeight = frameHeight != 0 ? frameHeight : m_bitmap.height();
}

bool BitmapStrip::DrawFrame(QPainter* painter) const {
    if (painter == nullptr)
        return false;
    if (!m_bitmap.isNull())
        painter->drawImage(QPoint(0, 0), m_bitmap, GetFrameRect());
    return true;
}

bool BitmapStrip::Draw(QPainter* painter, int x, int y, int width, int height, int sourceY, bool stretch) const {
    if (painter == nullptr)
        return false;
    if (m_bitmap.isNull())
        return true;
    if (width == 0)
        width = m_bitmap.width();
    if (height == 0)
        height = m_bitmap.height();
    if (!stretch) {
        painter->drawImage(QPoint(x, y), m_bitmap, QRect(0, sourceY, width, height));
    } else {
        // Nearest-pixel stretching, like a colour-on-colour blit.
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        // With stretch, width and height size only the destination, and the source is always the
        // full width from sourceY to the bottom. For example, a 100 x 20 picture at sourceY 0
        // drawn into 40 x 20 squeezes all 100 columns into 40.
        painter->drawImage(QRect(x, y, width, height), m_bitmap,
                           QRect(0, sourceY, m_bitmap.width(), m_bitmap.height() - sourceY));
        painter->restore();
    }
    return true;
}
