// The commands that steer playback: transport buttons, the list, the sliders and a double click on
// the video.
#include "BlankH264Frame.h"
#include "CQuorinDlg.h"
#include "KelVadPlayer.h"

#include "viewer/controls/CBitSlider.h"
#include "viewer/controls/CxSkinButton.h"

#include <QTreeWidget>

// Toggles between paused and playing; resuming also clears the stopped flag when it is set and
// resets the speed, while Stop is enabled either way.
void CQuorinDlg::OnBnClickedPlay() {
    EnableButton(kIdStop, true);
    if (m_playing) {
        m_playState = kStatePaused;
        m_playing = 0;
    } else {
        m_playing = 1;
        m_playState = kStateSeek;
        if (m_stopped) {
            m_stopped = 0;
            ApplyStoppedFlag();
        }
        ResetSpeed();
    }
    UpdatePlayButtons();
}

// Pushes the blank H.264 frame into each of the four channels 0 to 3, so the panes show that frame
// instead of the last picture.
void CQuorinDlg::SendBlankFrames() {
    for (int c = 0; c < 4; ++c) {
        m_pPlayer->vms_setstreamdata(c, 0, 0, 0, 1, kBlankH264FrameSize, kBlankH264Frame);
    }
}

// Only a playing player has its second zeroed and its speed slider put back to position 2, which
// the speed table in OnHScroll maps to 1/1; blank frames and the stopped flag follow in every
// case.
void CQuorinDlg::OnBnClickedStop() {
    if (m_playing) {
        m_curFields.ss = 0;
        m_playState = kStateStopped;
        m_playing = 0;
        if (CBitSlider* speed = Slider(kIdSpeed)) {
            speed->SetPos(2);
            speed->update();
        }
    }
    SendBlankFrames();
    m_stopped = 1;
    ApplyStoppedFlag();
    UpdatePlayButtons();
}

// While playing, the second jumps back 10 but never below zero (25 becomes 15, and 7 does
// nothing); while paused, it steps back one second. The change sits between the busy and seek
// states.
void CQuorinDlg::OnBnClickedStepBack() {
    if (m_playing) {
        if (m_curFields.ss < 10) {
            return;
        }
        m_playState = kStateBusy;
        Wait(10);
        m_curFields.ss = static_cast<uint8_t>(m_curFields.ss - 10);
        m_playState = kStateSeek;
        return;
    }
    if (m_curFields.ss == 0) {
        return;
    }
    m_curFields.ss = static_cast<uint8_t>(m_curFields.ss - 1);
    m_playState = kStateSeek;
}

// Paused, only the step state is set and the second stays as it is. Playing, it jumps 10 only
// below 50, so it stays within the minute: 45 becomes 55, and 55 does nothing.
void CQuorinDlg::OnBnClickedStepForward() {
    if (!m_playing) {
        m_playState = kStateStep;
        return;
    }
    if (m_curFields.ss < 50) {
        m_playState = kStateBusy;
        Wait(10);
        m_curFields.ss = static_cast<uint8_t>(m_curFields.ss + 10);
        m_playState = kStateSeek;
    }
}

void CQuorinDlg::OnBnClickedPrevMinute() {
    m_playState = kStateBusy;
    Wait(10);
    // Rows are bounded by whichever is shorter, the list's count or the key vector, so the index
    // never leaves m_minuteKeys.
    const int rows = std::min(m_rowCount, static_cast<int>(m_minuteKeys.size()));
    if (m_currentRow > 0 && m_currentRow < rows) {
        const int key = m_minuteKeys[static_cast<size_t>(m_currentRow)];
        // Walks back to the nearest earlier row of another minute, which is that minute's last
        // row: keys [5,5,7,7] at row 3 land on row 1. Row 0 moves nothing, but seek is still set.
        for (int row = m_currentRow - 1; row >= 0; --row) {
            if (m_minuteKeys[static_cast<size_t>(row)] != key) {
                m_currentRow = row;
                MinuteKeyToTime(m_minuteKeys[static_cast<size_t>(row)], m_curFields);
                break;
            }
        }
    }
    m_playState = kStateSeek;
}

void CQuorinDlg::OnBnClickedNextMinute() {
    m_playState = kStateBusy;
    Wait(10);
    const int rows = std::min(m_rowCount, static_cast<int>(m_minuteKeys.size()));
    if (m_currentRow >= 0 && m_currentRow < rows - 1) {
        const int key = m_minuteKeys[static_cast<size_t>(m_currentRow)];
        // Walks forward to the first row of the next minute: keys [5,5,7] at row 0 land on row 2;
        // when every later row shares the key, the row stays.
        for (int row = m_currentRow + 1; row < rows; ++row) {
            if (m_minuteKeys[static_cast<size_t>(row)] != key) {
                m_currentRow = row;
                MinuteKeyToTime(m_minuteKeys[static_cast<size_t>(row)], m_curFields);
                break;
            }
        }
    }
    m_playState = kStateSeek;
}

