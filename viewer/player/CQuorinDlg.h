#pragma once

#include "MainWindowLayout.h"
#include "PlaybackText.h"
#include "safe_array.h"
#include "platform/paths/PathParts.h"
#include "platform/paths/SystemRoots.h"
#include "viewer/controls/CColoredListCtrl.h"
#include "viewer/player/widgets/IGraphOwner.h"
#include "viewer/recording/DataCtrl.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CBitSlider;
class CDlgGraph;
class CDlgPrint;
class CardWatch;
class CxSkinButton;
class DlgProgress;
class GPSMap;
struct GpsFix;
struct CardServices;
struct DiskManagerHandOver;
class KelVadPlayer;
class QLabel;
class QPainter;
class QTimer;

// The playback state of the main window (CQuorinDlg::m_playState).
enum PlaybackState : int {
    kStateIdle = 0,
    kStateLoading = 1,
    kStateSeek = 2,
    kStatePaused = 3,
    kStateStep = 4,
    kStateGraphDrag = 5,
    kStateBusy = 6,
    kStatePlaying = 7,
    kStateStopped = 8,
};

// The viewer's main window "Talvorix": a borderless 1050 x 730 window painted from skin pictures that
// hosts the video control, the recording list, the map page, the graph, the transport buttons, the
// speed and volume sliders and the texts of the playing second, switches between the normal and the
// full-screen layout, and runs the playback engine (CQuorinDlg_Playback.cpp) that reads frame sets
// from the index on a 1 ms timer and hands them to the control. Everything runs on the UI thread: the
// timers, the commands and the loads.
class CQuorinDlg : public QDialog, public IGraphOwner {
    Q_OBJECT
public:
    // Control ids of the window's parts (MainWindowLayout.h).
    using enum mainwin::ControlId;
    static constexpr int kPlaybackTimerId = 234;
    static constexpr int kPlaybackTimerMs = 1;
    static constexpr int kFirstRunTimerId = 100;
    static constexpr int kFirstRunTimerMs = 100;
    static constexpr int kMaxFrameSetsPerTick = 8;
    // A video packet the control refuses is offered again every 2 ms, at most this many times.
    static constexpr int kMaxPacketOffers = 250;
    static constexpr int kTrackbarEndTrack = 8; // TB_ENDTRACK

    explicit CQuorinDlg(QWidget* parent = nullptr);
    ~CQuorinDlg() override;

    // Sets up the window, the control and the timers; false when the window cannot run.
    bool OnInitDialog();

    // --- playback engine (CQuorinDlg_Playback.cpp)
    void PlaybackTick();
    void PresentFrameSet();
    // Reads and presents frame sets up to and including the next one with a picture (paused only).
    void PresentThroughNextPicture();
    void FeedStream(bool audio, uint8_t* packet, int size, int channel, uint8_t nalByte);
    void OpenHourAndSelectRow(int yy, int mm0, int dd, int hh, int mi);
    void UpdateTimelineSecond();
    void SetTimeFromTimelineSecond() override;
    void SeekToCursor() override;
    void ResetSpeed();
    void ApplyStoppedFlag();
    static void ParseListTime(PlayFields& out, const std::string& date, const std::string& time);

    // --- commands (CQuorinDlg_Commands.cpp)
    void OnBnClickedPlay();
    void OnBnClickedStop();
    void OnBnClickedStepBack();
    void OnBnClickedStepForward();
    void OnBnClickedPrevMinute();
    void OnBnClickedNextMinute();
    void OnNMDblclkRecordList();
    void OnHScroll(int sliderId, int code);
    void OnVideoDoubleClick();
    void UpdatePlayButtons();

    // --- opening (CQuorinDlg_Open.cpp): the card and file commands, the load progress and the
    // removal of the open card
    // Card button: resets the player, runs the disk manager and loads and plays what it hands over.
    void OnBnClickedOpenCard();
    // Open-file button: resets the player, asks for one recording file and loads and plays it.
    void OnBnClickedOpenFile();
    // Opens without asking: a folder is a card whose every listed recording is loaded, anything else
    // a recording file. For the program's command line. True when playback started.
    bool OpenPath(const std::string& path);
    // WM_LOAD_PROGRESS from the loaders: sets the progress dialog's bar to done x 100 / total - 1,
    // kept within 0 and 99; a total of 0 is ignored.
    void OnLoadProgress(int total, int done);
    // A volume went away (kDeviceRemoveComplete with its mount point; sent by the card watch on the
    // UI thread): when it is the open card's, the player resets and says so once.
    void OnDeviceChange(unsigned event, const std::string& mountPoint);
    static constexpr unsigned kDeviceRemoveComplete = 0x8004; // DBT_DEVICEREMOVECOMPLETE

