// The main window: its controls by id, the initialisation in order, the timers, painting, moving the
// borderless window by its background, the keys that never close it, and its end.
#include "CQuorinDlg.h"

#include "KelVadPlayer.h"
#include "ProgramFolderFiles.h"
#include "platform/paths/CardPathParts.h"
#include "platform/paths/CardPaths.h"
#include "platform/paths/PathParts.h"
#include "platform/qt/PlainText.h"
#include "platform/qt/ViewerDialogs.h"
#include "viewer/controls/CBitSlider.h"
#include "viewer/controls/CColoredListCtrl.h"
#include "viewer/controls/CxSkinButton.h"
#include "viewer/controls/DragDialogByClient.h"
#include "viewer/controls/DlgProgress.h"
#include "viewer/player/widgets/CDlgGraph.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/recording/Captions.h"
#include "viewer/recording/FrameSet.h"
#include "viewer/res/skin/SkinBitmaps.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <thread>

// The map page runs in the web engine (Chromium, as Debian builds it), whose own code frees some
// objects with a sized delete of another type; that is not this program's fault, so an
// address-sanitized build looks past it.
extern "C" __attribute__((used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

using namespace mainwin;

namespace {

// The window's icon (title bar, task bar, minimised window): the skin's graphite with its amber mark
// and a "T", at the two sizes window systems ask for.
QIcon WindowIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0x40, 0x40, 0x41));
        p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
        p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 6.0, size / 6.0);
        QFont font(QStringLiteral("Liberation Sans"));
        font.setBold(true);
        font.setPixelSize(size * 3 / 4);
        p.setFont(font);
        p.setPen(QColor(0xF0, 0xF0, 0xF0));
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("T"));
        p.fillRect(QRectF(size * 0.7, size * 0.7, size * 0.18, size * 0.18), QColor(0xF5, 0xA6, 0x23));
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace

