/*
 * Runs one disk check at a time. Start takes the combo's drive and the two boxes, builds
 * CardCheckJob options from them and hands those to a WorkerBlock thread. The worker runs the job
 * against the services' mounter, or a SystemCardMounter when none is made. It reaches the page
 * only by posting WindowMessages: percents, output lines, and a final done message. event applies
 * these on the UI thread. On done the page joins the worker, records the outcome, counts the check
 * and posts WM_REFRESH_DRIVES to the play-list page.
 */
#include "CPageChkDisk.h"

#include "CardUiText.h"
#include "platform/qt/WindowMessage.h"
#include "viewer/cardmgr/CardMessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

using cardui::Caption;
using cardui::Q;
using cardui::Control;

} // namespace

CPageChkDisk::CPageChkDisk(const CardServices& services, QWidget* parent)
    : QWidget(parent), m_services(services), m_description(Control<QLabel>(this, "1039")),
      m_fix(Control<QCheckBox>(this, "1040")), m_scan(Control<QCheckBox>(this, "1041")),
      m_driveLabel(Control<QLabel>(this, "1035")), m_driveCombo(Control<QComboBox>(this, "1030")),
      m_start(Control<QPushButton>(this, "1043")), m_progress(Control<QProgressBar>(this, "1044")),
      m_output(Control<QListWidget>(this, "1046")) {
    m_description->setGeometry(10, 10, 580, 36);
    m_description->setWordWrap(true);
    m_fix->setGeometry(20, 52, 560, 20);
    m_scan->setGeometry(20, 76, 560, 20);
    m_driveLabel->setGeometry(10, 108, 80, 20);
    m_driveCombo->setGeometry(95, 106, 380, 22);
    m_start->setGeometry(490, 105, 100, 25);
    m_progress->setGeometry(10, 140, 580, 20);
    m_progress->setTextVisible(false);
    m_output->setGeometry(10, 170, 580, 280);
    m_output->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The job's advice runs longer than the list is wide: wrapped, it reads without scrolling sideways.
    m_output->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_output->setWordWrap(true);
    m_output->setTextElideMode(Qt::ElideNone);
    // Adjust lays the items out again when the list is resized, so wrapped lines take the new
    // width.
    m_output->setResizeMode(QListView::Adjust);
    connect(m_start, &QPushButton::clicked, this, &CPageChkDisk::OnBnClickedStart);
}

// The worker's callbacks capture this, so the worker must be stopped and joined before any member
// of the page is destroyed.
CPageChkDisk::~CPageChkDisk() {
    StopWorker();
}

