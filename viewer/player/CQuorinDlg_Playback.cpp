// The playback engine: the 1 ms tick, pacing against a monotonic clock, handing frame sets to the
// control and the per-second texts.
#include "BlankH264Frame.h"
#include "CQuorinDlg.h"
#include "KelVadPlayer.h"
#include "platform/paths/CardPathParts.h"
#include "platform/paths/CardPaths.h"
#include "viewer/recording/FrameSet.h"

#include "viewer/controls/CBitSlider.h"
#include "viewer/controls/CColoredListCtrl.h"

#include <QTreeWidget>

#include <cstdio>
#include <ctime>

namespace {

constexpr int kNoFixLatitude = -34397000;
constexpr int kNoFixLongitude = 120844000;
const std::string kBlankGText(24, ' ');

double StreamMs(const FrameSet& set) {
    return static_cast<double>(set.second) * 1000.0 + set.millisecond;
}

bool SameMinute(const FrameSet& set, const PlayFields& f) {
    return set.year == f.yy && set.month == f.mm0 && set.day == f.dd && set.hour == f.hh && set.minute == f.mi;
}

} // namespace

void CQuorinDlg::PlaybackTick() {
    if (m_stopped || m_rowCount == 0) {
        return;
    }
    switch (m_playState) {
    case kStateSeek: {
        m_controlFull = 0;
        m_clockSynced = 0;
        if (!m_fullScreen) {
            OpenHourAndSelectRow(m_curFields.yy, m_curFields.mm0, m_curFields.dd, m_curFields.hh, m_curFields.mi);
        } else {
            // The list keeps its selection in full screen, but the hour's log is read all the same, so
            // the G values, the position and the graph are right on leaving full screen.
            LoadHourLogOnce(m_curFields.yy, m_curFields.mm0, m_curFields.dd, m_curFields.hh);
        }
        const int read = m_dataCtrl.SeekAndRead(m_curFields.ss, m_curFields.mi, g_frameSet, m_curFields.yy,
                                                m_curFields.mm0, m_curFields.dd, m_curFields.hh);
        if (m_playing) {
            if (read != 0) {
                m_playState = kStateStopped;
                return;
            }
            PresentFrameSet();
            m_playState = kStatePlaying;
            m_streamStartMs = StreamMs(g_frameSet);
            m_speedNum = m_dataCtrl.m_playSpeed;
            if (m_speedNum != 0) {
                m_wallStart = std::chrono::steady_clock::now();
                m_clockSynced = 1;
            }
        } else if (read == 0) {
            PresentFrameSet();
            if (!FrameSetHasPicture(g_frameSet)) {
                PresentThroughNextPicture();
            }
            m_playState = kStatePaused;
        }
        return;
    }
    case kStateStep:
        PresentThroughNextPicture();
        m_playState = kStatePaused;
        return;
    case kStatePlaying:
        for (int pass = 0; pass < kMaxFrameSetsPerTick && m_playState == kStatePlaying; ++pass) {
            if (m_clockSynced) {
                const auto now = std::chrono::steady_clock::now();
                const double stream = StreamMs(g_frameSet) - m_streamStartMs;
                double wall = std::chrono::duration<double, std::milli>(now - m_wallStart).count();
                wall = wall / m_speedDen * m_speedNum;
                if (stream - wall > m_speedNum * 2000.0) {
                    // The stream jumped ahead (a gap between recordings): start pacing anew here.
                    m_wallStart = now;
                    m_streamStartMs = StreamMs(g_frameSet);
                } else if (stream > wall) {
                    return; // too early
                }
            }
            const int keyOnly =
                m_dataCtrl.m_playSpeed < 0 || m_dataCtrl.m_playSpeed > m_dataCtrl.m_keyFrameSpeedLimit ? 1 : 0;
            if (m_dataCtrl.ReadFrames(g_frameSet.cursor, g_frameSet, keyOnly) == 0) {
                PresentFrameSet();
            }
        }
        return;
    default:
        return;
    }
}

void CQuorinDlg::PresentThroughNextPicture() {
    // Paused, nothing is heard: a set of audio alone (a second without a picture) would leave the
    // picture as it was while the texts moved on, so a step or a seek goes on to the next picture.
    while (m_dataCtrl.ReadNextFrames(g_frameSet) == 0) {
        PresentFrameSet();
        if (FrameSetHasPicture(g_frameSet)) {
            return;
        }
    }
}

