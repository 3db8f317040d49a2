#include "CQuorinDlg.h"

#include "Captions.h"
#include "DlgProgress.h"
#include "FrameSet.h"
#include "KelVadPlayer.h"
#include "ViewerDialogs.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include <thread>

namespace {

struct Place {
    int id;
    int x, y, w, h;
};

// The window's parts in client coordinates of the 1050 x 730 window.
constexpr Place kTextPlaces[] = {
    {CQuorinDlg::kIdTime, 560, 8, 150, 20},      {CQuorinDlg::kIdDate, 440, 8, 120, 20},
    {CQuorinDlg::kIdLatitude, 5, 440, 150, 20},  {CQuorinDlg::kIdLongitude, 155, 440, 150, 20},
    {CQuorinDlg::kIdGx, 320, 640, 120, 20},      {CQuorinDlg::kIdGy, 450, 640, 120, 20},
    {CQuorinDlg::kIdGz, 580, 640, 120, 20},
};

struct ButtonPlace {
    int id;
    const char* caption;
    const char* tooltipKey;
    int x;
};
constexpr ButtonPlace kTransport[] = {
    {CQuorinDlg::kIdPrevMinute, "|<<", "IDS_CAPTION_TOOLTIP_REWARD", 320},
    {CQuorinDlg::kIdStepBack, "<<", "IDS_CAPTION_TOOLTIP_BACK_PLAY", 376},
    {CQuorinDlg::kIdPlay, ">", "IDS_CAPTION_TOOLTIP_PLAY", 432},
    {CQuorinDlg::kIdStepForward, ">>", "IDS_CAPTION_TOOLTIP_NEXT_PLAY", 488},
    {CQuorinDlg::kIdNextMinute, ">>|", "IDS_CAPTION_TOOLTIP_NEXT_FORWARD", 544},
    {CQuorinDlg::kIdStop, "[]", "IDS_CAPTION_TOOLTIP_STOP", 600},
    {CQuorinDlg::kIdOpenCard, "Card", "IDS_CAPTION_TOOLTIP_DISK", 5},
    {CQuorinDlg::kIdOpenFile, "File", "IDS_CAPTION_TOOLTIP_OPEN_FILE", 61},
};

} // namespace

CQuorinDlg::CQuorinDlg(QWidget* parent) : QDialog(parent), m_pPlayer(std::make_unique<KelVadPlayer>()) {
    setWindowTitle("Talvorix");
    BuildWindow();
}

CQuorinDlg::~CQuorinDlg() {
    OnDestroy();
}

void CQuorinDlg::BuildWindow() {
    resize(1050, 730);
    setStyleSheet("CQuorinDlg { background: #414040; } QLabel { color: white; }");
    m_videoArea = new QWidget(this);
    m_videoArea->setObjectName("videoPlaceholder");
    m_videoArea->setGeometry(317, 53, 728, 416);
    m_videoArea->hide();

    m_recordList = new QTreeWidget(this);
    m_recordList->setGeometry(5, 53, 300, 385);
    m_recordList->setRootIsDecorated(false);
    m_recordList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_recordList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_recordList->setHeaderLabels({QString::fromStdString(LoadCaption("IDS_CAPTION_LIST_NUMBER")),
                                   QString::fromStdString(LoadCaption("IDS_CAPTION_LIST_DATE")),
                                   QString::fromStdString(LoadCaption("IDS_CAPTION_LIST_TIME")),
                                   QString::fromStdString(LoadCaption("IDS_CAPTION_LIST_TYPE"))});
    const int widths[4] = {50, 70, 70, 93};
    for (int c = 0; c < 4; ++c) {
        m_recordList->setColumnWidth(c, widths[c]);
    }
    connect(m_recordList, &QTreeWidget::itemDoubleClicked, this, [this] { OnNMDblclkRecordList(); });

    for (const Place& p : kTextPlaces) {
        auto* label = new QLabel(this);
        label->setGeometry(p.x, p.y, p.w, p.h);
        m_texts[p.id] = label;
    }
    for (const ButtonPlace& b : kTransport) {
        auto* button = new QPushButton(b.caption, this);
        button->setGeometry(b.x, 673, 52, 37);
        button->setToolTip(QString::fromStdString(LoadCaption(b.tooltipKey)));
        m_buttons[b.id] = button;
    }
    connect(Button(kIdPrevMinute), &QPushButton::clicked, this, [this] { OnBnClickedPrevMinute(); });
    connect(Button(kIdStepBack), &QPushButton::clicked, this, [this] { OnBnClickedStepBack(); });
    connect(Button(kIdPlay), &QPushButton::clicked, this, [this] { OnBnClickedPlay(); });
    connect(Button(kIdStepForward), &QPushButton::clicked, this, [this] { OnBnClickedStepForward(); });
    connect(Button(kIdNextMinute), &QPushButton::clicked, this, [this] { OnBnClickedNextMinute(); });
    connect(Button(kIdStop), &QPushButton::clicked, this, [this] { OnBnClickedStop(); });
    connect(Button(kIdOpenFile), &QPushButton::clicked, this, [this] { OnBnClickedOpenFile(); });
    connect(Button(kIdOpenCard), &QPushButton::clicked, this, [this] { OnBnClickedOpenCard(); });

    auto* speed = new QSlider(Qt::Horizontal, this);
    speed->setGeometry(679, 682, 137, 20);
    speed->setRange(0, 5);
    speed->setTickInterval(1);
    speed->setTickPosition(QSlider::TicksBelow);
    speed->setValue(2);
    speed->setToolTip(QString::fromStdString(LoadCaption("IDS_CAPTION_TOOLTIP_SPEED")));
    m_sliders[kIdSpeed] = speed;
    auto* volume = new QSlider(Qt::Horizontal, this);
    volume->setGeometry(877, 682, 137, 20);
    volume->setRange(0, 10);
    volume->setValue(5);
    m_sliders[kIdVolume] = volume;
    // A slider acts at the end of a drag or a click (TB_ENDTRACK).
    for (int id : {kIdSpeed, kIdVolume}) {
        QSlider* s = m_sliders[id];
        connect(s, &QSlider::sliderReleased, this, [this, id] { OnHScroll(id, kTrackbarEndTrack); });
        connect(s, &QSlider::actionTriggered, this, [this, id](int action) {
            if (action != QAbstractSlider::SliderMove) {
                QTimer::singleShot(0, this, [this, id] { OnHScroll(id, kTrackbarEndTrack); });
            }
        });
    }
}

