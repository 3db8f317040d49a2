/*
 * Builds the format page: a notice, a drive combo and Start, with m_drives kept in the combo's
 * order so the combo index picks the drive. OnInitDialog fills the list; when it is empty it
 * reports the failure and posts WM_DISKMGR_CLOSE to the window given through SetDiskManager, which
 * must therefore be set first. Start opens CDlgFormatOption modally for the chosen drive and
 * records it in m_formattedDrive. WM_REFRESH_DRIVES, which the options dialog posts here, is
 * passed on to the play-list page.
 */
#include "CDlgFormat.h"

#include "CDlgFormatOption.h"
#include "CardUiText.h"
#include "platform/qt/ViewerDialogs.h"
#include "platform/qt/WindowMessage.h"
#include "viewer/cardmgr/CardMessages.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

using cardui::Caption;
using cardui::Control;

} // namespace

CDlgFormat::CDlgFormat(const CardServices& services, QWidget* parent)
    : QWidget(parent), m_services(services), m_notify(Control<QLabel>(this, "1034")),
      m_driveLabel(Control<QLabel>(this, "1035")), m_driveCombo(Control<QComboBox>(this, "1030")),
      m_start(Control<QPushButton>(this, "1038")) {
    m_notify->setGeometry(10, 10, 580, 40);
    m_notify->setWordWrap(true);
    m_driveLabel->setGeometry(10, 64, 80, 20);
    m_driveCombo->setGeometry(95, 62, 380, 22);
    m_start->setGeometry(490, 61, 100, 25);
    connect(m_start, &QPushButton::clicked, this, &CDlgFormat::OnBnClickedStart);
}

CDlgFormat::~CDlgFormat() = default;

void CDlgFormat::SetDiskManager(QObject* diskManager, std::function<bool()> checkRunning) {
    m_diskManager = diskManager;
    m_checkRunning = std::move(checkRunning);
}

void CDlgFormat::OnInitDialog() {
    m_notify->setText(Caption("IDS_CAPTION_DISK_FORMAT_NOTIFY_1_NONMICRO"));
    m_driveLabel->setText(Caption("IDS_CAPTION_DISK_FORMAT_DRIVE"));
    m_start->setText(Caption("IDS_CAPTION_DISK_FORMAT_START"));
    FillDriveList();
    // Posted rather than sent, so the close happens after the dialog's setup returns and its event
    // loop runs.
    if (m_drives.empty()) {
        ShowMessage(LoadCaption("IDS_CAPTION_DISK_SD_FAIL_NONMICRO"), MB_ICONERROR);
        if (m_diskManager != nullptr)
            PostWindowMessage(m_diskManager, WM_DISKMGR_CLOSE, 0, 0);
    }
}

// With no listDrives service the list starts empty; stopped-format cards are still appended.
void CDlgFormat::FillDriveList() {
    m_driveCombo->clear();
    m_drives =
        m_services.listDrives ? m_services.listDrives(CardDriveKind::Removable) : std::vector<CardDrive>{};
    // After the mounted drives, the cards a format stopped on: only here can they be formatted again
    // and get their kept settings back.
    if (m_services.listStoppedFormats)
        for (CardDrive& drive : m_services.listStoppedFormats())
            m_drives.push_back(std::move(drive));
    for (const CardDrive& drive : m_drives)
        m_driveCombo->addItem(QString::fromStdString(drive.DisplayText()));
    // On an empty combo the current index stays -1, which Start rejects.
    m_driveCombo->setCurrentIndex(0);
}

void CDlgFormat::OnBnClickedStart() {
    // An unset callback counts as no check running.
    if (m_checkRunning && m_checkRunning()) {
        ShowMessage(LoadCaption("IDS_CAPTION_DISK_SD_CHECKING"), MB_ICONERROR);
        return;
    }
    const int index = m_driveCombo->currentIndex();
    // Covers -1 from an empty combo as well as an index past m_drives.
    if (index < 0 || static_cast<size_t>(index) >= m_drives.size()) {
        ShowMessage(LoadCaption("IDS_CAPTION_DISK_SD_FAIL_NONMICRO"), MB_ICONERROR);
        return;
    }
    const CardDrive& drive = m_drives[static_cast<size_t>(index)];
    CDlgFormatOption options(m_services, drive, this);
    options.SetOwnerPage(this);
    // Recorded before the options dialog runs, so it holds even when the user closes without
    // formatting; the root wins, the device stands in for an unmounted card.
    m_formattedDrive = drive.root.empty() ? drive.device : drive.root;
    options.OnInitDialog();
    // Blocks in a nested loop; on return the options dialog is destroyed, and its destructor stops
    // the format worker.
    options.exec();
}

bool CDlgFormat::event(QEvent* e) {
    if (e->type() == WindowMessage::TypeOf(WM_REFRESH_DRIVES)) {
        if (m_playList != nullptr)
            PostWindowMessage(m_playList, WM_REFRESH_DRIVES, 0, 0);
        // Forwarded by posting; the message's own result is 0.
        static_cast<WindowMessage*>(e)->SetResult(0);
        return true;
    }
    return QWidget::event(e);
}

void CDlgFormat::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::white);
}