void CQuorinDlg::PresentFrameSet() {
    FrameSet& set = g_frameSet;
    if (!SameMinute(set, m_curFields) && m_rowCount != 0) {
        if (!m_fullScreen) {
            OpenHourAndSelectRow(set.year, set.month, set.day, set.hour, set.minute);
        } else {
            LoadHourLogOnce(set.year, set.month, set.day, set.hour);
        }
    }
    m_curFields = PlayFields{set.year, set.month, set.day, set.hour, set.minute, set.sec};

    for (int c = 0; c < 4; ++c) {
        if (m_dataCtrl.m_channelFed[static_cast<size_t>(c)] == 0) {
            // Its file could not be opened (or a recording has none for it): show black once. A frame
            // the set holds all the same was read from the channel's next file, which did open; it
            // follows, or the channel would lose that key frame and show nothing until the next.
            FeedStream(false, const_cast<uint8_t*>(kBlankH264Frame), kBlankH264FrameSize, c, 0x67);
            m_dataCtrl.m_channelFed[static_cast<size_t>(c)] = 1;
        }
        const int size = set.size[c];
        if (size == 0) {
            continue;
        }
        const uint8_t nal = size > 4 ? set.data[c][4] : 0;
        if (m_speedNum == 4 && nal == 0x01) {
            continue;
        }
        FeedStream(false, set.data[c], size, c, nal);
    }
    if (set.audioSize != 0 && m_playing) {
        FeedStream(true, set.audio, set.audioSize, 0, 0);
    }
    if (!set.newSecond) {
        return;
    }

    m_curFields = PlayFields{set.year, set.month, set.day, set.hour, set.minute, set.sec};
    UpdateTimelineSecond();
    SetGraphCursor(m_timelineSecond);

    const GSensorSample* g = m_dataCtrl.GetGSensorSample(m_timelineSecond);
    if (g != nullptr && !GraphShowsSpeed()) {
        SetText(kIdGx, FormatGValue(g->x));
        SetText(kIdGy, FormatGValue(g->y));
        SetText(kIdGz, FormatGValue(g->z));
    } else {
        SetText(kIdGx, kBlankGText);
        SetText(kIdGy, kBlankGText);
        SetText(kIdGz, kBlankGText);
    }
    if (m_fullScreen) {
        return;
    }
    ShowSecondOutsideFullScreen(set.hasGps ? set.gps : nullptr);
}

const GpsFix* CQuorinDlg::FixAtPosition() const {
    const PlayFields& f = m_curFields;
    const HourData* hour = m_dataCtrl.FindHourData(f.yy, f.mm0, f.dd, f.hh);
    if (hour == nullptr || f.mi >= 60 || f.ss >= 60) {
        return nullptr;
    }
    return hour->gps[static_cast<size_t>(f.mi * 60 + f.ss)].get();
}

void CQuorinDlg::ShowSecondOutsideFullScreen(const GpsFix* fix) {
    // The texts stand in for the map while it is hidden, so they follow the position whatever the map
    // shows; written while the map is shown too, they are right the moment it is hidden.
    ShowPositionTexts(fix);
    if (m_mapVisible) {
        ShowMapPosition(fix);
    }
    SetDateTimeTexts();
    RepaintGraph();
}

void CQuorinDlg::ShowMapPosition(const GpsFix* fix) {
    CallMapScript("setPos", {ScriptDegrees(fix != nullptr ? fix->latitude : kNoFixLatitude),
                             ScriptDegrees(fix != nullptr ? fix->longitude : kNoFixLongitude)});
}

void CQuorinDlg::ShowPositionTexts(const GpsFix* fix) {
    SetText(kIdLatitude, fix != nullptr ? FormatDegrees(fix->latitude, true) : std::string());
    SetText(kIdLongitude, fix != nullptr ? FormatDegrees(fix->longitude, false) : std::string());
}

void CQuorinDlg::SetDateTimeTexts() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int century = (local.tm_year + 1900) / 100;
    char date[32];
    std::snprintf(date, sizeof date, "%02d%02d-%02d-%02d", century, m_curFields.yy % 100, m_curFields.mm0 % 100 + 1,
                  m_curFields.dd % 100);
    char time[32];
    std::snprintf(time, sizeof time, "   %02d:%02d:%02d", m_curFields.hh, m_curFields.mi, m_curFields.ss);
    SetText(kIdDate, date);
    SetText(kIdTime, time);
}