bool CQuorinDlg::OnInitDialog() {
    m_pProgressDlg = new DlgProgress(this);
    m_pProgressDlg->setWindowTitle(DlgProgress::kLoadingTitle);
    m_pProgressDlg->hide();
    SetUpControl();
    SetText(kIdGx, "-");
    SetText(kIdGy, "-");
    SetText(kIdGz, "-");
    m_playbackTimer = new QTimer(this);
    m_playbackTimer->setTimerType(Qt::PreciseTimer);
    connect(m_playbackTimer, &QTimer::timeout, this, [this] { OnTimer(kPlaybackTimerId); });
    m_playbackTimer->start(kPlaybackTimerMs);
    m_firstRunTimer = new QTimer(this);
    connect(m_firstRunTimer, &QTimer::timeout, this, [this] { OnTimer(kFirstRunTimerId); });
    m_firstRun = 1;
    m_pPlayer->vms_setaudioformat(1, 16);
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
    m_firstRun = 0;
}

void CQuorinDlg::OnPaint() {
    if (!isMinimized() && m_pPlayer->Window() != nullptr) {
        m_pPlayer->vms_paint();
    }
}

void CQuorinDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    OnPaint();
}

void CQuorinDlg::closeEvent(QCloseEvent* event) {
    OnDestroy();
    QDialog::closeEvent(event);
}

void CQuorinDlg::OnDestroy() {
    if (m_playbackTimer != nullptr) {
        m_playbackTimer->stop();
    }
    if (m_firstRunTimer != nullptr) {
        m_firstRunTimer->stop();
    }
    m_playState = kStateStopped;
    StopCardWatch();
    g_frameSet.cursor.CloseFiles();
    m_pPlayer->Destroy();
}

void CQuorinDlg::Wait(int ms) {
    if (waitHook) {
        waitHook(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QLabel* CQuorinDlg::Text(int id) const {
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? nullptr : it->second;
}

QPushButton* CQuorinDlg::Button(int id) const {
    const auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

QSlider* CQuorinDlg::Slider(int id) const {
    const auto it = m_sliders.find(id);
    return it == m_sliders.end() ? nullptr : it->second;
}

void CQuorinDlg::SetText(int id, const std::string& text) {
    if (QLabel* label = Text(id)) {
        label->setText(QString::fromStdString(text));
    }
}

void CQuorinDlg::EnableButton(int id, bool on) {
    if (QPushButton* button = Button(id)) {
        button->setEnabled(on);
        button->update();
    }
}

void CQuorinDlg::SetGraphCursor(int t) {
    m_graphCursor = t;
    if (graphCursorHook) {
        graphCursorHook(t);
    }
}

void CQuorinDlg::RepaintGraph() {
    if (m_graphShown && graphRepaintHook) {
        graphRepaintHook();
    }
}

void CQuorinDlg::CallMapScript(const std::string& function, const std::vector<std::string>& args) {
    if (mapScriptHook) {
        mapScriptHook(function, args);
    }
}

void CQuorinDlg::UpdatePlayButtons() {
    QPushButton* play = Button(kIdPlay);
    if (play == nullptr) {
        return;
    }
    const bool showsPause = m_playing != 0 && m_playState != kStatePaused;
    play->setText(showsPause ? "||" : ">");
    play->setToolTip(QString::fromStdString(
        LoadCaption(showsPause ? "IDS_CAPTION_TOOLTIP_PAUSE" : "IDS_CAPTION_TOOLTIP_PLAY")));
    play->update();
}
