#pragma once

#include "platform/d3d/IPresentTarget.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <atomic>
#include <mutex>

// The control's child window that the render engine draws into. It takes no input (the control's
// own window handles the pointer), never paints a background, and shows the picture the render
// thread presented last, on the UI thread.
//
// Threads: Present and GetClientSize are called by the render thread; everything else runs on the
// UI thread. The control destroys the engine before this window.
class CDlgRender : public QWidget, public IPresentTarget {
    Q_OBJECT
public:
    explicit CDlgRender(QWidget* parent = nullptr);
    ~CDlgRender() override;

    bool IsWindow() const override { return m_alive.load(); }
    void GetClientSize(int* width, int* height) const override;
    void Present(const Direct3DSurface& backBuffer) override;
    void CountShownPictures(unsigned panes) override;

    // The last presented picture (a copy), and how many pictures were presented.
    QImage LastPresented() const;
    int PresentCount() const;
    // How many of a pane's pictures (0..3) reached the screen, each counted by the first draw that
    // showed it. Invokable by name, so a host that only holds the control's window can read it.
    Q_INVOKABLE int ShownPictures(int pane) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::atomic<bool> m_alive{true};
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    // --- guarded by m_lock (render thread writes, UI thread reads)
    mutable std::mutex m_lock;
    QImage m_picture; // the last presented picture; the UI thread paints from a second reference on it
    QImage m_spare;   // the one before, reused by the next Present when no one else holds it
    int m_presents = 0;
    std::array<int, 4> m_shownPictures{};
};