void CQuorinDlg::FeedStream(bool audio, uint8_t* packet, int size, int channel, uint8_t nalByte) {
    // Without a control there is no one to take the packet; its -1 is no refusal to wait out, and
    // the window runs on without video.
    if (!m_pPlayer || !m_pPlayer->Exists()) {
        return;
    }
    if (audio) {
        // The recordings' audio is 16-bit PCM, in which zero bytes are silence: a silent block goes
        // to the control as it is.
        if (m_speedDen == 1) {
            m_pPlayer->vms_setstreamdata(0, 0, 0, 1, 0, size, packet);
        }
        return;
    }
    if ((nalByte & 0x1F) == 7) {
        // A key frame, led by its sequence parameter set.
        for (int offer = 1; m_pPlayer->vms_setstreamdata(channel, 0, 0, 0, 1, size, packet) == -1; ++offer) {
            if (offer >= kMaxPacketOffers) {
                // Still refused: drop it; pictures that need it are dropped until the next key frame.
                m_controlFull = 1;
                return;
            }
            Wait(2);
        }
        if (m_speedNum != 2) {
            m_controlFull = 0;
        }
        return;
    }
    if (m_controlFull && nalByte == 0x01) {
        return;
    }
    for (int offer = 1; m_pPlayer->vms_setstreamdata(channel, 0, 0, 0, 0, size, packet) == -1; ++offer) {
        m_controlFull = 1;
        if (nalByte == 0x01 || offer >= kMaxPacketOffers) {
            return;
        }
        Wait(2);
    }
}

void CQuorinDlg::LoadHourLogOnce(int yy, int mm0, int dd, int hh) {
    HourData* hour = m_dataCtrl.FindHourData(yy, mm0, dd, hh) != nullptr ? m_dataCtrl.GetHourData(yy, mm0, dd, hh)
                                                                          : nullptr;
    if (hour == nullptr || hour->logLoaded) {
        return;
    }
    std::string path;
    if (!m_dataCtrl.m_folder.empty()) {
        path = m_dataCtrl.m_folder;
        path.append("/log.txt");
    } else {
        std::string folder = paths::GetDrivePart(m_cardPath);
        paths::AppendCardFolder(folder);
        paths::AppendSeparator(folder);
        path = paths::HourFolder(folder, yy, mm0 + 1, dd, hh);
        path.append("/log.txt");
    }
    DataCtrl::LoadHourLog(m_dataCtrl, path, *hour, hour->ordinal - 1, m_dataCtrl.m_events);
    hour->logLoaded = 1;
}

