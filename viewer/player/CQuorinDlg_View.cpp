// The view commands of the main window: map on/off, graph mode and zoom, full screen, restore, the
// 16:9 screen ratio, minimise and exit.
#include "CQuorinDlg.h"

#include "viewer/controls/CxSkinButton.h"
#include "viewer/player/widgets/CDlgGraph.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/recording/Captions.h"

#include <QLabel>

using namespace mainwin;

void CQuorinDlg::OnBnClickedMinimize() {
    showMinimized();
}

void CQuorinDlg::OnBnClickedExit() {
    reject();
}

void CQuorinDlg::OnBnClickedFullScreen1() {
    SetFullScreen(1);
}

void CQuorinDlg::OnBnClickedFullScreen2() {
    SetFullScreen(2);
}

void CQuorinDlg::OnBnClickedRestore() {
    SetFullScreen(0);
}

void CQuorinDlg::OnBnClickedScreenRatio() {
    m_ratio169 = m_ratio169 ? 0 : 1;
    const SkinRecord& r = kSkinLayout[22];
    if (CxSkinButton* button = Button(kIdScreenRatio)) {
        const int normal = m_ratio169 ? r.normal2 : r.normal;
        const int pushed = m_ratio169 ? r.pushed2 : r.pushed;
        button->SetSkinBitmaps(static_cast<unsigned>(normal), static_cast<unsigned>(pushed),
                               static_cast<unsigned>(normal), static_cast<unsigned>(normal));
        button->update();
    }
    if (!m_fullScreen) {
        return; // the flag holds for the next full screen
    }
    SetFullScreen(1);
}

void CQuorinDlg::OnBnClickedMap() {
    CxSkinButton* button = Button(kIdMap);
    const SkinRecord& r = kSkinLayout[15];
    if (m_mapVisible) {
        button->SetTooltip(LoadCaption("IDS_CAPTION_TOOLTIP_MAP_ON"));
        button->SetSkinBitmaps(static_cast<unsigned>(r.normal2), static_cast<unsigned>(r.pushed2),
                               static_cast<unsigned>(r.normal2), static_cast<unsigned>(r.normal2));
        if (m_map != nullptr) {
            m_map->setGeometry(QRect(RecordRect(14).topLeft(), QSize(0, 0)));
            m_map->hide();
        }
        // Showing the map emptied the texts: they show the playing second again at once, also while
        // paused, when no new second would fill them.
        if (!m_fullScreen) {
            ShowPositionTexts(FixAtPosition());
        }
    } else {
        button->SetTooltip(LoadCaption("IDS_CAPTION_TOOLTIP_MAP_OFF"));
        button->SetSkinBitmaps(static_cast<unsigned>(r.normal), static_cast<unsigned>(r.pushed),
                               static_cast<unsigned>(r.normal), static_cast<unsigned>(r.normal));
        if (m_map != nullptr) {
            m_map->setGeometry(RecordRect(14));
            m_map->show();
            m_map->Refresh();
            m_map->update();
        }
        // The page loads afresh at its default point. Paused or stopped, no new second would move the
        // marker: the playing second's position goes with the load, and reaches the refreshed page.
        if (m_rowCount != 0) {
            ShowMapPosition(FixAtPosition());
        }
        for (int id : {kIdLatitude, kIdLongitude}) {
            ClearStatic(id);
        }
    }
    button->setGeometry(RecordRect(15));
    m_mapVisible = m_mapVisible ? 0 : 1;
    for (int id : {kIdLatitude, kIdLongitude}) {
        Text(id)->setVisible(TextShown(id, m_fullScreen != 0, m_mapVisible != 0));
    }
    update();
}

void CQuorinDlg::OnBnClickedGraphMode() {
    if (m_pGraph == nullptr) {
        return;
    }
    CxSkinButton* button = Button(kIdGraphMode);
    const SkinRecord& r = kSkinLayout[2];
    if (m_pGraph->GraphMode() == 1) {
        m_pGraph->SetGraphMode(0);
        button->SetTooltip(LoadCaption("IDS_CAPTION_TOOLTIP_ACCELERATE"));
        button->SetSkinBitmaps(static_cast<unsigned>(r.normal), static_cast<unsigned>(r.pushed),
                               static_cast<unsigned>(r.normal), static_cast<unsigned>(r.normal));
    } else {
        m_pGraph->SetGraphMode(1);
        button->SetTooltip(LoadCaption("IDS_CAPTION_TOOLTIP_SPEED"));
        button->SetSkinBitmaps(static_cast<unsigned>(r.normal2), static_cast<unsigned>(r.pushed2),
                               static_cast<unsigned>(r.normal2), static_cast<unsigned>(r.normal2));
    }
    button->setGeometry(RecordRect(2));
    button->setFont(m_buttonFont);
    RepaintGraph();
}

void CQuorinDlg::OnBnClickedZoomIn() {
    if (m_pGraph == nullptr) {
        return;
    }
    m_pGraph->SetWindowSpan(CDlgGraph::ZoomInSpan(m_pGraph->WindowSpan()));
    RepaintGraph();
}

void CQuorinDlg::OnBnClickedZoomOut() {
    if (m_pGraph == nullptr) {
        return;
    }
    m_pGraph->SetWindowSpan(CDlgGraph::ZoomOutSpan(m_pGraph->WindowSpan()));
    RepaintGraph();
}
