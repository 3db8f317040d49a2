/*
 * Runs one format of a card: shows the volume's size, file system and cluster sizes, takes a
 * label, and on Start, after a confirmation, runs FormatJob on a WorkerBlock thread. The worker
 * only posts to the dialog: WM_FORMAT_PROGRESS sets the bar, and WM_FORMAT_DONE, its last act,
 * carries the outcome, which OnFormatDone shows before telling the owner page to refresh its
 * drives and, on success, closing. Closing is refused while IsFormatting reports true, and the
 * destructor stops the worker and waits for it. OnInitDialog must run before exec to fill the
 * fields.
 */
#include "CDlgFormatOption.h"

#include "CardUiText.h"
#include "platform/qt/ViewerDialogs.h"
#include "platform/qt/WindowMessage.h"
#include "viewer/cardmgr/CardDriveList.h"
#include "viewer/cardmgr/CardMessages.h"
#include "viewer/cardmgr/CardVolumeInfo.h"
#include "viewer/cardmgr/jobs/FormatJob.h"
#include "viewer/recording/BoundedReads.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <optional>

namespace {

using cardui::Caption;
using cardui::Q;
using cardui::Control;

// The card's volume: from the mounted file system, or from the first sector of an unmounted one (a
// FAT32 boot sector, or the marker of a format that stopped). Either is read off this thread and
// waited for as the drive list waits: a card that does not answer shows nothing rather than freeze
// the dialog.
bool ReadVolume(const CardDrive& drive, CardVolumeInfo& info) {
    const bool mounted = !drive.mountPoint.empty();
    const std::optional<CardVolumeInfo> read = BoundedReads<CardVolumeInfo>(
        {{mounted ? drive.mountPoint : drive.device,
          [mounted, mountPoint = drive.mountPoint, device = drive.device] {
              CardVolumeInfo found; // its file system stays empty unless a volume was read
              if (mounted)
                  found.Read(mountPoint);
              else if (!found.ReadBootSector(device))
                  found.ReadStoppedFormat(device);
              return found;
          }}},
        kFirstSectorWaitMs)[0];
    // A timed-out read and a read that found no volume both leave info untouched and return false.
    if (!read || read->fileSystem.empty())
        return false;
    info = *read;
    return true;
}

} // namespace

// m_result starts as kStopped until a job reports its code.
CDlgFormatOption::CDlgFormatOption(const CardServices& services, const CardDrive& drive, QWidget* parent)
    : QDialog(parent), m_services(services), m_drive(drive), m_result(FormatJob::kStopped),
      m_spaceLabel(Control<QLabel>(this, "1055")), m_fileSystemLabel(Control<QLabel>(this, "1056")),
      m_clusterNowLabel(Control<QLabel>(this, "1057")), m_clusterNewLabel(Control<QLabel>(this, "1058")),
      m_labelLabel(Control<QLabel>(this, "1059")), m_space(Control<QLineEdit>(this, "1049")),
      m_fileSystem(Control<QLineEdit>(this, "1050")), m_clusterNow(Control<QLineEdit>(this, "1051")),
      m_clusterNew(Control<QLineEdit>(this, "1052")), m_label(Control<QLineEdit>(this, "1053")),
      m_quickFormat(Control<QCheckBox>(this, "1054")), m_progress(Control<QProgressBar>(this, "1044")),
      m_start(Control<QPushButton>(this, "1048")), m_close(Control<QPushButton>(this, "2")) {
    setFixedSize(380, 280);
    int y = 12;
    // Five rows 30 pixels apart at y 12, 42, 72, 102 and 132; y ends at 162, putting the
    // quick-format box at 164 and the bar at 194.
    for (auto [label, field] :
         {std::pair{m_spaceLabel, m_space}, std::pair{m_fileSystemLabel, m_fileSystem},
          std::pair{m_clusterNowLabel, m_clusterNow}, std::pair{m_clusterNewLabel, m_clusterNew},
          std::pair{m_labelLabel, m_label}}) {
        label->setGeometry(12, y + 2, 150, 20);
        field->setGeometry(170, y, 198, 22);
        // Only the label field is editable.
        field->setReadOnly(field != m_label);
        y += 30;
    }
    m_label->setMaxLength(kLabelLength);
    m_quickFormat->setGeometry(12, y + 2, 356, 20);
    m_progress->setGeometry(12, y + 32, 356, 20);
    m_progress->setTextVisible(false);
    m_start->setGeometry(182, 240, 90, 26);
    m_close->setGeometry(278, 240, 90, 26);
    // Enter presses Start; Close stays out of the default chain.
    m_start->setDefault(true);
    m_close->setAutoDefault(false);
    connect(m_start, &QPushButton::clicked, this, &CDlgFormatOption::OnBnClickedStart);
    connect(m_close, &QPushButton::clicked, this, &CDlgFormatOption::reject);
}