CQuorinDlg::CQuorinDlg(QWidget* parent) : QDialog(parent), m_pPlayer(std::make_unique<KelVadPlayer>()) {
    // The window has no caption: it is moved by its background and paints its own title bar.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setWindowTitle("Talvorix");
    m_icon = WindowIcon();
    CreateFontWithHeight(m_buttonFont, QFont(QStringLiteral("Arial")), 14);
    BuildWindow();
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

CQuorinDlg::~CQuorinDlg() {
    OnDestroy();
}

// The controls of the window, as a dialog template would make them: hidden until the skin places them.
void CQuorinDlg::BuildWindow() {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(kWindowWidth, kWindowHeight);
    auto keep = [this](int id, QWidget* w) {
        w->setObjectName(QString::number(id));
        m_controls[id] = w;
    };
    m_videoArea = new QWidget(this);
    m_videoArea->setGeometry(RecordRect(5));
    m_videoArea->hide();
    keep(kIdVideo, m_videoArea);

    m_recordList = new CColoredListCtrl(this);
    m_recordList->SetRowColours(0xF9F7F0, 0xEFE8E5);
    m_recordList->setGeometry(RecordRect(13));
    m_recordList->setRootIsDecorated(false);
    m_recordList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_recordList->hide();
    keep(kIdRecordList, m_recordList);
    connect(m_recordList, &QTreeWidget::itemDoubleClicked, this, [this] { OnNMDblclkRecordList(); });

    for (size_t i = 0; i < kTextIds.size(); ++i) {
        auto* label = AsPlainText(new QLabel(this)); // file names and times from the card
        label->setGeometry(RecordRect(static_cast<int>(6 + i)));
        label->setAutoFillBackground(false);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, OnCtlColor(kTextIds[i]));
        label->setPalette(palette);
        label->setTextFormat(Qt::PlainText);
        // Every text the field can show fits it whole (a position cut short loses its N, S, E or W).
        label->setFont(FittingFont({{label->contentsRect().width(), WidestTexts(kTextIds[i])}},
                                   kTextMaxPixelSize, kMinPixelSize));
        m_texts[kTextIds[i]] = label;
        keep(kTextIds[i], label);
    }

    for (const ControlRecord& b : kButtonRecords) {
        auto* button = new CxSkinButton(this);
        button->setGeometry(RecordRect(b.record));
        button->setFocusPolicy(Qt::NoFocus);
        button->hide();
        m_buttons[b.id] = button;
        keep(b.id, button);
    }
    auto* unused = new CxSkinButton(this);
    unused->hide();
    m_buttons[kIdUnused1029] = unused;
    keep(kIdUnused1029, unused);

    const std::pair<int, void (CQuorinDlg::*)()> commands[] = {
        {kIdUpdate, &CQuorinDlg::OnBnClickedUpgrade},
        {kIdMinimize, &CQuorinDlg::OnBnClickedMinimize},
        {kIdExit, &CQuorinDlg::OnBnClickedExit},
        {kIdSetup, &CQuorinDlg::OnBnClickedSetup},
        {kIdPrint, &CQuorinDlg::OnBnClickedPrint},
        {kIdCapture, &CQuorinDlg::OnBnClickedCapture},
        {kIdFullScreen2, &CQuorinDlg::OnBnClickedFullScreen2},
        {kIdFullScreen, &CQuorinDlg::OnBnClickedFullScreen1},
        {kIdMap, &CQuorinDlg::OnBnClickedMap},
        {kIdPrevMinute, &CQuorinDlg::OnBnClickedPrevMinute},
        {kIdStepBack, &CQuorinDlg::OnBnClickedStepBack},
        {kIdPlay, &CQuorinDlg::OnBnClickedPlay},
        {kIdStepForward, &CQuorinDlg::OnBnClickedStepForward},
        {kIdNextMinute, &CQuorinDlg::OnBnClickedNextMinute},
        {kIdOpenCard, &CQuorinDlg::OnBnClickedOpenCard},
        {kIdGraphMode, &CQuorinDlg::OnBnClickedGraphMode},
        {kIdZoomIn, &CQuorinDlg::OnBnClickedZoomIn},
        {kIdZoomOut, &CQuorinDlg::OnBnClickedZoomOut},
        {kIdRestore, &CQuorinDlg::OnBnClickedRestore},
        {kIdStop, &CQuorinDlg::OnBnClickedStop},
        {kIdOpenFile, &CQuorinDlg::OnBnClickedOpenFile},
        {kIdScreenRatio, &CQuorinDlg::OnBnClickedScreenRatio},
    };
    for (const auto& [id, handler] : commands) {
        connect(Button(id), &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    }

    for (int id : {kIdSpeed, kIdVolume}) {
        auto* slider = new CBitSlider(this);
        slider->setGeometry(RecordRect(id == kIdSpeed ? 32 : 33));
        slider->hide();
        m_sliders[id] = slider;
        keep(id, slider);
        connect(slider, &CBitSlider::HScroll, this, [this, id](int code, int) { OnHScroll(id, code); });
    }
}

bool CQuorinDlg::OnInitDialog() {
    if (m_pGraph != nullptr || m_destroyed) {
        return m_pGraph != nullptr;
    }
    // 2: title, the progress dialog (hidden by the skin), the icons.
    setWindowTitle("Talvorix");
    m_pProgressDlg = new DlgProgress(this);
    m_pProgressDlg->setWindowTitle(DlgProgress::kLoadingTitle);
    setWindowIcon(m_icon);
    // 3: 1050 x 730, centred on the screen.
    resize(kWindowWidth, kWindowHeight);
    const QRect screenRect = ScreenRect();
    move(screenRect.center() - QPoint(kWindowWidth / 2, kWindowHeight / 2));
    // 4: the video control over its placeholder.
    SetUpControl();
    // 5: the graph under the video.
    CreateGraph();
    // 6: the G texts.
    for (int id : {kIdGx, kIdGy, kIdGz}) {
        SetStaticText(id, "-");
    }
    // 7: the map page.
    CreateMap();
    // 8: the list's columns.
    m_recordList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_recordList->setHeaderLabels({QString::fromStdString(LoadCaption("IDS_CAPTION_LIST_NUMBER")),
                                   QString::fromStdString(LoadCaption("IDS_CAPTION_LIST_DATE")),
                                   QString::fromStdString(LoadCaption("IDS_CAPTION_LIST_TIME")),
                                   QString::fromStdString(LoadCaption("IDS_CAPTION_LIST_TYPE"))});
    m_recordList->header()->setStretchLastSection(false);
    const int widths[4] = {50, 70, 70, 93};
    for (int c = 0; c < 4; ++c) {
        m_recordList->setColumnWidth(c, widths[c]);
        m_recordList->headerItem()->setTextAlignment(c, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The widest date, time and type caption fit their columns whole.
    std::vector<TextRoom> columns;
    for (int c = 0; c < 4; ++c) {
        columns.push_back({ListTextRoom(*m_recordList, c), WidestListTexts(c)});
    }
    m_recordList->setFont(FittingFont(columns, kListMaxPixelSize, kMinPixelSize));
    m_recordList->show();
    // 9: the skin's backgrounds.
    m_bmpFullPanel = SkinBitmap(609);
    m_bmpFullBottom = SkinBitmap(626);
    m_bmpBackground = SkinBitmap(565);
    m_bmpFullTop = SkinBitmap(566);
    // 10, 11
    Button(kIdUnused1029)->hide();
    InitSkin();
    // 12: the playback tick.
    m_playbackTimer = new QTimer(this);
    m_playbackTimer->setTimerType(Qt::PreciseTimer);
    connect(m_playbackTimer, &QTimer::timeout, this, [this] { OnTimer(kPlaybackTimerId); });
    m_playbackTimer->start(kPlaybackTimerMs);
    m_firstRunTimer = new QTimer(this);
    connect(m_firstRunTimer, &QTimer::timeout, this, [this] { OnTimer(kFirstRunTimerId); });
    m_firstRun = 1;
    m_pPlayer->vms_setaudioformat(1, 16);
    // 13
    m_dataCtrl.m_audioOn = 1;
    return true;
}

void CQuorinDlg::SetUpControl() {
    m_pPlayer->onVideoDoubleClick = [this] { OnVideoDoubleClick(); };
    if (!m_pPlayer->Create(this, m_videoArea->geometry(), kIdVideo)) {
        return; // the viewer runs on without video
    }
    m_pPlayer->vms_showosdresolution(0);
    m_pPlayer->vms_setmaxsplitmode(4);
    for (int i = 0; i < 4; ++i) {
        m_pPlayer->vms_setsplitchannel(i, i, 0, 1);
    }
    static const char* const kCameraNames[4] = {"IDS_CAPTION_VIEW_CAM1", "IDS_CAPTION_VIEW_CAM2",
                                                "IDS_CAPTION_VIEW_CAM3", "IDS_CAPTION_VIEW_CAM4"};
    for (int i = 0; i < 4; ++i) {
        m_pPlayer->vms_setdisplaychannelname(i, LoadCaption(kCameraNames[i]));
    }
    m_pPlayer->vms_setoemlogo(2);
}

void CQuorinDlg::CreateGraph() {
    m_pGraph = new CDlgGraph(this);
    m_pGraph->setObjectName(QString::number(kIdGraph));
    m_controls[kIdGraph] = m_pGraph;
    m_pGraph->SetDataCtrl(&m_dataCtrl);
    m_pGraph->SetOwner(this);
    // The event band and the label panel are part of every drawing of this graph.
    m_pGraph->SetGLimits({-2000, 2150, 4150});
    m_pGraph->SetGraphMode(0);
    m_pGraph->SetSpeedLimits({0, 21000, 21000});
    m_pGraph->SetGraphMode(1);
    m_pGraph->SetGraphMode(0);
    m_pGraph->setGeometry(RecordRect(0));
    m_pGraph->show();
}

std::string CQuorinDlg::MapPagePath() {
    return MapPageFilePath(ViewerFolders::OfThisProcess());
}

void CQuorinDlg::CreateMap() {
    m_map = new GPSMap(this);
    m_map->Create(QStringLiteral("map"), RecordRect(14), this, kIdMapBrowser);
    m_controls[kIdMapBrowser] = m_map;
    m_map->Navigate(MapPagePath());
}

void CQuorinDlg::OnTimer(int id) {
    if (id == kPlaybackTimerId) {
        PlaybackTick();
        return;
    }
    if (m_fullScreen || !m_firstRun) {
        return;
    }
    m_pPlayer->vms_showosdalarm(0);
    m_pPlayer->vms_showosdmotion(0);
    m_pPlayer->vms_showosdsensor(0);
    m_pPlayer->vms_showosdrecord(0);
    m_pPlayer->vms_showcoverimage(0);
    m_pPlayer->vms_showvideolossimage(0);
    m_pPlayer->vms_showosdresolution(0);
    m_pPlayer->vms_showosdchannelname(1);
    if (m_map != nullptr) {
        m_map->Navigate(MapPagePath());
    }
    m_firstRun = 0;
}

void CQuorinDlg::OnPaint() {
    QPainter painter(this);
    if (isMinimized()) {
        const QRect r = rect();
        const QSize icon(32, 32);
        painter.drawPixmap(QRect(r.center() - QPoint(icon.width() / 2, icon.height() / 2), icon),
                           m_icon.pixmap(icon));
        return;
    }
    PaintSkin(painter);
    painter.end();
    if (m_pPlayer->Window() != nullptr) {
        m_pPlayer->vms_paint();
    }
}

QIcon CQuorinDlg::OnQueryDragIcon() const {
    return m_icon;
}

void CQuorinDlg::paintEvent(QPaintEvent*) {
    OnPaint();
}

// The window's parts end with the window (OnDestroy from the destructor), never at a close: a close
// during a load only ends the modal run once the load has returned, and the load finds them whole.
void CQuorinDlg::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
}

void CQuorinDlg::OnDestroy() {
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    if (m_playbackTimer != nullptr) {
        m_playbackTimer->stop();
    }
    if (m_firstRunTimer != nullptr) {
        m_firstRunTimer->stop();
    }
    if (m_pGraph != nullptr) {
        m_controls.erase(kIdGraph);
        delete m_pGraph;
        m_pGraph = nullptr;
    }
    if (m_pProgressDlg != nullptr) {
        delete m_pProgressDlg;
        m_pProgressDlg = nullptr;
    }
    m_bmpBackground = QImage();
    m_bmpFullBottom = QImage();
    m_bmpFullTop = QImage();
    m_bmpFullPanel = QImage();
    m_playState = kStateStopped;
    StopCardWatch();
    g_frameSet.cursor.CloseFiles();
    m_dataCtrl.ClearIndex();
    m_pPlayer->Destroy();
}

// Outside full screen the window is moved by dragging its background. The move starts only once the
// pointer travels with the button held: asked for on the press, a click whose release is already in
// the queue leaves the window manager moving the window until the next click.
void CQuorinDlg::mousePressEvent(QMouseEvent* event) {
    if (!m_fullScreen) {
        DragDialogByClient(this, event);
    }
    QDialog::mousePressEvent(event);
}

void CQuorinDlg::mouseDoubleClickEvent(QMouseEvent*) {}

bool CQuorinDlg::PreTranslateMessage(QEvent* event) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Escape) {
        return false;
    }
    if (event->type() == QEvent::KeyPress && m_fullScreen) {
        SetFullScreen(0);
    }
    return true;
}

