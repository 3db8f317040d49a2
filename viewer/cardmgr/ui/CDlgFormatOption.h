// The format options: the chosen card's capacity, file system and cluster sizes, a volume label, and
// Start, which asks for confirmation and runs the format job on a worker thread. The job keeps the
// recorder's settings file across the format; the dialog says "complete" only once the settings file
// is back on the card, and names the kept copy when it could not be put back. Closing is refused while
// the job runs and until its outcome has been taken. UI thread only, but the worker's body.
#pragma once

#include "CardServices.h"
#include "viewer/cardmgr/WorkerBlock.h"
#include "viewer/cardmgr/jobs/FormatJob.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CDlgFormatOption : public QDialog {
    Q_OBJECT
public:
    static constexpr int kLabelLength = 10; // what the label edit takes
    static constexpr const char* kDefaultLabel = "Talvorix";

    CDlgFormatOption(const CardServices& services, const CardDrive& drive, QWidget* parent);
    // Waits for a job under way (it cannot be stopped once the card is formatted).
    ~CDlgFormatOption() override;

    // The page WM_REFRESH_DRIVES goes to when a job has ended.
    void SetOwnerPage(QObject* page) { m_ownerPage = page; }
    // The copy of the card's settings file that the last job left kept, when the settings are not back
    // on the card; the job's next run on this card (from any dialog) finds it by itself.
    const std::string& KeptCopy() const { return m_keptCopy; }

    // Fills the fields from the card; false when its capacity cannot be read.
    bool OnInitDialog();
    void OnBnClickedStart();
    void EnableControls(bool enable);
    // From Start until the job's outcome has been taken, which comes after its worker ends.
    bool IsFormatting() const { return m_worker.IsRunning() || m_awaitingOutcome; }
    // The worker's own running flag: it clears as the job ends, before its outcome reaches the dialog.
    bool WorkerRunning() const { return m_worker.IsRunning(); }
    // The last job's code (0 success); FormatJob::kStopped before any.
    int Result() const { return m_result; }
    // The last job's account of what went wrong, or its note.
    const std::string& ResultDetail() const { return m_resultDetail; }

    QProgressBar& ProgressBar() { return *m_progress; }

public slots:
    void reject() override; // Close, Escape and the window's close: OnCancel

protected:
    bool event(QEvent* event) override;

private:
    void OnCancel();
    void StartWorker();
    void StopWorker();
    // The worker thread's entry: runs the job, then posts WM_FORMAT_DONE as its last act.
    void WorkerProc(const FormatJob::Options& options,
                    const std::function<std::unique_ptr<CardMounter>()>& makeMounter);
    // The job itself, its progress posted to the dialog; honours a stop until the card is formatted.
    FormatJob::Outcome RunFormatJob(const FormatJob::Options& options, CardMounter& mounter);
    void OnFormatDone(bool success, int code, const std::string& detail);
    void RefreshFields();

    const CardServices& m_services;
    CardDrive m_drive;
    QObject* m_ownerPage = nullptr;
    int m_kind = 0;
    int m_result;
    std::string m_resultDetail;
    std::string m_keptCopy;
    bool m_awaitingOutcome = false; // a job was started and its WM_FORMAT_DONE not handled yet
    // Written by the worker as its last act before WM_FORMAT_DONE; read once the worker has ended.
    FormatJob::Outcome m_workerOutcome;
    QLabel* m_spaceLabel;      // 1055
    QLabel* m_fileSystemLabel; // 1056
    QLabel* m_clusterNowLabel; // 1057
    QLabel* m_clusterNewLabel; // 1058
    QLabel* m_labelLabel;      // 1059
    QLineEdit* m_space;        // 1049
    QLineEdit* m_fileSystem;   // 1050
    QLineEdit* m_clusterNow;   // 1051
    QLineEdit* m_clusterNew;   // 1052
    QLineEdit* m_label;        // 1053
    QCheckBox* m_quickFormat;  // 1054
    QProgressBar* m_progress;  // 1044
    QPushButton* m_start;      // 1048
    QPushButton* m_close;      // 2
    WorkerBlock m_worker;      // the job's thread; last, so that it ends before the controls go
};