CDlgFormatOption::~CDlgFormatOption() {
    StopWorker();
}

bool CDlgFormatOption::OnInitDialog() {
    // Reset first so a failed read leaves the warning text for an unknown kind.
    m_kind = CardVolumeInfo::kKindOther;
    m_spaceLabel->setText(Caption("IDS_CAPTION_DISK_SPACE"));
    m_fileSystemLabel->setText(Caption("IDS_CAPTION_DISK_FILESYSTEM"));
    m_clusterNowLabel->setText(Caption("IDS_CAPTION_DISK_CLUSTERSIZE_NOW"));
    m_clusterNewLabel->setText(Caption("IDS_CAPTION_DISK_CLUSTERSIZE_NEW"));
    m_labelLabel->setText(Caption("IDS_CAPTION_DISK_LABEL"));
    m_quickFormat->setText(Caption("IDS_CAPTION_DISK_QUICK_FORMAT"));
    m_start->setText(Caption("IDS_CAPTION_DISK_START"));
    m_close->setText(Caption("IDS_CAPTION_CLOSE"));
    setWindowTitle(Caption("IDS_CAPTION_DISK_FORMAT") + " " + Q(m_drive.DisplayText()));
    // Set before the read so the default label shows even when the volume cannot be read.
    m_label->setText(QString::fromLatin1(kDefaultLabel));
    CardVolumeInfo info;
    // On failure the fields stay empty, quick format stays unchecked and the bar keeps its default
    // range.
    if (!ReadVolume(m_drive, info))
        return false;
    m_kind = info.kind;
    m_fileSystem->setText(Q(info.fileSystem));
    m_clusterNow->setText(Q(info.ClusterSizeText()));
    m_clusterNew->setText(Q(CardVolumeInfo::NewClusterSizeText()));
    m_space->setText(Q(info.CapacityText()));
    m_quickFormat->setChecked(true);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    return true;
}

void CDlgFormatOption::RefreshFields() {
    CardDrive fresh = m_drive;
    fresh.mountPoint.clear(); // the new volume is read from its boot sector, mounted again or not
    CardVolumeInfo info;
    // A failed read leaves the fields showing the old volume.
    if (!ReadVolume(fresh, info))
        return;
    m_kind = info.kind;
    m_fileSystem->setText(Q(info.fileSystem));
    m_clusterNow->setText(Q(info.ClusterSizeText()));
    m_clusterNew->setText(Q(CardVolumeInfo::NewClusterSizeText()));
    m_space->setText(Q(info.CapacityText()));
}

