// Opening a card or one recording file: the reset before a load, the load and the start of playback.
#include "BlankH264Frame.h"
#include "CQuorinDlg.h"
#include "CIniFile.h"
#include "Captions.h"
#include "FrameSet.h"
#include "KelVadPlayer.h"
#include "PathParts.h"
#include "ViewerDialogs.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

// The list caption of a RecordTypeCode (0 DN, 1 PN, 2 DM, 3 PM, 4 DS, 5 PS).
std::string TypeCaption(int code) {
    static const char* const kKeys[6] = {
        "IDS_CAPTION_MODE_DRIVING_NORMAL_QUARNETIX", "IDS_CAPTION_MODE_PARKING_NORMAL_QUARNETIX",
        "IDS_CAPTION_MODE_DRIVING_MOTION_QUARNETIX", "IDS_CAPTION_MODE_PARKING_MOTION_QUARNETIX",
        "IDS_CAPTION_MODE_DRIVING_SHOCK_QUARNETIX",  "IDS_CAPTION_MODE_PARKING_SHOCK_QUARNETIX",
    };
    return code >= 0 && code < 6 ? LoadCaption(kKeys[code]) : std::string();
}

} // namespace

void CQuorinDlg::ResetPlayer() {
    m_currentRow = 0;
    m_playState = kStateIdle;
    Wait(20);
    g_frameSet.cursor.CloseFiles();
    m_playing = 0;
    SendBlankFrames();
    for (int id : {kIdDate, kIdTime}) {
        SetText(id, "");
        if (QLabel* label = Text(id)) {
            label->hide();
        }
    }
    CallMapScript("setPos", {"-34.397", "120.844"});
    if (m_firstRunTimer != nullptr) {
        m_firstRunTimer->stop();
    }
    m_cardPath.clear();
    m_rowCount = 0;
    RepaintGraph();
    m_recordList->clear();
    m_minuteKeys.clear();
    m_stopped = 1;
    ApplyStoppedFlag();
    m_dataCtrl.ClearIndex();
}

void CQuorinDlg::StartPlaybackAfterLoad() {
    m_timelineSecond = m_dataCtrl.m_timelineStart;
    SetGraphCursor(m_timelineSecond);
    RepaintGraph();
    SetTimeFromTimelineSecond();
    ParseListTime(m_curFields, ListText(0, 1), ListText(0, 2));
    m_playing = 1;
    UpdatePlayButtons();
    m_playState = kStateSeek;
    ResetSpeed();
    m_stopped = 0;
    ApplyStoppedFlag();
    OpenHourAndSelectRow(m_curFields.yy, m_curFields.mm0, m_curFields.dd, m_curFields.hh, m_curFields.mi);
}

bool CQuorinDlg::OpenPath(const std::string& path) {
    std::error_code ec;
    const bool isCard = std::filesystem::is_directory(path, ec);
    ResetPlayer();
    const LoadProgress progress = [this](int total, int done) { OnLoadProgress(total, done); };
    m_playState = kStateLoading;
    int loaded = 0;
    if (isCard) {
        m_cardPath = path;
        if (m_cardPath.empty() || m_cardPath.back() != '/') {
            m_cardPath += '/';
        }
        loaded = m_dataCtrl.LoadCard(nullptr, m_cardPath, progress, 0);
    } else {
        loaded = m_dataCtrl.LoadAroundFile(path, progress);
        std::string folder;
        RemoveFileName(folder, path);
        m_cardPath = folder;
    }
    // One list row per recording start, in time order.
    for (const auto& record : m_dataCtrl.m_files) {
        int type = -1;
        for (size_t c = 0; c < 4 && type < 0; ++c) {
            if (!record->path[c].empty()) {
                type = record->typeCode[c];
            }
        }
        char date[16];
        char time[16];
        std::snprintf(date, sizeof date, "20%02d-%02d-%02d", record->year % 100, record->month % 12 + 1,
                      record->day % 32);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", record->hour % 24, record->minute % 60,
                      record->firstSecond % 60);
        AddListRow(date, time, TypeCaption(type));
        m_minuteKeys.push_back(MinuteKey(record->year, record->month, record->day, record->hour, record->minute));
    }
    m_rowCount = static_cast<int>(m_minuteKeys.size());
    const bool hasData = loaded != 0 && m_dataCtrl.m_hourCount > 0 && m_rowCount > 0 &&
                         m_dataCtrl.m_timelineStart != m_dataCtrl.m_timelineEnd;
    if (!isCard) {
        const std::string name = LastPathComponent(path);
        const int pane = name.size() > 20 && name[20] >= '0' && name[20] <= '9' ? name[20] - '0' - 1 : -1;
        m_pPlayer->vms_setselectpos(pane);
    }
    if (hasData) {
        EnableButton(kIdPlay, true);
        EnableButton(kIdStop, true);
        StartPlaybackAfterLoad();
    } else {
        m_dataCtrl.ClearIndex();
        m_recordList->clear();
        m_minuteKeys.clear();
        m_rowCount = 0;
        m_playState = kStateIdle;
        m_playing = 0;
        UpdatePlayButtons();
    }
    for (int id : {kIdGx, kIdGy, kIdGz, kIdDate, kIdTime, kIdLatitude, kIdLongitude}) {
        SetText(id, "");
    }
    for (int id : {kIdDate, kIdTime}) {
        if (QLabel* label = Text(id)) {
            label->show();
        }
    }
    update();
    if (m_firstRunTimer != nullptr) {
        m_firstRunTimer->start(kFirstRunTimerMs);
    }
    if (!hasData) {
        ShowMessage(this, LoadCaption("IDS_ERROR_NO_DATA"), MB_OK | MB_ICONERROR);
    }
    return hasData;
}

void CQuorinDlg::OnBnClickedOpenCard() {
    std::string folder;
    if (BrowseFolder(folder, LoadCaption("IDS_CAPTION_TOOLTIP_DISK"), this)) {
        OpenPath(folder);
    }
}

void CQuorinDlg::OnBnClickedOpenFile() {
    // The dialog starts in the folder the folder browser remembers.
    std::string programFolder;
    GetModuleFolder(programFolder);
    std::string remembered;
    CIniFile::ReadEntry(nullptr, remembered, CIniFile(programFolder + "Talvorix_config.ini"), "GENERAL",
                        "OPENFOLDERPATH");
    const QString start = remembered == "N/A" ? QString() : QString::fromStdString(remembered);
    const QString file =
        QFileDialog::getOpenFileName(this, QString(), start, QStringLiteral("avi file (*.avi)"));
    if (file.isEmpty()) {
        return;
    }
    OpenPath(file.toStdString());
}

void CQuorinDlg::OnLoadProgress(int total, int done) {
    if (total == 0) {
        return;
    }
    m_loadPercent = std::clamp(static_cast<int>(int64_t{done} * 100 / total - 1), 0, 99);
}
