// The disk manager: the modal dialog of the card button, with the play list, the format and the error
// check on three tabs under its own dark title band. It can be dragged by any point, refuses to close
// or hand over while an error check runs, and on OK on the play-list tab hands the checked recordings
// and the chosen card to the player. The main window constructs it, runs it, reads the hand-over and
// destroys it. UI thread only.
#pragma once

#include "CardServices.h"
#include "viewer/cardmgr/PlayListRow.h"

#include <QDialog>
#include <QFont>

#include <cstdint>
#include <string>
#include <vector>

class CDlgFormat;
class CPageChkDisk;
class CPagePlayList;
class CWhiteTabCtrl;
class CxSkinButton;
class QPushButton;

// What the player takes from the disk manager after OK.
struct DiskManagerHandOver {
    int lastTab = 0;               // 0 play list, 1 format, 2 check
    std::string selectedDrive;     // the play-list drive text at OK on the play list; empty otherwise
    std::string selectedRoot;      // that card's root (mount point with '/'); empty otherwise
    std::string formattedDrive;    // the drive last opened in the format options; empty when none
    bool listHandedOver = false;   // OK on the play list: rows replace the player's list
    std::vector<PlayListRow> rows; // the checked rows, renumbered 001, 002, ...
    std::vector<int> minuteKeys;   // their minutes, ascending and distinct, for the card load
    // The card to load: the play-list card, or on the format tab the formatted drive.
    std::string CardRoot() const { return lastTab == 1 ? formattedDrive : selectedRoot; }
};

class CDlgDiskMgr : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 560;
    static constexpr int kTitleBandHeight = 23;
    static constexpr int kTitleFontHeight = 18;
    static constexpr int kDialogFontHeight = 11;
    static constexpr int kTabFontHeight = 10;
    static constexpr int kStripLeft = 200;
    static constexpr int kTabPlayList = 0;
    static constexpr int kTabFormat = 1;
    static constexpr int kTabCheck = 2;

    // services: the drives and disk backends the pages use; it must outlive the dialog.
    explicit CDlgDiskMgr(const CardServices& services, QWidget* parent = nullptr);
    ~CDlgDiskMgr() override;

    // The hand-over; meaningful after an IDOK (Accepted) result.
    DiskManagerHandOver HandOver() const;

    CPagePlayList& PlayListPage() { return *m_playList; }
    CDlgFormat& FormatPage() { return *m_format; }
    CPageChkDisk& CheckPage() { return *m_check; }
    CWhiteTabCtrl& TabCtrl() { return *m_tab; }

    // At OK on the play list: the play-list drive text; empty otherwise.
    std::string m_selectedDrive;
    // The selected tab when OK was accepted.
    int m_lastTab = 0;
    // The player's recording list as OK on the play list leaves it: the checked rows renumbered.
    std::vector<PlayListRow> m_recordList;

public slots:
    void reject() override; // Cancel, Escape, the close button: OnCancel

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnInitDialog();
    void OnCancel();
    void OnCancelButton();
    intptr_t OnCloseRequest(); // WM_DISKMGR_CLOSE
    void OnBnClickedOk();
    void OnTcnSelchangeTab(int index);
    bool RefusedWhileChecking();
    QWidget* PageOf(int index) const;

    const CardServices& m_services;
    QFont m_titleFont;
    QWidget* m_tabArea;   // the tab control's area: strip on top, pages below
    CWhiteTabCtrl* m_tab; // 1386
    CPagePlayList* m_playList;
    CDlgFormat* m_format;
    CPageChkDisk* m_check;
    QWidget* m_currentPage = nullptr;
    CxSkinButton* m_closeButton; // 1004
    QPushButton* m_ok;           // 1047
    QPushButton* m_cancel;       // 2
    std::string m_selectedRoot;
    bool m_listHandedOver = false;
};
