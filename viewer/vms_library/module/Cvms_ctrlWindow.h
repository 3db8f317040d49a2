#pragma once

#include <QWidget>

#include <cstdint>

class Cvms_ctrl;

// The control's own window, a child of the host's widget. It turns the toolkit's input into the
// window messages the control handles (button down, up, double click, move and wheel with the key
// state and client coordinates), and hands it the size, move and private messages.
//
// Qt delivers a double click as press, release, double click, release, the order the control expects.
// UI thread only.
class Cvms_ctrlWindow : public QWidget {
    Q_OBJECT
public:
    // Key-state flags of a pointer message.
    static constexpr uint32_t MK_LBUTTON = 0x0001;
    static constexpr uint32_t MK_SHIFT = 0x0004;

    Cvms_ctrlWindow(Cvms_ctrl* owner, QWidget* parent);
    // A window destroyed by its parent tells the control first (its engine and threads go with it).
    ~Cvms_ctrlWindow() override;

    // The control is going away before its window.
    void Detach() { m_owner = nullptr; }

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static uint32_t KeyState(const QMouseEvent& event);

    Cvms_ctrl* m_owner;
};