void CDlgFormatOption::OnBnClickedStart() {
    // The warning text depends on the card kind found by the last read.
    const std::string question =
        FormatWarningText(m_kind, [](const std::string& key) { return LoadCaption(key); });
    if (ShowMessage(this, question, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    // A value of 1 shows the bar has begun before the first progress message.
    m_progress->setValue(1);
    EnableControls(false);
    StartWorker();
}

// Close is left enabled; while formatting it reaches OnCancel, which refuses.
void CDlgFormatOption::EnableControls(bool enable) {
    for (QWidget* w :
         {static_cast<QWidget*>(m_clusterNew), static_cast<QWidget*>(m_clusterNow),
          static_cast<QWidget*>(m_fileSystem), static_cast<QWidget*>(m_label), static_cast<QWidget*>(m_space),
          static_cast<QWidget*>(m_quickFormat), static_cast<QWidget*>(m_start)})
        w->setEnabled(enable);
}

void CDlgFormatOption::StartWorker() {
    // WorkerBlock refuses a second start while a job runs, so any earlier job is stopped and
    // waited for first.
    StopWorker();
    FormatJob::Options options;
    options.device = m_drive.device;
    options.mountPoint = m_drive.mountPoint;
    // Options are copied into the job here so it never reads the dialog's controls from its
    // thread.
    options.label = m_label->text().toStdString();
    options.volumeId = m_services.volumeId;
    options.keepFolder = m_services.keepFolder;
    options.toolFolders = m_services.toolFolders;
    m_result = FormatJob::kStopped;
    m_resultDetail.clear();
    // Set until OnFormatDone clears it.
    m_awaitingOutcome = true;

    // The worker reaches the dialog only by posting to it: the dialog may wait for it at any time.
    m_worker.Start("format",
                   [this, options, makeMounter = m_services.makeMounter, hook = m_services.beforeFormatJob] {
                       if (hook)
                           hook();
                       WorkerProc(options, makeMounter);
                   });
}

void CDlgFormatOption::WorkerProc(const FormatJob::Options& options,
                                  const std::function<std::unique_ptr<CardMounter>()>& makeMounter) {
    // With no factory, or one returning null, the job uses the system mounter on this thread's
    // stack.
    std::unique_ptr<CardMounter> mounter = makeMounter ? makeMounter() : nullptr;
    SystemCardMounter fallback;
    const FormatJob::Outcome outcome =
        RunFormatJob(options, mounter ? *mounter : static_cast<CardMounter&>(fallback));
    // OnFormatDone reads this only after StopWorker has waited for the job to end.
    m_workerOutcome = outcome;
    // wParam is 1 on success and 0 otherwise; lParam carries the outcome code and the text its
    // detail.
    auto* done = new WindowMessage(WM_FORMAT_DONE, outcome.Succeeded() ? 1 : 0, outcome.code);
    done->SetText(outcome.detail);
    PostWindowMessage(this, done);
}

FormatJob::Outcome CDlgFormatOption::RunFormatJob(const FormatJob::Options& options, CardMounter& mounter) {
    return FormatJob(mounter).Run(
        options,
        [this](int percent) {
            PostWindowMessage(this, WM_FORMAT_PROGRESS, static_cast<uintptr_t>(percent), 0);
        },
        [this] { return m_worker.StopRequested(); });
}

void CDlgFormatOption::StopWorker() {
    m_worker.Stop();
}

void CDlgFormatOption::OnFormatDone(bool success, int code, const std::string& detail) {
    StopWorker(); // the job has ended: it posts this as its last act
    m_awaitingOutcome = false;
    m_keptCopy = m_workerOutcome.keptCopy;
    EnableControls(true);
    m_result = code;
    m_resultDetail = detail;
    if (success) {
        m_progress->setRange(0, 101);
        m_progress->setValue(101);
        m_progress->setValue(100);
        m_progress->setRange(0, 100);
        std::string text = LoadCaption("IDS_CAPTION_DISK_FORMAT_COMPLETE");
        if (!detail.empty())
            text += "\n\n" + detail;
        ShowMessage(this, text, MB_OK);
        // Shows the new volume read from its boot sector before the dialog closes.
        RefreshFields();
    } else {
        // What failed, and where the settings file is kept when it could not be put back.
        std::string text = LoadCaption("IDS_CAPTION_DISK_FORMAT_FAILED");
        if (!detail.empty())
            text += "\n\n" + detail;
        ShowMessage(this, text, MB_OK);
        m_progress->setValue(0);
    }
    // Sent after either outcome, since a failed format may still have changed the drive list.
    if (m_ownerPage != nullptr)
        PostWindowMessage(m_ownerPage, WM_REFRESH_DRIVES, 0, 0);
    // Only success closes; after a failure the dialog stays open with its controls enabled for
    // another try.
    if (success)
        accept();
}

void CDlgFormatOption::OnCancel() {
    if (IsFormatting()) {
        ShowMessage(this, LoadCaption("IDS_CAPTION_DISK_FORMAT_FORMATTING"), MB_ICONERROR);
        return;
    }
    QDialog::reject();
}

// Escape and the Close button both pass through the formatting refusal.
void CDlgFormatOption::reject() {
    OnCancel();
}

bool CDlgFormatOption::event(QEvent* e) {
    if (e->type() == WindowMessage::TypeOf(WM_FORMAT_DONE)) {
        auto* message = static_cast<WindowMessage*>(e);
        // WParam 1 means success; any other value is taken as failure.
        OnFormatDone(message->WParam() == 1, static_cast<int>(message->LParam()), message->Text());
        message->SetResult(1);
        return true;
    }
    if (e->type() == WindowMessage::TypeOf(WM_FORMAT_PROGRESS)) {
        // The percent the job reported, shown directly on the 0 to 100 bar.
        m_progress->setValue(static_cast<int>(static_cast<WindowMessage*>(e)->WParam()));
        return true;
    }
    return QDialog::event(e);
}
