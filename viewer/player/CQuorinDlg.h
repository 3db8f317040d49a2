#pragma once

#include "DataCtrl.h"
#include "PlaybackText.h"

#include <QDialog>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CardWatch;
class DlgProgress;
struct CardServices;
struct DiskManagerHandOver;
class KelVadPlayer;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class QTreeWidget;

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

// The viewer's main window: hosts the video control, the recording list, the transport buttons, the
// speed and volume sliders and the texts of the playing second, and runs the playback engine
// (CQuorinDlg_Playback.cpp) that reads frame sets from the index on a 1 ms timer and hands them to
// the control. Everything runs on the UI thread: the timers, the commands and the loads.
class CQuorinDlg : public QDialog {
    Q_OBJECT
public:
    // Control ids of the window's parts.
    enum ControlId {
        kIdVideo = 1000,
        kIdPrevMinute = 1012,
        kIdStepBack = 1013,
        kIdPlay = 1014,
        kIdStepForward = 1015,
        kIdNextMinute = 1016,
        kIdOpenCard = 1017,
        kIdTime = 1018,
        kIdDate = 1020,
        kIdSpeed = 1021,
        kIdLatitude = 1022,
        kIdVolume = 1023,
        kIdRecordList = 1024,
        kIdLongitude = 1026,
        kIdGx = 1121,
        kIdGy = 1122,
        kIdGz = 1123,
        kIdStop = 1124,
        kIdOpenFile = 1166,
    };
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
    void FeedStream(bool audio, uint8_t* packet, int size, int channel, uint8_t nalByte);
    void OpenHourAndSelectRow(int yy, int mm0, int dd, int hh, int mi);
    void UpdateTimelineSecond();
    void SetTimeFromTimelineSecond();
    void SeekToCursor();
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
    // Refreshes the map page's browser (the map view sets it).
    std::function<void()> mapRefreshHook;
    // The mount point watched for the open card's removal; empty while none is watched.
    std::string WatchedCardMount() const;

    // --- tools (CQuorinDlg_Tools.cpp): still image, printing, setup and the updater
    void OnBnClickedCapture();
    // Writes the playing picture to the capture folder; false when nothing was written.
    bool CaptureToFile();
    void OnBnClickedPrint();
    void OnBnClickedSetup();
    void ShowSetupDialog();
    void OnBnClickedUpgrade();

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
    QTreeWidget* m_recordList = nullptr;
    // The modeless load progress dialog, owned by the window; hidden outside a load.
    DlgProgress* m_pProgressDlg = nullptr;

    // The graph under the video: whether it is shown and plots speed instead of G values, its cursor,
    // and who draws it (the graph window sets graphCursorHook and graphRepaintHook).
    int m_graphShown = 0;
    int m_graphShowsSpeed = 0;
    int m_graphCursor = -1;
    std::function<void(int)> graphCursorHook;
    std::function<void()> graphRepaintHook;
    // Calls a script function of the map page (the map view sets mapScriptHook).
    std::function<void(const std::string&, const std::vector<std::string>&)> mapScriptHook;
    void CallMapScript(const std::string& function, const std::vector<std::string>& args);
    // Waits of the commands and the retry of refused packets; the UI thread blocks for them.
    std::function<void(int ms)> waitHook;

    QLabel* Text(int id) const;
    QPushButton* Button(int id) const;
    QSlider* Slider(int id) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildWindow();
    void SetUpControl();
    void OnTimer(int id);
    void OnPaint();
    void OnDestroy();
    void Wait(int ms);
    void SetGraphCursor(int t);
    void RepaintGraph();
    void SetDateTimeTexts();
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
    std::map<int, QPushButton*> m_buttons;
    std::map<int, QSlider*> m_sliders;
    QWidget* m_videoArea = nullptr;
    QTimer* m_playbackTimer = nullptr;
    QTimer* m_firstRunTimer = nullptr;
    // opening: the disk manager's services when set, and the watch on the open card's mount (a child
    // object; it ends its watcher thread before it goes)
    std::shared_ptr<CardServices> m_cardServices;
    CardWatch* m_cardWatch = nullptr;
};

// Releases the player's hold on the card at cardRoot before the disk manager looks at the drives: the
// player's files on it are closed by then, and what was written to its volume is flushed (syncfs).
// The volume stays mounted, since the disk manager lists cards by their mount points and the card must
// stay usable. Answers the volume's device number, or -1 when the root cannot be opened or flushed.
int DismountCardVolume(const std::string& cardRoot);