    // The bar value of a load's progress, 0 to 99 (the arithmetic of OnLoadProgress).
    static int LoadPercent(int total, int done);
    // The minutes a card load takes from the rows' keys: ascending and distinct.
    static std::vector<int> CardLoadKeys(const std::vector<int>& rowKeys);
    // The card root of a chosen recording file, with its trailing '/': the folder that holds the
    // card's recording folder when the file lies in its year/month/day/hour layout, otherwise the
    // file's own folder.
    static std::string CardRootOfFile(const std::string& path);
    // The list caption of a recording name: the first of DN, DM, DS, PN, PM, PS in the name.
    static std::string TypeCaptionOfName(const std::string& name);

    // The drives and disk backends the disk manager is given; the machine's own unless set.
    void UseCardServices(const CardServices& services);
    // Tests replace the modal runs: the disk manager (false for a cancel, otherwise fills the
    // hand-over) and the open-file dialog (gets the folder it would start in, answers the chosen file
    // or empty for a cancel). The real dialogs run while they are empty.
    std::function<bool(DiskManagerHandOver&)> diskManagerHook;
    std::function<std::string(const std::string& startFolder)> chooseFileHook;
    // The mount point watched for the open card's removal; empty while none is watched.
    std::string WatchedCardMount() const;

    // --- tools (CQuorinDlg_Tools.cpp): still image, printing, setup and the updater
    // Button 1007: writes the playing picture to the capture folder and says where it went, or why
    // nothing was written. Nothing while the list has no rows.
    void OnBnClickedCapture();
    // Writes the playing picture to the capture folder as a BMP named after the playback position;
    // true only when the file is on disk.
    bool CaptureToFile();
    // The same into the given folder (made with its parents when missing).
    bool CaptureToFolder(const std::string& captureFolder);
    // Button 1006: the print dialog with the control's picture, run modally.
    void OnBnClickedPrint();
    // Button 1005: ShowSetupDialog.
    void OnBnClickedSetup();
    // The setup dialog for the open card (none when m_cardPath is empty), run modally.
    void ShowSetupDialog();
    // Button 1002: starts the updater beside the program, detached, with the version and the recorder
    // cards found; a missing updater does nothing.
    void OnBnClickedUpgrade();

    // The capture folder: SAVEPATH of section CAPTURE in the viewer's settings file, else (also for
    // an empty or relative entry) the default capture folder.
    std::string CaptureFolder() const;
    // The viewer's settings file, chosen by ViewerConfigFile for the tools' program folder: every
    // reader and writer of the viewer's own settings in the window uses it.
    std::string ConfigFilePath() const;
    // "20yy-mm-dd-hhmmss.bmp" of a playback position.
    static std::string CaptureFileName(const PlayFields& at);
    // wanted (folder + "/" + a capture name) when nothing is there, otherwise the first free of its
    // stem with "-2", "-3", ... before ".bmp"; empty when every number up to kMaxCaptureNumber is taken.
    static std::string FreeCaptureName(const std::string& folder, const std::string& wanted);
    static constexpr int kMaxCaptureNumber = 9999;
    // The updater's one parameter: "v=1050\n", then, with at least one card, "dr=" and each card's
    // mount point followed by "\n". Cards whose mount point holds a line break are left out.
    static std::string UpdaterParameters(const std::vector<std::string>& cardRoots);
    static constexpr const char* kUpdaterName = "Talvorix_update";

    // What the tool commands read from the machine; tests point them elsewhere.
    std::string toolsProgramFolder; // settings file and updater; empty: the program's own folder
    SystemRoots toolsSystemRoots;   // the mount table and device tables the updater's cards come from
    // Called with the print dialog before it runs (a test chooses the printer and presses OK).
    std::function<void(CDlgPrint&)> printDialogHook;

private:
    // What the last CaptureToFile did, for the message that follows it.
    struct CaptureOutcome {
        // kFolderTakesNoFile: the folder is there, but no file can be made in it (another user's
        // folder, a read-only mount).
        enum Kind { kNothing, kWritten, kNoFolder, kNoFreeName, kFolderTakesNoFile, kNotWritten } kind = kNothing;
        std::string folder;
        std::string file; // the path tried; for kNoFreeName the unnumbered name alone
        int error = 0;    // for kFolderTakesNoFile, the system's reason
        FolderProblem folderProblem; // for kNoFolder, the folder on the way that could not be made
    };
    CaptureOutcome m_lastCapture;
    // The message after a capture: the file written, or why nothing was.
    void ReportCapture(bool written);
    // What a failed capture could not do, and why where that is known.
    std::string CaptureFailureText() const;
    std::string ToolsProgramFolder() const; // with its trailing '/'

public:
    // --- state of the engine (UI thread only)
    int m_playState = kStateIdle;
    int m_playing = 0;
    int m_stopped = 0;
    PlayFields m_curFields;
    int m_timelineSecond = -1;
    int m_speedNum = 1;
    int m_speedDen = 1;
    int m_clockSynced = 0;
    std::chrono::steady_clock::time_point m_wallStart; // monotonic clock at the last synchronisation
    double m_streamStartMs = 0; // stream time at the last synchronisation
    int m_controlFull = 0;
    int m_volume = 5;
    int m_rowCount = 0;
    std::vector<int> m_minuteKeys; // one MinuteKey per list row
    int m_currentRow = 0;
    int m_fullScreen = 0;
    int m_mapVisible = 1;
    int m_firstRun = 1;
    std::string m_cardPath; // root of the open card with its trailing '/', or empty