void CQuorinDlg::OnNMDblclkRecordList() {
    const QList<QTreeWidgetItem*> selected = m_recordList->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    // Starting from the item count as the upper bound, the minimum picks the topmost selected row.
    int row = m_recordList->topLevelItemCount();
    for (QTreeWidgetItem* item : selected) {
        row = std::min(row, m_recordList->indexOfTopLevelItem(item));
    }
    EnableButton(kIdStop, true);
    m_playState = kStateBusy;
    Wait(10);
    m_currentRow = row;
    if (m_stopped) {
        m_stopped = 0;
        ApplyStoppedFlag();
    }
    // Column 1 holds the date and column 2 the time, the same layout AddListRow writes.
    ParseListTime(m_curFields, ListText(row, 1), ListText(row, 2));
    UpdateTimelineSecond();
    SetGraphCursor(m_timelineSecond);
    m_playing = 1;
    ResetSpeed();
    UpdatePlayButtons();
    m_playState = kStateSeek;
    OpenHourAndSelectRow(m_curFields.yy, m_curFields.mm0, m_curFields.dd, m_curFields.hh, m_curFields.mi);
    RepaintGraph();
}

void CQuorinDlg::OnHScroll(int sliderId, int code) {
    // Only the end of a drag is acted on; intermediate positions are ignored.
    if (code != kTrackbarEndTrack) {
        return;
    }
    CBitSlider* slider = Slider(sliderId);
    if (slider == nullptr) {
        return;
    }
    const bool hasWindow = m_pPlayer->Window() != nullptr;
    if (sliderId == kIdSpeed) {
        static constexpr int kSpeeds[6][2] = {{1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}, {30, 1}};
        const int p = slider->GetPos();
        // Positions 0 to 5 give 1/4, 1/2, 1/1, 2/1, 4/1 and 30/1; any other position falls back to
        // 1/1. Only the numerator reaches the data control.
        m_speedNum = p >= 0 && p <= 5 ? kSpeeds[p][0] : 1;
        m_speedDen = p >= 0 && p <= 5 ? kSpeeds[p][1] : 1;
        m_dataCtrl.m_playSpeed = m_speedNum;
    } else if (sliderId == kIdVolume) {
        m_volume = slider->GetPos();
    } else {
        return;
    }
    if (hasWindow) {
        // Sound plays only at 1/1 with a nonzero volume: at position 3 (2/1) the player is set to
        // 0.
        const bool sound = m_speedNum == 1 && m_speedDen == 1 && m_volume != 0;
        m_pPlayer->vms_setvolume(sound ? m_volume : 0);
    }
    if (sliderId == kIdSpeed) {
        m_playState = kStateSeek;
    }
}

void CQuorinDlg::OnVideoDoubleClick() {
    const int sel = m_pPlayer->vms_getselectpos();
    m_playState = kStateBusy;
    Wait(10);
    const int split = m_pPlayer->vms_getsplitmode();
    // Split mode 1 turns all four channels on; otherwise only the pane selected before the wait
    // stays on.
    if (split == 1) {
        m_dataCtrl.m_channelEnabled = {1, 1, 1, 1};
    } else if (sel >= 0 && sel <= 3) {
        m_dataCtrl.m_channelEnabled = {0, 0, 0, 0};
        m_dataCtrl.m_channelEnabled[static_cast<size_t>(sel)] = 1;
    }
    // A double click that selected no pane leaves the channels as they were.
    m_playState = kStateSeek;
}

std::string CQuorinDlg::ListText(int row, int column) const {
    const QTreeWidgetItem* item = m_recordList->topLevelItem(row);
    return item == nullptr ? std::string() : item->text(column).toStdString();
}

void CQuorinDlg::AddListRow(const std::string& date, const std::string& time, const std::string& caption) {
    char number[16];
    // The number is the new row's 1-based position, zero-padded to three digits: with four rows
    // present it is "005". Passing the list as parent inserts the item into it.
    std::snprintf(number, sizeof number, "%03d", m_recordList->topLevelItemCount() + 1);
    new QTreeWidgetItem(m_recordList, {number, QString::fromStdString(date), QString::fromStdString(time),
                                       QString::fromStdString(caption)});
}
