// The bitmap-skinned push button of the viewer's dialogs: its face is one of its skin pictures, chosen
// by its state (normal, pushed, pointer over it) and stretched over the whole button, which takes the
// size of its normal picture. Pressing, dragging off and back and releasing outside behave as for any
// push button (no click when released outside); a double click is two clicks. UI thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>

#include <string>

class CxSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CxSkinButton(QWidget* parent = nullptr);
    ~CxSkinButton() override;

    // Loads the pictures of the four resource numbers (0 = none) in place of those held, then gives
    // the button the normal picture's size, keeping its position. A number that does not load leaves
    // its slot empty; without a normal picture the button keeps the size its owner gave it.
    void SetSkinBitmaps(unsigned normalId, unsigned downId, unsigned hoverId, unsigned checkedId);
    // The tool tip's text; a later call replaces it.
    void SetTooltip(std::string text);

    // Which face a paint shows.
    enum class Face { ButtonFace, Normal, Down, Hover };
    Face CurrentFace() const;
    bool Hovering() const { return m_hovering; }
    bool Pressed() const { return m_pressed; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Draws the face for the state into the whole button.
    void DrawItem(QPainter& painter);
    static void DrawBitmap(const QImage& bitmap, QPainter& painter, const QRect& rect);

    bool m_hovering = false; // the pointer is over the button
    bool m_pressed = false; // the left button went down here and is not released yet
    QImage m_normal; // also the disabled face
    QImage m_down;
    QImage m_hover;
    QImage m_checked; // kept; a push button never shows it
};
