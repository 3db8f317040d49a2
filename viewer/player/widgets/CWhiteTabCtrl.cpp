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
    QPainter painter(this);
    painter.fillRect(QRect(m_stripLeft, 0, std::max(0, width() - m_stripLeft), kStripHeight), Qt::white);
}
