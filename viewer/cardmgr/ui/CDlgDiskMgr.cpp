/*
 * Builds the disk manager's frameless dialog: a tab area holding the play-list, format and check
 * pages, OK and Cancel buttons and a skinned close button, with its own painted title band and
 * border. The constructor lays out and wires the controls, runs OnInitDialog, which adds the three
 * tabs in index order and initialises each page, and only then connects the tab bar, so adding
 * tabs never reaches OnTcnSelchangeTab. A tab change swaps the one visible page through
 * m_currentPage. Cancel, the close button, reject and WM_DISKMGR_CLOSE all go through OnCancel,
 * and both closing and OK are refused while the check page reports a running check.
 */
#include "CDlgDiskMgr.h"

#include "CDlgFormat.h"
#include "CPageChkDisk.h"
#include "CPagePlayList.h"
#include "CardUiText.h"
#include "platform/qt/ViewerDialogs.h"
#include "platform/qt/WindowMessage.h"
#include "viewer/cardmgr/CardMessages.h"
#include "viewer/cardmgr/CardPlayList.h"
#include "viewer/controls/CWhiteTabCtrl.h"
#include "viewer/controls/CxSkinButton.h"
#include "viewer/controls/DragDialogByClient.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace {

using cardui::Caption;

// Fills the top kTitleBandHeight pixels behind the title text.
const QColor kTitleBand(0x39, 0x39, 0x39);
// Inclusive corners, so the title text gets rows 4 to 22, inside the 23-pixel band.
const QRect kTitleRect(QPoint(9, 4), QPoint(500, 22));
// The tab control's area in the dialog, and where its pages sit inside it.
const QRect kTabArea(5, 28, CDlgDiskMgr::kWidth - 10, 490);
// Pages start 25 pixels down in the tab area, just under the tab strip, which is kPageTop - 2 = 23
// pixels tall.
constexpr int kPageLeft = 5;
constexpr int kPageTop = 25;

} // namespace

