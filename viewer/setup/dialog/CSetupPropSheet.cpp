/*
 * Hosts the setup pages on a tab control and creates each page's controls only when that page is
 * first shown. AddPage calls come first; OnInitDialog then builds the tab control, adds the pages
 * in that order and sets four or five captions by model family, so a page added later gets no tab.
 * The front page is created at once, and any other page when its tab becomes current or
 * SetActivePage picks it.
 */
#include "CSetupPropSheet.h"

#include "SetupPageBase.h"
#include "SetupSkin.h"
#include "SetupText.h"

#include <QPainter>
#include <QTabWidget>
#include <QVBoxLayout>

CSetupPropSheet::CSetupPropSheet(QWidget* parent) : QWidget(parent) {}

void CSetupPropSheet::AddPage(SetupPageBase* page) {
    m_pages.push_back(page);
}

void CSetupPropSheet::OnInitDialog(ModelFamily family) {
    m_tabs = MakeSetupTabControl(this, StripLeftOf(family));
    m_tabs->setObjectName(QStringLiteral("setupTabs"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
    for (SetupPageBase* page : m_pages)
        m_tabs->addTab(page, QString());
    // Captions are set by tab position; SetTabCaption skips an index past the last tab, so surplus
    // captions are ignored.
    const char* compact[] = {"IDS_CAPTION_SETUP_PAGE", "IDS_CAPTION_SETUP_ENVIRONMENT", "IDS_CAPTION_SETUP_TIME",
                             "IDS_CAPTION_SETUP_ABOUT"};
    const char* full[] = {"IDS_CAPTION_SETUP_PAGE", "IDS_CAPTION_SETUP_ENVIRONMENT", "IDS_CAPTION_SETUP_SYSTEM",
                          "IDS_CAPTION_SETUP_AV", "IDS_CAPTION_SETUP_ABOUT"};
    if (family == ModelFamily::Compact)
        for (int i = 0; i < 4; ++i)
            SetTabCaption(this, i, CaptionText(compact[i]));
    else
        for (int i = 0; i < 5; ++i)
            SetTabCaption(this, i, CaptionText(full[i]));
    // A page chosen by the user is made when it is first shown (the about page).
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < GetPageCount())
            m_pages[static_cast<size_t>(index)]->EnsureCreated();
    });
    if (!m_pages.empty())
        m_pages.front()->EnsureCreated();
}

void CSetupPropSheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount())
        return;
    // The page is created before the switch so it has its controls when it becomes current; the
    // currentChanged handler also calls EnsureCreated.
    m_pages[static_cast<size_t>(index)]->EnsureCreated();
    m_tabs->setCurrentIndex(index);
}

int CSetupPropSheet::GetActiveIndex() const {
    // Returns -1 before OnInitDialog has made the tab control.
    return m_tabs != nullptr ? m_tabs->currentIndex() : -1;
}

void CSetupPropSheet::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

bool SetTabCaption(CSetupPropSheet* sheet, int index, const QString& text) {
    if (QTabWidget* tabs = sheet->GetTabControl(); tabs != nullptr && index < tabs->count())
        tabs->setTabText(index, text);
    // Reports true whether or not the tab existed.
    return true;
}
