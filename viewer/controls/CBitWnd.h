// The bitmap slider's thumb: a child window that shows the frame of its strip and, with its
// forward-mouse flag on, hands its mouse presses, moves and releases to the slider as if they had
// happened there.
#pragma once

#include "BitmapStrip.h"

#include <QWidget>

#include <memory>

class CBitWnd : public QWidget {
    Q_OBJECT
public:
    explicit CBitWnd(QWidget* parent = nullptr);
    ~CBitWnd() override;

    // Makes the window a visible 0 x 0 child of parent; false when it already has another parent.
    bool Create(QWidget* parent);
    // A new strip of the picture with the frame size; the window moves to (0, 0) at the frame's size.
    void SetStrip(int bitmapId, int frameWidth, int frameHeight);
    void SetForwardMouse(bool forward) { m_forwardMouse = forward; }
    const BitmapStrip* Strip() const { return m_strip.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Forward(QMouseEvent* event);

    std::unique_ptr<BitmapStrip> m_strip;
    bool m_forwardMouse = false;
};
