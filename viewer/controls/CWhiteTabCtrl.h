// The tab strip of the disk manager and the setup sheet: the tabs as usual, and the empty band right
// of them painted white from a left edge its owner sets (200, 278 or 402 pixels), or from the last
// tab's right edge where the tabs reach further. UI thread only.
#pragma once

#include <QTabBar>

class CWhiteTabCtrl : public QTabBar {
    Q_OBJECT
public:
    static constexpr int kStripHeight = 17;

    explicit CWhiteTabCtrl(QWidget* parent = nullptr);
    ~CWhiteTabCtrl() override;

    void SetStripLeft(int left);
    int StripLeft() const { return m_stripLeft; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_stripLeft = 0;
};
