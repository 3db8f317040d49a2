// The disk manager's third page: checks a card's file system with the system's checker on a worker
// thread, optionally repairing it and scanning for bad clusters. The checker's lines go to the list
// box as they come and its phases move the progress bar. While a check runs the disk manager refuses
// to close and the format page refuses to start (they ask IsChecking()). Closing the page during a
// check stops the checker and waits for the worker, which only ever posts to the page. UI thread only,
// but the worker's body.
#pragma once

#include "CardServices.h"
#include "viewer/cardmgr/WorkerBlock.h"
#include "viewer/cardmgr/jobs/CardCheckJob.h"

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

class CPageChkDisk : public QWidget {
    Q_OBJECT
public:
    CPageChkDisk(const CardServices& services, QWidget* parent);
    // Stops a check under way (the checker is ended) and waits for its worker.
    ~CPageChkDisk() override;

    void OnInitDialog();
    void FillDriveList();
    // The worker's running flag, read by the disk manager and the format page.
    bool IsChecking() const { return m_worker.IsRunning(); }
    // The play-list page, told by WM_REFRESH_DRIVES when a check has ended (a repair may change what
    // the card holds).
    void SetPlayListPage(QWidget* page) { m_playList = page; }
    // Whether the last check ended with a clean file system (false while none has ended).
    bool LastCheckSucceeded() const { return m_lastSucceeded; }
    // How many checks have ended since the page was made.
    int ChecksEnded() const { return m_checksEnded; }

    QListWidget& Output() { return *m_output; }
    QProgressBar& ProgressBar() { return *m_progress; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnBnClickedStart();
    void StartWorker();
    void StopWorker();
    // The worker thread's entry: runs the check, then posts WM_CHKDSK_DONE as its last act.
    void WorkerProc(const CardCheckJob::Options& options,
                    const std::function<std::unique_ptr<CardMounter>()>& makeMounter);
    // The check itself, its progress and lines posted to the page; a stop request ends the checker.
    CardCheckJob::Outcome RunCheckJob(const CardCheckJob::Options& options, CardMounter& mounter);
    void OnChkdskDone(bool success);
    void AppendOutputLine(const std::string& text);

    const CardServices& m_services;
    std::vector<CardDrive> m_drives; // the combo's drives, in combo order
    QLabel* m_description;           // 1039
    QCheckBox* m_fix;                // 1040
    QCheckBox* m_scan;               // 1041
    QLabel* m_driveLabel;            // 1035
    QComboBox* m_driveCombo;         // 1030
    QPushButton* m_start;            // 1043
    QProgressBar* m_progress;        // 1044
    QListWidget* m_output;           // 1046
    QWidget* m_playList = nullptr;
    bool m_lastSucceeded = false;
    int m_checksEnded = 0;
    WorkerBlock m_worker; // the check's thread; last, so that it ends before the controls go
};
