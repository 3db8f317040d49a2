// The disk manager's second page: the removable drives that may be formatted, then the unmounted cards
// whose format stopped, and Start, which opens the format options for the chosen one. Refuses to start
// while an error check runs. When the page finds no drive at all it says so and asks the disk manager
// to close. UI thread only.
#pragma once

#include "CardServices.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

class CDlgFormat : public QWidget {
    Q_OBJECT
public:
    CDlgFormat(const CardServices& services, QWidget* parent);
    ~CDlgFormat() override;

    // The disk manager: the window WM_DISKMGR_CLOSE goes to, and the check page's running flag.
    void SetDiskManager(QObject* diskManager, std::function<bool()> checkRunning);
    // The page WM_REFRESH_DRIVES is passed on to.
    void SetPlayListPage(QObject* playList) { m_playList = playList; }

    void OnInitDialog();
    void FillDriveList();
    void OnBnClickedStart();

    // The root of the drive last opened in the format options (its device when it is not mounted);
    // empty until then.
    std::string m_formattedDrive;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const CardServices& m_services;
    std::vector<CardDrive> m_drives; // the combo's drives, in combo order
    QObject* m_diskManager = nullptr;
    std::function<bool()> m_checkRunning;
    QObject* m_playList = nullptr;
    QLabel* m_notify;        // 1034
    QLabel* m_driveLabel;    // 1035
    QComboBox* m_driveCombo; // 1030
    QPushButton* m_start;    // 1038
};
