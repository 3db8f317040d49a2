/*
 * The play-list page. The constructor places the controls and wires every filter control and the
 * drive combo to a rescan. OnInitDialog sets the captions, moves the filter rows under the combo,
 * checks every filter and runs the first scan. Each scan clears the list and m_rows, then walks
 * the chosen card's root with CardPlayList on the UI thread while the page's progress dialog
 * follows its percent. Every listed row starts checked. m_rows keeps the rows in list order, while
 * their checks live in the list items; Rows joins the two. A posted WM_REFRESH_DRIVES refills the
 * combo and rescans, or empties the list when no card is left.
 */
#include "CPagePlayList.h"

#include "CardUiText.h"
#include "platform/qt/WindowMessage.h"
#include "viewer/cardmgr/CardMessages.h"
#include "viewer/cardmgr/CardPlayList.h"
#include "viewer/controls/CColoredListCtrl.h"
#include "viewer/controls/DlgProgress.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidgetItem>

namespace {

using cardui::Caption;
using cardui::Q;
using cardui::Control;

// Distance between a control and what it is laid out below.
constexpr int kGap = 20;

} // namespace

CPagePlayList::CPagePlayList(const CardServices& services, QWidget* parent)
    : QWidget(parent), m_services(services), m_driveLabel(Control<QLabel>(this, "1028")),
      m_driveCombo(Control<QComboBox>(this, "1030")), m_allGroup(Control<QGroupBox>(this, "1374")),
      m_all(Control<QCheckBox>(this, "1377")), m_modeGroup(Control<QGroupBox>(this, "1375")),
      m_driving(Control<QRadioButton>(this, "1383")), m_parking(Control<QRadioButton>(this, "1384")),
      m_eventGroup(Control<QGroupBox>(this, "1376")), m_normal(Control<QCheckBox>(this, "1380")),
      m_shock(Control<QCheckBox>(this, "1381")), m_motion(Control<QCheckBox>(this, "1382")),
      m_list(Control<CColoredListCtrl>(this, "1024")), m_selectAll(Control<QPushButton>(this, "1033")),
      m_unselectAll(Control<QPushButton>(this, "1034")), m_selectReverse(Control<QPushButton>(this, "1035")),
      m_progress(new DlgProgress(this)) {
    // The template's places; LayOutFilters moves the filter rows below the combo.
    m_driveLabel->setGeometry(10, 12, 80, 20);
    m_driveCombo->setGeometry(95, 10, 330, 22);
    m_allGroup->setGeometry(10, 40, 110, 50);
    m_all->setGeometry(20, 60, 90, 20);
    m_modeGroup->setGeometry(130, 40, 200, 50);
    m_driving->setGeometry(140, 60, 90, 20);
    m_parking->setGeometry(235, 60, 90, 20);
    m_eventGroup->setGeometry(340, 40, 250, 50);
    m_normal->setGeometry(350, 60, 75, 20);
    m_shock->setGeometry(430, 60, 75, 20);
    m_motion->setGeometry(510, 60, 75, 20);
    m_list->setGeometry(10, 110, 580, 310);
    m_selectAll->setGeometry(10, 428, 110, 24);
    m_unselectAll->setGeometry(125, 428, 110, 24);
    m_selectReverse->setGeometry(240, 428, 130, 24);
    for (QWidget* w :
         {static_cast<QWidget*>(m_all), static_cast<QWidget*>(m_driving), static_cast<QWidget*>(m_parking),
          static_cast<QWidget*>(m_normal), static_cast<QWidget*>(m_shock), static_cast<QWidget*>(m_motion)})
        w->raise(); // above their group boxes, which are siblings here

    m_list->SetRowColours(kEvenRowColour, kOddRowColour);
    m_list->setRootIsDecorated(false);
    // Extended selection lets Select Reverse act on several rows at once.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAllColumnsShowFocus(true);

    connect(m_selectAll, &QPushButton::clicked, this, &CPagePlayList::OnBnClickedSelectAll);
    connect(m_unselectAll, &QPushButton::clicked, this, &CPagePlayList::OnBnClickedUnselectAll);
    connect(m_selectReverse, &QPushButton::clicked, this, &CPagePlayList::OnBnClickedSelectReverse);
    connect(m_all, &QCheckBox::clicked, this, &CPagePlayList::OnBnClickedAll);
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(m_driving), static_cast<QAbstractButton*>(m_parking),
          static_cast<QAbstractButton*>(m_normal), static_cast<QAbstractButton*>(m_shock),
          static_cast<QAbstractButton*>(m_motion)})
        connect(b, &QAbstractButton::clicked, this, &CPagePlayList::OnFilterChanged);
    // clear and addItem in FillDriveCombo change the index too; m_filling keeps that refilling
    // from starting a scan for each item.
    connect(m_driveCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            OnFilterChanged();
    });
}