// Members are initialised in declaration order, so m_tabArea exists before the tab control and
// pages that take it as parent; every child has a parent and is deleted with the dialog.
CDlgDiskMgr::CDlgDiskMgr(const CardServices& services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_services(services),
      m_tabArea(new QWidget(this)), m_tab(new CWhiteTabCtrl(m_tabArea)),
      m_playList(new CPagePlayList(services, m_tabArea)), m_format(new CDlgFormat(services, m_tabArea)),
      m_check(new CPageChkDisk(services, m_tabArea)), m_closeButton(new CxSkinButton(this)),
      m_ok(new QPushButton(this)), m_cancel(new QPushButton(this)) {
    setFixedSize(kWidth, kHeight);
    // The dialog font of the pages' layouts (8 points at 96 dots per inch); the tabs fit left of the
    // white strip.
    QFont dialogFont = font();
    dialogFont.setPixelSize(kDialogFontHeight);
    setFont(dialogFont);
    QFont tabFont = dialogFont;
    tabFont.setPixelSize(kTabFontHeight);
    m_tab->setFont(tabFont);
    m_tab->setObjectName(QStringLiteral("1386"));
    m_closeButton->setObjectName(QStringLiteral("1004"));
    m_ok->setObjectName(QStringLiteral("1047"));
    m_cancel->setObjectName(QStringLiteral("2"));
    m_tabArea->setGeometry(kTabArea);
    m_tab->setGeometry(0, 0, kTabArea.width(), kPageTop - 2);
    // OK at x 430 and Cancel at x 525, both at y 524: 85 wide each, 10 pixels apart and 10 from
    // the right edge.
    m_ok->setGeometry(kWidth - 190, kHeight - 36, 85, 26);
    m_cancel->setGeometry(kWidth - 95, kHeight - 36, 85, 26);
    // Without auto-default, Enter does not press OK or Cancel merely because one has focus.
    m_ok->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    connect(m_ok, &QPushButton::clicked, this, &CDlgDiskMgr::OnBnClickedOk);
    connect(m_cancel, &QPushButton::clicked, this, &CDlgDiskMgr::OnCancel);
    connect(m_closeButton, &QAbstractButton::clicked, this, &CDlgDiskMgr::OnCancelButton);
    OnInitDialog();
    // Connected after OnInitDialog so the first addTab's change signal does not reach
    // OnTcnSelchangeTab before m_currentPage is set by hand.
    connect(m_tab, &QTabBar::currentChanged, this, &CDlgDiskMgr::OnTcnSelchangeTab);
}

CDlgDiskMgr::~CDlgDiskMgr() = default;

void CDlgDiskMgr::OnInitDialog() {
    setWindowTitle(QString::fromLatin1(kProgramCaption));
    m_ok->setText(Caption("IDS_CAPTION_OK2"));
    m_cancel->setText(Caption("IDS_CAPTION_CANCEL2"));
    m_titleFont = font();
    m_titleFont.setPixelSize(kTitleFontHeight);
    // The format page asks through this callback, not through the check page itself, whether an
    // error check runs before it starts a format.
    m_format->SetDiskManager(this, [this] { return m_check->IsChecking(); });

    // Each page gets 600 by 460 pixels: the tab area's 610 by 490 less the margins.
    const QRect page(kPageLeft, kPageTop, kTabArea.width() - 10, kTabArea.height() - 30);
    m_tab->addTab(Caption("IDS_CAPTION_LIST"));
    m_playList->setGeometry(page);
    m_playList->hide();
    m_playList->OnInitDialog(); // the first card scan, before the dialog shows

    m_tab->addTab(Caption("IDS_CAPTION_DISK_FORMAT_SD"));
    m_tab->addTab(Caption("IDS_CAPTION_DISK_CHECK"));
    // Format and check stay hidden until their tab is chosen.
    for (QWidget* w : {static_cast<QWidget*>(m_format), static_cast<QWidget*>(m_check)}) {
        w->setGeometry(page);
        w->hide();
    }
    m_format->OnInitDialog(); // with no drive to format it asks the disk manager to close
    m_check->OnInitDialog();

    m_tab->setCurrentIndex(kTabPlayList);
    m_playList->show();
    // Set by hand because the tab signal is not connected yet.
    m_currentPage = m_playList;
    m_tab->SetStripLeft(kStripLeft);

    m_closeButton->SetSkinBitmaps(136, 137, 138, 0);
    m_closeButton->setGeometry(width() - 20, 3, 17, 17);
    // Both pages pass WM_REFRESH_DRIVES on to the play list, so it must be set before a format or
    // check can finish.
    m_format->SetPlayListPage(m_playList);
    m_check->SetPlayListPage(m_playList);
}

// Any index outside the three tabs, such as -1 for an empty tab bar, gives nullptr.
QWidget* CDlgDiskMgr::PageOf(int index) const {
    switch (index) {
    case kTabPlayList:
        return m_playList;
    case kTabFormat:
        return m_format;
    case kTabCheck:
        return m_check;
    default:
        return nullptr;
    }
}

// A null page leaves no page shown until a valid tab is chosen.
void CDlgDiskMgr::OnTcnSelchangeTab(int index) {
    if (m_currentPage != nullptr)
        m_currentPage->hide();
    m_currentPage = PageOf(index);
    if (m_currentPage != nullptr)
        m_currentPage->show();
}

// Returns true after showing the error; callers then return, leaving the dialog open.
bool CDlgDiskMgr::RefusedWhileChecking() {
    if (!m_check->IsChecking())
        return false;
    ShowMessage(this, LoadCaption("IDS_CAPTION_DISK_SD_CHECKING"), MB_ICONERROR);
    return true;
}

void CDlgDiskMgr::OnCancel() {
    if (RefusedWhileChecking())
        return;
    QDialog::reject();
}

// The message result is 1 whether or not the dialog actually closed.
intptr_t CDlgDiskMgr::OnCloseRequest() {
    OnCancel();
    return 1;
}

void CDlgDiskMgr::OnCancelButton() {
    OnCancel();
}

// Escape and Qt's own reject path also go through the running-check refusal.
void CDlgDiskMgr::reject() {
    OnCancel();
}

// OK on the format or check tab accepts without a hand-over: the list fields keep their defaults
// and only m_lastTab changes.
void CDlgDiskMgr::OnBnClickedOk() {
    if (RefusedWhileChecking())
        return;
    if (m_currentPage == m_playList) {
        m_recordList = CheckedRowsRenumbered(m_playList->Rows());
        m_selectedDrive = m_playList->DriveText();
        m_selectedRoot = m_playList->DriveRoot();
        m_listHandedOver = true;
    }
    m_lastTab = m_tab->currentIndex();
    accept();
}

// Rows and minute keys are filled only when the list was handed over; formattedDrive is copied
// from the format page on every call.
DiskManagerHandOver CDlgDiskMgr::HandOver() const {
    DiskManagerHandOver handOver;
    handOver.lastTab = m_lastTab;
    handOver.selectedDrive = m_selectedDrive;
    handOver.selectedRoot = m_selectedRoot;
    handOver.formattedDrive = m_format->m_formattedDrive;
    handOver.listHandedOver = m_listHandedOver;
    if (m_listHandedOver) {
        handOver.rows = m_recordList;
        handOver.minuteKeys = MinuteKeysOfRows(m_recordList);
    }
    return handOver;
}

bool CDlgDiskMgr::event(QEvent* e) {
    // Posted by the format page when it finds no drive at all.
    if (e->type() == WindowMessage::TypeOf(WM_DISKMGR_CLOSE)) {
        static_cast<WindowMessage*>(e)->SetResult(OnCloseRequest());
        return true;
    }
    return QDialog::event(e);
}

void CDlgDiskMgr::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = rect();
    // On a 620 by 560 dialog: the dark band covers rows 0 to 22, white covers (1,23) for 618 by
    // 536, leaving the last row and outer columns for the black frame.
    painter.fillRect(0, 0, client.width(), kTitleBandHeight, kTitleBand);
    painter.fillRect(1, kTitleBandHeight, client.width() - 2, client.height() - kTitleBandHeight - 1,
                     Qt::white);
    painter.setPen(QPen(Qt::black, 1));
    // Shrunk by one so the 1-pixel frame lies inside the widget.
    painter.drawRect(client.adjusted(0, 0, -1, -1));
    painter.setFont(m_titleFont);
    painter.setPen(Qt::white);
    painter.drawText(kTitleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     Caption("IDS_CAPTION_TOOLTIP_DISK"));
}

void CDlgDiskMgr::mousePressEvent(QMouseEvent* event) {
    // A left press on any uncovered client point drags the frameless dialog.
    if (event->button() == Qt::LeftButton)
        DragDialogByClient(this, event);
    else
        QDialog::mousePressEvent(event);
}
