#pragma once

#include "DataCtrl.h"
#include "PlaybackText.h"
#include "SystemRoots.h"

#include <QDialog>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDlgPrint;
class DlgProgress;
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

    // --- opening (CQuorinDlg_Open.cpp)
    // Opens a card (a folder holding the recorder's "vorlanth" folder) or one recording file and
    // starts playing it. False when nothing could be loaded (the window says why).
    bool OpenPath(const std::string& path);
    void OnBnClickedOpenFile();
    // Until the card manager stands: the folder browser picks the card's folder.
    void OnBnClickedOpenCard();
    void OnLoadProgress(int total, int done);

    // --- tools (CQuorinDlg_Tools.cpp): still image, printing, setup and the updater
    // Button 1007: writes the playing picture to the capture folder and says where it went, or why
    // nothing was written. Nothing while the list has no rows.
    void OnBnClickedCapture();
    // Writes the playing picture to the capture folder as a BMP named after the playback position;
    // true only when the file is on disk.
    bool CaptureToFile();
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
    // "20yy-mm-dd-hhmmss.bmp" of a playback position.
    static std::string CaptureFileName(const PlayFields& at);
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
        enum Kind { kNothing, kWritten, kNoFolder, kNotWritten } kind = kNothing;
        std::string folder;
        std::string file;
    };
    CaptureOutcome m_lastCapture;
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
    int m_loadPercent = 0; // progress of the running load, 0 to 99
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
    void ResetPlayer();
    void StartPlaybackAfterLoad();
    void AddListRow(const std::string& date, const std::string& time, const std::string& caption);
    std::string ListText(int row, int column) const;

    std::map<int, QLabel*> m_texts;
    std::map<int, QPushButton*> m_buttons;
    std::map<int, QSlider*> m_sliders;
    QWidget* m_videoArea = nullptr;
    QTimer* m_playbackTimer = nullptr;
    QTimer* m_firstRunTimer = nullptr;
};
