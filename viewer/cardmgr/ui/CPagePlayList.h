// The disk manager's first page: the recordings of one recorder card, one row per recording start,
// filtered by recording mode and event kind, every row checked after a scan. The disk manager copies
// the checked rows to the player when OK is pressed on this page. A scan runs on the UI thread behind
// the page's own progress dialog. UI thread only.
#pragma once

#include "CardServices.h"
#include "viewer/cardmgr/PlayListRow.h"

#include <QWidget>

#include <string>
#include <vector>

class CColoredListCtrl;
class DlgProgress;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

class CPagePlayList : public QWidget {
    Q_OBJECT
public:
    // Column widths of the list: number, date, time, type, file name.
    static constexpr int kColumnWidths[5] = {50, 75, 60, 90, 275};
    static constexpr int kEvenRowColour = 0xF9F7F0;
    static constexpr int kOddRowColour = 0xEFE8E5;

    CPagePlayList(const CardServices& services, QWidget* parent);
    ~CPagePlayList() override;

    // Fills the drive combo and runs the first scan.
    void OnInitDialog();
    // Rebuilds the list from the card chosen in the drive combo; the number of rows, 0 without a card.
    int ScanPlayList();

    // The rows as listed, each with its check as the user left it.
    std::vector<PlayListRow> Rows() const;
    // The drive combo's text ("/media/user/CARD", or the no-card caption) and the chosen card's root
    // (with its trailing '/'; empty when no card is chosen).
    std::string DriveText() const;
    std::string DriveRoot() const;

    CColoredListCtrl& List() { return *m_list; }
    DlgProgress& Progress() { return *m_progress; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void InitPage();
    void InitColumns();
    void LayOutFilters();
    void FillDriveCombo();
    int SortAndFillList(const std::vector<PlayListRow>& rows);
    PlayListFilter ReadFilter() const;
    void OnBnClickedSelectAll();
    void OnBnClickedUnselectAll();
    void OnBnClickedSelectReverse();
    void OnBnClickedAll();
    void OnFilterChanged();
    void OnRefreshDrives();

    const CardServices& m_services;
    std::vector<PlayListRow> m_rows; // the rows listed, in list order (their checks live in the list)
    std::vector<CardDrive> m_drives; // the combo's cards, in combo order; empty: the no-card item
    QLabel* m_driveLabel;            // 1028
    QComboBox* m_driveCombo;         // 1030
    QGroupBox* m_allGroup;           // 1374
    QCheckBox* m_all;                // 1377
    QGroupBox* m_modeGroup;          // 1375
    QRadioButton* m_driving;         // 1383
    QRadioButton* m_parking;         // 1384
    QGroupBox* m_eventGroup;         // 1376
    QCheckBox* m_normal;             // 1380
    QCheckBox* m_shock;              // 1381
    QCheckBox* m_motion;             // 1382
    CColoredListCtrl* m_list;        // 1024
    QPushButton* m_selectAll;        // 1033
    QPushButton* m_unselectAll;      // 1034
    QPushButton* m_selectReverse;    // 1035
    DlgProgress* m_progress;         // owned by the page
    bool m_filling = false;          // the combo is being refilled: its selection change is no request
};