CPagePlayList::~CPagePlayList() = default;

void CPagePlayList::OnInitDialog() {
    m_progress->Progress().setRange(0, 100);
    m_progress->SetPos(0);
    m_progress->hide();
    InitPage();
}

// setChecked emits no clicked signal, so checking the filters below starts no scans; the page is
// scanned once, at the end.
void CPagePlayList::InitPage() {
    m_driveLabel->setText(Caption("IDS_CAPTION_LIST_SD"));
    InitColumns();
    FillDriveCombo();
    m_allGroup->setTitle(Caption("IDS_CAPTION_MODE_ALL"));
    m_all->setText(Caption("IDS_CAPTION_MODE_ALL"));
    m_modeGroup->setTitle(Caption("IDS_PLAYLIST_ENGINE_STATUS"));
    m_driving->setText(Caption("IDS_CAPTION_SETUP_PARTITION_DRIVING"));
    m_parking->setText(Caption("IDS_CAPTION_SETUP_PARTITION_PARKING"));
    m_eventGroup->setTitle(Caption("IDS_PLAYLIST_EVENT_TYPE"));
    m_normal->setText(Caption("IDS_PLAYLIST_EVENT_NORMAL"));
    m_shock->setText(Caption("IDS_CAPTION_SETUP_PARTITION_SHOCK"));
    m_motion->setText(Caption("IDS_PLAYLIST_EVENT_MOTION"));
    m_selectAll->setText(Caption("IDS_CAPTION_LIST_SELECT_ALL"));
    m_unselectAll->setText(Caption("IDS_CAPTION_LIST_UNSELECT_ALL"));
    m_selectReverse->setText(Caption("IDS_CAPTION_LIST_SELECT_REVERSE"));
    LayOutFilters();
    m_all->setChecked(true);
    m_normal->setChecked(true);
    m_motion->setChecked(true);
    m_shock->setChecked(true);
    m_driving->setChecked(true);
    // While All is checked the mode and event filters start disabled; OnBnClickedAll enables them
    // once All is unchecked.
    for (QWidget* w :
         {static_cast<QWidget*>(m_normal), static_cast<QWidget*>(m_motion), static_cast<QWidget*>(m_shock),
          static_cast<QWidget*>(m_driving), static_cast<QWidget*>(m_parking)})
        w->setEnabled(false);
    ScanPlayList();
}