    DataCtrl m_dataCtrl;
    std::unique_ptr<KelVadPlayer> m_pPlayer;
    CColoredListCtrl* m_recordList = nullptr;
    // The modeless load progress dialog, owned by the window; hidden outside a load.
    DlgProgress* m_pProgressDlg = nullptr;

    // Calls a script function of the map page; mapScriptHook, when set, sees every call as well.
    std::function<void(const std::string&, const std::vector<std::string>&)> mapScriptHook;
    void CallMapScript(const std::string& function, const std::vector<std::string>& args);
    // Waits of the commands and the retry of refused packets; the UI thread blocks for them.
    std::function<void(int ms)> waitHook;

    QLabel* Text(int id) const;
    CxSkinButton* Button(int id) const;
    CBitSlider* Slider(int id) const;
    // Any control of the window by its id (buttons, sliders, texts, list, map, graph, video area).
    QWidget* Control(int id) const;

    // --- window, skin and layouts (CQuorinDlg.cpp, CQuorinDlg_Skin.cpp)
    CDlgGraph* m_pGraph = nullptr; // the graph under the video, a child made by OnInitDialog
    GPSMap* m_map = nullptr; // the map page, a child made by OnInitDialog
    int m_ratio169 = 0; // letterbox the full-screen video to 16:9
    QRect m_restoreRect; // the window's screen rectangle before full screen
    QFont m_buttonFont; // Arial, a cell of 14 pixels: the graph-mode button
    QIcon m_icon;
    QImage m_bmpBackground; // 565: the normal layout
    QImage m_bmpFullBottom; // 626: the full-screen bottom bar
    QImage m_bmpFullTop; // 566: the full-screen top left corner
    QImage m_bmpFullPanel; // 609: the full-screen panel behind the transport buttons

    void InitSkin();
    void ApplyLayout(bool fullScreen);
    void SetFullScreen(int mode);
    void PaintSkin(QPainter& painter);
    // The text colour of a static (white, red, yellow, green), or an invalid colour for the default.
    static QColor OnCtlColor(int id);
    // The window's icon, also while it is minimised.
    QIcon OnQueryDragIcon() const;
    // The monitor the window is on.
    QRect ScreenRect() const;
    // Every command the user can give outside playback (CQuorinDlg_View.cpp).
    void OnBnClickedMinimize();
    void OnBnClickedExit();
    void OnBnClickedFullScreen1();
    void OnBnClickedFullScreen2();
    void OnBnClickedRestore();
    void OnBnClickedScreenRatio();
    void OnBnClickedMap();
    void OnBnClickedGraphMode();
    void OnBnClickedZoomIn();
    void OnBnClickedZoomOut();
    void OnTimer(int id);
    // Ends the window's parts in order; a second call does nothing.
    void OnDestroy();
    // What UpdatePlayButtons does for a playback state: enable (1), disable (0) or leave (-1) the
    // minute buttons and the step buttons, the play button's pictures and the three tool-tip keys.
    struct PlayButtonsView {
        int minuteButtons;
        int stepButtons;
        int normalBitmap;
        int pushedBitmap;
        const char* playTip;
        const char* backTip;
        const char* nextTip;
    };
    static PlayButtonsView PlayButtonsFor(int state, int playing);
    // The map page where the viewer keeps its files (ViewerFiles.h).
    static std::string MapPagePath();
    // The widest texts a text field (by id) or a column of the recording list can show; their fonts
    // are chosen so that all of them fit.
    static QStringList WidestTexts(int id);
    static QStringList WidestListTexts(int column);
    static constexpr int kTextMaxPixelSize = 12; // a 15-pixel field
    static constexpr int kListMaxPixelSize = 12;
    static constexpr int kMinPixelSize = 8;

    // IGraphOwner: the graph's drag moves the playback position.
    void SetPlayState(int state) override;
    void SetTimelineSecond(int second) override;