bool CQuorinDlg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        return PreTranslateMessage(event);
    }
    return QDialog::eventFilter(watched, event);
}

void CQuorinDlg::keyPressEvent(QKeyEvent* event) {
    if (!PreTranslateMessage(event)) {
        QDialog::keyPressEvent(event);
    }
}

void CQuorinDlg::Wait(int ms) {
    if (waitHook) {
        waitHook(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QWidget* CQuorinDlg::Control(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

QLabel* CQuorinDlg::Text(int id) const {
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? nullptr : it->second;
}

CxSkinButton* CQuorinDlg::Button(int id) const {
    const auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

CBitSlider* CQuorinDlg::Slider(int id) const {
    const auto it = m_sliders.find(id);
    return it == m_sliders.end() ? nullptr : it->second;
}

void CQuorinDlg::SetText(int id, const std::string& text) {
    SetStaticText(id, text);
}

void CQuorinDlg::SetStaticText(int id, const std::string& text) {
    if (QLabel* label = Text(id)) {
        label->setText(QString::fromStdString(text));
    }
}

void CQuorinDlg::BlankStatic(int id) {
    SetStaticText(id, std::string(24, ' '));
}

void CQuorinDlg::ClearStatic(int id) {
    SetStaticText(id, std::string());
}

void CQuorinDlg::EnableButton(int id, bool on) {
    if (CxSkinButton* button = Button(id)) {
        button->setEnabled(on);
        button->update();
    }
}

void CQuorinDlg::SetGraphCursor(int t) {
    if (m_pGraph != nullptr) {
        m_pGraph->SetCursor(t);
    }
}

void CQuorinDlg::SetGraphTimeline() {
    // The graph clamps its drag to these bounds and marks them; left unset, a drag would run the
    // position past the recordings and the seek there would fail.
    if (m_pGraph != nullptr) {
        m_pGraph->SetTimeline(m_dataCtrl.m_timelineStart, m_dataCtrl.m_timelineEnd);
    }
}

void CQuorinDlg::RepaintGraph() {
    if (m_pGraph != nullptr && m_pGraph->isVisible()) {
        m_pGraph->update();
    }
}

bool CQuorinDlg::GraphShowsSpeed() const {
    return m_pGraph != nullptr && m_pGraph->GraphMode() == 1;
}

void CQuorinDlg::CallMapScript(const std::string& function, const std::vector<std::string>& args) {
    if (m_map != nullptr) {
        m_map->CallScript(function, args);
    }
    if (mapScriptHook) {
        mapScriptHook(function, args);
    }
}

void CQuorinDlg::SetPlayState(int state) {
    m_playState = state;
}

void CQuorinDlg::SetTimelineSecond(int second) {
    m_timelineSecond = second;
}

QFont FittingFont(const std::vector<TextRoom>& rooms, int maxPixelSize, int minPixelSize) {
    // Qt's metrics are not the original platform's: a size is picked by measuring, never assumed.
    QFont font;
    for (const char* family : {"Liberation Sans", "Liberation Sans Narrow"}) {
        font = QFont(QString::fromLatin1(family));
        font.setStyleHint(QFont::SansSerif);
        for (int px = maxPixelSize; px >= minPixelSize; --px) {
            font.setPixelSize(px);
            const QFontMetrics metrics(font);
            const bool fits = std::all_of(rooms.begin(), rooms.end(), [&](const TextRoom& room) {
                return std::all_of(room.texts.begin(), room.texts.end(), [&](const QString& t) {
                    return metrics.horizontalAdvance(t) <= room.width;
                });
            });
            if (fits) {
                return font;
            }
        }
    }
    return font;
}

QStringList CQuorinDlg::WidestTexts(int id) {
    auto q = [](const std::string& t) { return QString::fromStdString(t); };
    QStringList texts;
    switch (id) {
    case kIdGx:
    case kIdGy:
    case kIdGz:
        texts << q(FormatGValue(-99999)) << q(FormatGValue(99999)) << QString(24, QLatin1Char(' '))
              << QStringLiteral("-");
        break;
    case kIdDate:
    case kIdTime:
        for (char d = '0'; d <= '9'; ++d) {
            const std::string two(2, d);
            texts << (id == kIdDate ? q(two + two + "-" + two + "-" + two)
                                    : q("   " + two + ":" + two + ":" + two));
        }
        break;
    case kIdLatitude:
        for (int sign : {1, -1}) {
            texts << q(FormatDegrees(sign * 88888888, true)) << q(FormatDegrees(sign * 80000000, true));
        }
        break;
    case kIdLongitude:
        for (int sign : {1, -1}) {
            texts << q(FormatDegrees(sign * 178888888, false)) << q(FormatDegrees(sign * 100000000, false));
        }
        break;
    default:
        break;
    }
    return texts;
}

QStringList CQuorinDlg::WidestListTexts(int column) {
    auto caption = [](const char* key) { return QString::fromStdString(LoadCaption(key)); };
    switch (column) {
    case 0:
        return {caption("IDS_CAPTION_LIST_NUMBER"), QStringLiteral("8888")};
    case 1:
        return {caption("IDS_CAPTION_LIST_DATE"), QStringLiteral("8888-88-88")};
    case 2:
        return {caption("IDS_CAPTION_LIST_TIME"), QStringLiteral("88:88:88")};
    case 3:
        return {caption("IDS_CAPTION_LIST_TYPE"),
                caption("IDS_CAPTION_MODE_DRIVING_NORMAL_QUARNETIX"),
                caption("IDS_CAPTION_MODE_DRIVING_MOTION_QUARNETIX"),
                caption("IDS_CAPTION_MODE_DRIVING_SHOCK_QUARNETIX"),
                caption("IDS_CAPTION_MODE_PARKING_NORMAL_QUARNETIX"),
                caption("IDS_CAPTION_MODE_PARKING_MOTION_QUARNETIX"),
                caption("IDS_CAPTION_MODE_PARKING_SHOCK_QUARNETIX")};
    default:
        return {};
    }
}

int ListTextRoom(const QTreeWidget& list, int column) {
    // The item views draw a cell's text inside a margin at each side.
    const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    return list.columnWidth(column) - 2 * margin;
}

void ClearDialogItem(QWidget* window, int id) {
    if (window == nullptr) {
        return;
    }
    if (auto* label = window->findChild<QLabel*>(QString::number(id))) {
        label->clear();
    }
}

std::string WStringToCString(const std::wstring& text) {
    return QString::fromStdWString(text).toStdString();
}

// The height is a cell height (ascent plus descent), as the skin's layout counts it: Arial's letters
// take about 13/16 of it.
void CreateFontWithHeight(QFont& font, const QFont& templateFont, int height) {
    font = templateFont;
    font.setPixelSize(std::max(1, height * 13 / 16));
    font.setStyleStrategy(QFont::PreferAntialias);
}