// Column i takes kKeys[i] as its caption and kColumnWidths[i] as its width.
void CPagePlayList::InitColumns() {
    static const char* const kKeys[5] = {"IDS_CAPTION_LIST_NUMBER", "IDS_CAPTION_LIST_DATE",
                                         "IDS_CAPTION_LIST_TIME", "IDS_CAPTION_LIST_TYPE",
                                         "IDS_CAPTION_LIST_PATH"};
    QStringList headers;
    for (const char* key : kKeys)
        headers << Caption(key);
    m_list->setColumnCount(5);
    m_list->header()->setStretchLastSection(false); // each column keeps its width
    m_list->setHeaderLabels(headers);
    for (int i = 0; i < 5; ++i) {
        m_list->setColumnWidth(i, kColumnWidths[i]);
        m_list->headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

// A worked case with the constructor's places: the combo at y 10, 22 high, ends at 31, so groupTop
// is 31 + 1 + 20 = 52 and the buttons go to 72. The event group, 50 high, then ends at 101, so
// listTop is 122. The list keeps its bottom at 419 (110 + 310 - 1), which leaves it 419 - 122 + 1
// = 298 high.
void CPagePlayList::LayOutFilters() {
    const int groupTop = m_driveCombo->geometry().bottom() + 1 + kGap;
    for (QGroupBox* group : {m_allGroup, m_modeGroup, m_eventGroup})
        group->move(group->x(), groupTop);
    for (QWidget* w :
         {static_cast<QWidget*>(m_all), static_cast<QWidget*>(m_driving), static_cast<QWidget*>(m_parking),
          static_cast<QWidget*>(m_normal), static_cast<QWidget*>(m_shock), static_cast<QWidget*>(m_motion)})
        w->move(w->x(), groupTop + kGap);
    const int listTop = m_eventGroup->geometry().bottom() + 1 + kGap;
    const int listBottom = m_list->geometry().bottom();
    m_list->setGeometry(m_list->x(), listTop, m_list->width(), listBottom - listTop + 1);
}

void CPagePlayList::FillDriveCombo() {
    m_filling = true;
    m_driveCombo->clear();
    m_drives = m_services.listDrives ? m_services.listDrives(CardDriveKind::RecorderCards)
                                     : std::vector<CardDrive>{};
    // With no card the combo holds one no-card item while m_drives stays empty, so index 0 then
    // maps to no drive in DriveRoot.
    if (m_drives.empty())
        m_driveCombo->addItem(Caption("IDS_CAPTION_DISK_NONE"));
    for (const CardDrive& drive : m_drives)
        m_driveCombo->addItem(Q(drive.mountPoint));
    m_driveCombo->setCurrentIndex(0);
    m_filling = false;
}

std::string CPagePlayList::DriveText() const {
    return m_driveCombo->currentText().toStdString();
}

// A combo index of -1, or one past m_drives (the no-card item), gives an empty root.
std::string CPagePlayList::DriveRoot() const {
    const int index = m_driveCombo->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= m_drives.size())
        return {};
    return m_drives[static_cast<size_t>(index)].root;
}

PlayListFilter CPagePlayList::ReadFilter() const {
    PlayListFilter filter;
    filter.all = m_all->isChecked();
    filter.driving = m_driving->isChecked();
    filter.normal = m_normal->isChecked();
    filter.motion = m_motion->isChecked();
    filter.shock = m_shock->isChecked();
    return filter;
}

int CPagePlayList::ScanPlayList() {
    // Only a card the drive list named is walked: the no-card item is no folder.
    const std::string root = DriveRoot();
    // This returns before the list is cleared, so rows already listed stay; OnRefreshDrives clears
    // them itself when the card is gone.
    if (root.empty())
        return 0;
    m_list->clear();
    m_rows.clear();
    m_progress->SetPos(0);
    m_progress->show();
    CardPlayList playList([](const std::string& key) { return LoadCaption(key); });
    std::vector<PlayListRow> rows;
    // The scan is synchronous, so each percent is set on the progress dialog from this same thread
    // before Scan returns.
    playList.Scan(root, ReadFilter(), rows, [this](int percent) { m_progress->SetPos(percent); });
    return SortAndFillList(rows);
}

// Each row is checked twice over, in its item and in its copy in m_rows, and all the items are
// added in one batch; the result is the list's row count.
int CPagePlayList::SortAndFillList(const std::vector<PlayListRow>& rows) {
    // The scan hands its rows over sorted by date and time and numbered from 001.
    QList<QTreeWidgetItem*> items;
    for (const PlayListRow& row : rows) {
        auto* item = new QTreeWidgetItem(
            QStringList{Q(row.number), Q(row.date), Q(row.time), Q(row.typeText), Q(row.fileName)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
        items.append(item);
        m_rows.push_back(row);
        m_rows.back().checked = true;
    }
    m_list->addTopLevelItems(items);
    m_progress->hide();
    m_progress->SetPos(0);
    return m_list->topLevelItemCount();
}

// The checks are read back by index, which holds only while m_rows and the list's top-level items
// stay in the same order; a row with no item counts as unchecked.
std::vector<PlayListRow> CPagePlayList::Rows() const {
    std::vector<PlayListRow> rows = m_rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(static_cast<int>(i));
        rows[i].checked = item != nullptr && item->checkState(0) == Qt::Checked;
    }
    return rows;
}

void CPagePlayList::OnBnClickedSelectAll() {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        m_list->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void CPagePlayList::OnBnClickedUnselectAll() {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        m_list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

// Toggles every selected row and also the current row, even if that row is not selected. For
// example, a checked, selected row 1 and an unchecked current row 2 become unchecked and checked;
// every other row keeps its check.
void CPagePlayList::OnBnClickedSelectReverse() {
    const QTreeWidgetItem* focused = m_list->currentItem();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->isSelected() || item == focused)
            item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

// Unchecking All enables the mode and event filters, and checking it disables them; either way the
// card is scanned again with the new filter.
void CPagePlayList::OnBnClickedAll() {
    const bool filtering = !m_all->isChecked();
    for (QWidget* w :
         {static_cast<QWidget*>(m_normal), static_cast<QWidget*>(m_motion), static_cast<QWidget*>(m_shock),
          static_cast<QWidget*>(m_driving), static_cast<QWidget*>(m_parking)})
        w->setEnabled(filtering);
    ScanPlayList();
}

void CPagePlayList::OnFilterChanged() {
    ScanPlayList();
}

void CPagePlayList::OnRefreshDrives() {
    FillDriveCombo();
    // A format or a check has ended: rows read before it may name recordings that are gone. With no
    // card left to read, none of them stays to be handed over.
    if (DriveRoot().empty()) {
        m_list->clear();
        m_rows.clear();
        return;
    }
    ScanPlayList();
}

bool CPagePlayList::event(QEvent* e) {
    // SetResult(0) marks the message handled; the refresh runs on the UI thread whenever the
    // message arrives.
    if (e->type() == WindowMessage::TypeOf(WM_REFRESH_DRIVES)) {
        OnRefreshDrives();
        static_cast<WindowMessage*>(e)->SetResult(0);
        return true;
    }
    return QWidget::event(e);
}

void CPagePlayList::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::white);
}
