#include "CWhiteTabCtrl.h"

#include <QPainter>

CWhiteTabCtrl::CWhiteTabCtrl(QWidget* parent) : QTabBar(parent) {
    setExpanding(false);
    setDrawBase(false);
}

CWhiteTabCtrl::~CWhiteTabCtrl() = default;

void CWhiteTabCtrl::SetStripLeft(int left) {
    m_stripLeft = left;
    update();
}

QSize CWhiteTabCtrl::sizeHint() const {
    // The bar spans the width its owner gives it, not only its tabs.
    QSize hint = QTabBar::sizeHint();
    hint.setWidth(std::max(hint.width(), width()));
    return hint;
}

void CWhiteTabCtrl::paintEvent(QPaintEvent* event) {
    QTabBar::paintEvent(event);
    // The strip covers only the empty band: where the tabs reach past the owner's edge (longer captions,
    // a fifth tab), it starts after the last tab instead of hiding it.
    const int left = count() > 0 ? std::max(m_stripLeft, tabRect(count() - 1).right() + 1) : m_stripLeft;
    QPainter painter(this);
    painter.fillRect(QRect(left, 0, std::max(0, width() - left), kStripHeight), Qt::white);
}