    // Small helpers of the window's texts.
    void SetStaticText(int id, const std::string& text);
    void BlankStatic(int id);
    void ClearStatic(int id);

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void SetUpControl();
    void CreateGraph();
    void CreateMap();
    void OnPaint();
    // Enter and Escape never reach the dialog's own handling; in full screen they restore the window.
    bool PreTranslateMessage(QEvent* event);
    void PlaceVideo(const QRect& clientRect);
    void Wait(int ms);
    void SetGraphCursor(int t);
    // The graph's timeline range becomes the index's.
    void SetGraphTimeline();
    void RepaintGraph();
    bool GraphShowsSpeed() const;
    // Loads the hour's log.txt the first time playback enters that hour.
    void LoadHourLogOnce(int yy, int mm0, int dd, int hh);
    void SetDateTimeTexts();
    // The position texts, the map's marker, the date and time and the graph of the playing second: what
    // a new second shows outside full screen, and what leaving full screen must bring up to date.
    void ShowSecondOutsideFullScreen(const GpsFix* fix);
    // The map's marker at a fix; at the default point without one.
    void ShowMapPosition(const GpsFix* fix);
    // The latitude and longitude texts of a fix; empty without one.
    void ShowPositionTexts(const GpsFix* fix);
    // The recorded fix of the playback position's second, or none.
    const GpsFix* FixAtPosition() const;
    void SetText(int id, const std::string& text);
    void EnableButton(int id, bool on);
    void SendBlankFrames();
    void ResetPlayer(bool cardCommand);
    void StartPlaybackAfterLoad();
    bool RunDiskManager(DiskManagerHandOver& handOver);
    std::string CardRootOfHandOver(const DiskManagerHandOver& handOver) const;
    void LoadHandOver(const DiskManagerHandOver& handOver);
    void LoadChosenFile(const std::string& path);
    void EmptyPlayerAfterCancel();
    void FinishOpenCommand(bool fileCommand);
    void StartCardWatch();
    void StopCardWatch();
    void AddListRow(const std::string& date, const std::string& time, const std::string& caption);
    std::string ListText(int row, int column) const;

    std::map<int, QLabel*> m_texts;
    std::map<int, CxSkinButton*> m_buttons;
    std::map<int, CBitSlider*> m_sliders;
    std::map<int, QWidget*> m_controls; // every control by id
    QWidget* m_videoArea = nullptr; // placeholder 1000, never shown
    QTimer* m_playbackTimer = nullptr;
    QTimer* m_firstRunTimer = nullptr;
    bool m_destroyed = false;
    // opening: the disk manager's services when set, and the watch on the open card's mount (a child
    // object; it ends its watcher thread before it goes)
    std::shared_ptr<CardServices> m_cardServices;
    CardWatch* m_cardWatch = nullptr;
};

// A width in pixels and the texts that must fit it whole.
struct TextRoom {
    int width;
    QStringList texts;
};
// The largest Liberation Sans (else Liberation Sans Narrow) from maxPixelSize down to minPixelSize in
// which every text fits its room; the narrow face at minPixelSize when none does.
QFont FittingFont(const std::vector<TextRoom>& rooms, int maxPixelSize, int minPixelSize);
// The room a cell of the list's column has for its text.
int ListTextRoom(const class QTreeWidget& list, int column);

// Small helpers of the main window: a dialog's text by id, text conversion, fonts, and the parts of a
// card's recording path.
void ClearDialogItem(QWidget* window, int id);
std::string WStringToCString(const std::wstring& text);
void CreateFontWithHeight(QFont& font, const QFont& templateFont, int height);
// Draws text measured first, then placed left of, centred on or right of the anchor's x and at the top
// of, centred in or at the bottom of a box of boxHeight starting at the anchor's y (Qt alignment flags).
QRect DrawTextAt(QPainter& painter, const QString& text, QPoint anchor, int boxHeight, const QColor& colour,
                 int alignment);
// Draws the text at its place in the colour on a transparent background; the painter's pen and
// background mode are as before afterwards.
void DrawTextAtClipped(QPainter& painter, const QString& text, const QRect& place, const QColor& colour);
// Labels centred at count evenly spaced points of the band (the band narrowed by 9 pixels each end).
void DrawSliderTicks(int count, const QRect& band, QPainter& painter, const ostd::safe_array<QString>& labels,
                     const QColor& colour);

// Releases the player's hold on the card at cardRoot before the disk manager looks at the drives: the
// player's files on it are closed by then, and what was written to its volume is flushed (syncfs).
// The volume stays mounted, since the disk manager lists cards by their mount points and the card must
// stay usable. Answers the volume's device number, or -1 when the root cannot be opened or flushed.
int DismountCardVolume(const std::string& cardRoot);
