/*
 * Makes a white-backed setup page and runs the derived page's OnInitDialog at most once, on the
 * first EnsureCreated; m_created is set before that call, so an EnsureCreated made from inside
 * OnInitDialog returns at once.
 */
#include "SetupPageBase.h"

#include <QPainter>

SetupPageBase::SetupPageBase(std::string cardPath, QWidget* parent)
    : QWidget(parent), m_cardPath(std::move(cardPath)) {
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
}

void SetupPageBase::EnsureCreated() {
    if (m_created)
        return;
    m_created = true;
    OnInitDialog();
}

void SetupPageBase::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}