void CQuorinDlg::OpenHourAndSelectRow(int yy, int mm0, int dd, int hh, int mi) {
    LoadHourLogOnce(yy, mm0, dd, hh);
    if (m_rowCount > 0 && m_recordList != nullptr) {
        const int key = MinuteKey(yy, mm0, dd, hh, mi);
        QItemSelectionModel* selection = m_recordList->selectionModel();
        // Selected and focused rows both lose their state: a minute without a row leaves none marked.
        selection->clear();
        selection->clearCurrentIndex();
        for (int row = 0; row < m_rowCount && row < static_cast<int>(m_minuteKeys.size()); ++row) {
            if (m_minuteKeys[static_cast<size_t>(row)] != key) {
                continue;
            }
            QTreeWidgetItem* item = m_recordList->topLevelItem(row);
            if (item == nullptr) {
                continue;
            }
            item->setSelected(true);
            m_recordList->setCurrentItem(item, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            m_recordList->scrollToItem(item);
            m_recordList->setFocus();
            m_currentRow = row;
        }
    }
    if (m_recordList != nullptr) {
        m_recordList->viewport()->update();
    }
}

void CQuorinDlg::UpdateTimelineSecond() {
    m_timelineSecond = -1;
    const auto key = std::make_tuple(m_curFields.yy, m_curFields.mm0, m_curFields.dd, m_curFields.hh);
    for (size_t i = 0; i < m_dataCtrl.m_hours.size(); ++i) {
        const HourEntry& h = m_dataCtrl.m_hours[i];
        const auto entry = std::make_tuple(h.year, h.month, h.day, h.hour);
        if (entry < key) {
            continue;
        }
        m_timelineSecond = static_cast<int>(i) * 3600;
        if (entry == key) {
            m_timelineSecond += m_curFields.mi * 60 + m_curFields.ss;
        }
        return;
    }
}

void CQuorinDlg::SetTimeFromTimelineSecond() {
    const int i = m_timelineSecond / 3600;
    if (m_timelineSecond < 0 || i >= static_cast<int>(m_dataCtrl.m_hours.size())) {
        m_curFields = PlayFields{};
        return;
    }
    const HourEntry& h = m_dataCtrl.m_hours[static_cast<size_t>(i)];
    m_curFields = PlayFields{h.year, h.month, h.day, h.hour, static_cast<uint8_t>((m_timelineSecond / 60) % 60),
                             static_cast<uint8_t>(m_timelineSecond % 60)};
}

void CQuorinDlg::SeekToCursor() {
    const int read = m_dataCtrl.SeekAndRead(m_curFields.ss, m_curFields.mi, g_frameSet, m_curFields.yy,
                                            m_curFields.mm0, m_curFields.dd, m_curFields.hh);
    if (read != 0 && m_timelineSecond == m_dataCtrl.m_timelineEnd &&
        m_timelineSecond > m_dataCtrl.m_timelineStart) {
        // The timeline's end closes its last second: the last pictures lie in the second before it. A
        // drag to the end lands there instead of on a seek that would fail at every tick.
        --m_timelineSecond;
        SetGraphCursor(m_timelineSecond);
        SetTimeFromTimelineSecond();
        m_dataCtrl.SeekAndRead(m_curFields.ss, m_curFields.mi, g_frameSet, m_curFields.yy, m_curFields.mm0,
                               m_curFields.dd, m_curFields.hh);
    }
    const GSensorSample* g = m_dataCtrl.GetGSensorSample(m_timelineSecond);
    const bool show = g != nullptr && !GraphShowsSpeed();
    SetText(kIdGx, show ? FormatGValue(g->x) : kBlankGText);
    SetText(kIdGy, show ? FormatGValue(g->y) : kBlankGText);
    SetText(kIdGz, show ? FormatGValue(g->z) : kBlankGText);
}

void CQuorinDlg::ParseListTime(PlayFields& out, const std::string& date, const std::string& time) {
    auto two = [](const std::string& s, size_t at) {
        if (s.size() < at + 2 || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') {
            return 0;
        }
        return (s[at] - '0') * 10 + (s[at + 1] - '0');
    };
    out.yy = static_cast<uint8_t>(two(date, 2));
    out.mm0 = static_cast<uint8_t>(two(date, 5) - 1);
    out.dd = static_cast<uint8_t>(two(date, 8));
    out.hh = static_cast<uint8_t>(two(time, 0));
    out.mi = static_cast<uint8_t>(two(time, 3));
    out.ss = static_cast<uint8_t>(two(time, 6));
}

void CQuorinDlg::ResetSpeed() {
    m_speedNum = 1;
    m_speedDen = 1;
    m_dataCtrl.m_playSpeed = 1;
    if (CBitSlider* speed = Slider(kIdSpeed)) {
        speed->SetPos(2);
        speed->update();
    }
    if (CBitSlider* volume = Slider(kIdVolume)) {
        m_volume = volume->GetPos();
    }
    if (m_pPlayer && m_pPlayer->Window() != nullptr) {
        m_pPlayer->vms_setvolume(m_volume);
    }
}

void CQuorinDlg::ApplyStoppedFlag() {
    const int navigation[] = {kIdPrevMinute, kIdNextMinute, kIdStepBack, kIdStepForward};
    if (m_stopped) {
        m_playing = 0;
        for (int id : navigation) {
            EnableButton(id, false);
        }
        EnableButton(kIdStop, false);
        m_curFields.ss = 0;
        if (CBitSlider* speed = Slider(kIdSpeed)) {
            speed->SetPos(2);
            speed->update();
        }
        m_pPlayer->vms_paint();
        RepaintGraph();
        return;
    }
    m_playing = 1;
    for (int id : navigation) {
        EnableButton(id, true);
    }
    m_playState = kStateSeek;
    m_speedNum = 1;
    m_speedDen = 1;
    if (CBitSlider* speed = Slider(kIdSpeed)) {
        speed->SetPos(2);
    }
    if (CBitSlider* volume = Slider(kIdVolume)) {
        m_volume = volume->GetPos();
    }
    if (m_pPlayer->Window() != nullptr) {
        m_pPlayer->vms_setvolume(m_volume);
    }
    m_pPlayer->vms_showolnylogo(0);
    RepaintGraph();
}
