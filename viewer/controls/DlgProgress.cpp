/*
 * Builds the fixed-size modeless progress dialog around its single bar, which the owner moves
 * through SetPos.
 */
#include "DlgProgress.h"

#include <QProgressBar>
#include <QVBoxLayout>

DlgProgress::DlgProgress(QWidget* parent) : QDialog(parent), m_progress(new QProgressBar(this)) {
    setModal(false);
    setWindowTitle(QStringLiteral("File Loading"));
    setFixedSize(kWidth, kHeight);
    m_progress->setObjectName(QStringLiteral("1434"));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->addWidget(m_progress);
}

DlgProgress::~DlgProgress() = default;

void DlgProgress::SetPos(int percent) {
    m_progress->setValue(percent);
    // repaint paints now instead of queuing an update, so the bar moves even while the busy UI
    // thread runs no event loop.
    m_progress->repaint();
}