void CPageChkDisk::OnInitDialog() {
    m_description->setText(Caption("IDS_CAPTION_DISK_CHECK_DESCRIPTION"));
    m_fix->setText(Caption("IDS_CAPTION_DISK_CHECK_ERROR_NONMICRO"));
    m_scan->setText(Caption("IDS_CAPTION_DISK_CHECK_BADSECTOR_NONMICRO"));
    m_driveLabel->setText(Caption("IDS_CAPTION_DISK_CHECK_DRIVE"));
    m_start->setText(Caption("IDS_CAPTION_DISK_CHECK_START"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_fix->setChecked(true);
    FillDriveList();
}

// With no listDrives service the combo stays empty, and its current index stays -1, which
// StartWorker reads as no drive.
void CPageChkDisk::FillDriveList() {
    m_driveCombo->clear();
    m_drives =
        m_services.listDrives ? m_services.listDrives(CardDriveKind::Removable) : std::vector<CardDrive>{};
    for (const CardDrive& drive : m_drives)
        m_driveCombo->addItem(Q(drive.DisplayText()));
    m_driveCombo->setCurrentIndex(0);
}

// A Start while a check runs is ignored, not queued.
void CPageChkDisk::OnBnClickedStart() {
    if (!m_worker.IsRunning())
        StartWorker();
}

void CPageChkDisk::StartWorker() {
    const int index = m_driveCombo->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= m_drives.size())
        return; // no drive listed: nothing to check
    // Clears a worker that is left over from an earlier check before the new one is started on the
    // same WorkerBlock.
    StopWorker();
    const CardDrive& drive = m_drives[static_cast<size_t>(index)];
    CardCheckJob::Options options;
    options.device = drive.device;
    options.mountPoint = drive.mountPoint;
    // The checker of the card's file system; any name but these two is checked as FAT32.
    options.fileSystem =
        drive.fileSystem == "NTFS" || drive.fileSystem == "exFAT" ? drive.fileSystem : std::string("FAT32");
    options.fix = m_fix->isChecked();
    options.scan = m_scan->isChecked();
    options.toolFolders = m_services.toolFolders;
    m_output->clear();
    // LastCheckSucceeded reads false for as long as the new check runs.
    m_lastSucceeded = false;

    // The worker reaches the page only by posting to it: the page may wait for it at any time.
    m_worker.Start("chkdsk", [this, options, makeMounter = m_services.makeMounter] {
        // The options and the mounter factory were captured by value, so on its thread the worker
        // reads no page member except m_worker.
        WorkerProc(options, makeMounter);
    });
}

void CPageChkDisk::WorkerProc(const CardCheckJob::Options& options,
                              const std::function<std::unique_ptr<CardMounter>()>& makeMounter) {
    // When there is no factory, or it returns null, the stack SystemCardMounter is used; it
    // outlives the job because the job returns before this function does.
    std::unique_ptr<CardMounter> mounter = makeMounter ? makeMounter() : nullptr;
    SystemCardMounter fallback;
    const CardCheckJob::Outcome outcome =
        RunCheckJob(options, mounter ? *mounter : static_cast<CardMounter&>(fallback));
    // A non-empty detail goes out as one more output line, posted before the done message.
    if (!outcome.detail.empty()) {
        auto* message = new WindowMessage(WM_CHKDSK_LINE, 0, 0);
        message->SetText(outcome.detail);
        PostWindowMessage(this, message);
    }
    // WParam is 1 for success and the exit code rides in LParam; after this post the worker
    // touches the page no more.
    PostWindowMessage(this, WM_CHKDSK_DONE, outcome.success ? 1 : 0, outcome.exitCode);
}

// All three callbacks run on the worker thread: a percent goes out as WParam, each line as a heap
// message that carries its text, and the stop check polls the WorkerBlock.
CardCheckJob::Outcome CPageChkDisk::RunCheckJob(const CardCheckJob::Options& options, CardMounter& mounter) {
    return CardCheckJob(mounter).Run(
        options,
        [this](int percent) {
            PostWindowMessage(this, WM_CHKDSK_PROGRESS, static_cast<uintptr_t>(percent), 0);
        },
        [this](const std::string& line) {
            auto* message = new WindowMessage(WM_CHKDSK_LINE, 0, 0);
            message->SetText(line);
            PostWindowMessage(this, message);
        },
        [this] { return m_worker.StopRequested(); });
}

void CPageChkDisk::StopWorker() {
    m_worker.Stop();
}

// StopWorker joins a worker that has already posted its last message. The bar jumps to 100 only on
// success, so a failed check leaves it at its last phase.
void CPageChkDisk::OnChkdskDone(bool success) {
    StopWorker();
    m_lastSucceeded = success;
    if (success)
        m_progress->setValue(100);
    ++m_checksEnded;
    if (m_playList != nullptr)
        PostWindowMessage(m_playList, WM_REFRESH_DRIVES, 0, 0);
}

void CPageChkDisk::AppendOutputLine(const std::string& text) {
    // Plain text: the checker's lines carry the card's file names.
    m_output->addItem(Q(text));
    m_output->scrollToBottom();
}

bool CPageChkDisk::event(QEvent* e) {
    if (e->type() == WindowMessage::TypeOf(WM_CHKDSK_DONE)) {
        OnChkdskDone(static_cast<WindowMessage*>(e)->WParam() == 1);
        static_cast<WindowMessage*>(e)->SetResult(1);
        return true;
    }
    if (e->type() == WindowMessage::TypeOf(WM_CHKDSK_PROGRESS)) {
        // The percent is clamped before it is shown: a WParam of 130 shows as 100.
        m_progress->setValue(std::clamp(static_cast<int>(static_cast<WindowMessage*>(e)->WParam()), 0, 100));
        return true;
    }
    if (e->type() == WindowMessage::TypeOf(WM_CHKDSK_LINE)) {
        AppendOutputLine(static_cast<WindowMessage*>(e)->Text());
        return true;
    }
    return QWidget::event(e);
}

void CPageChkDisk::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::white);
}
