// A skin picture with a frame size: the frame is the frame-sized part at its top-left corner. Used by
// the bitmap slider for its channel, its filled part and its thumb.
#pragma once

#include <QImage>
#include <QRect>

class QPainter;

class BitmapStrip {
public:
    // frameWidth and frameHeight 0 take the picture's width and height. An unknown resource number
    // gives an empty strip (size 0), which draws nothing.
    BitmapStrip(int bitmapId, int frameWidth, int frameHeight);

    QRect GetFrameRect() const { return QRect(0, 0, m_frameWidth, m_frameHeight); }
    // Copies the frame to the painter's top-left corner; false without a painter.
    bool DrawFrame(QPainter* painter) const;
    // Copies an area of width x height (0 = the picture's) 1:1 from (0, sourceY) of the picture to
    // (x, y), or with stretch the whole picture from sourceY onto the area. False without a painter.
    bool Draw(QPainter* painter, int x, int y, int width, int height, int sourceY, bool stretch) const;

    int FrameWidth() const { return m_frameWidth; }
    int FrameHeight() const { return m_frameHeight; }
    QSize BitmapSize() const { return m_bitmap.size(); }

private:
    int m_frameWidth;
    int m_frameHeight;
    QImage m_bitmap;
};
