// Opening a card or one recording file: the reset before a load, the disk manager and the open-file
// dialog, the load behind the progress dialog, the start of playback, and the player's reset when the
// open card's volume goes away.
#include "BlankH264Frame.h"
#include "CQuorinDlg.h"
#include "KelVadPlayer.h"
#include "platform/ini/CIniFile.h"
#include "platform/paths/MountTable.h"
#include "platform/paths/PathParts.h"
#include "platform/paths/TextConversion.h"
#include "platform/posix/UniqueFd.h"
#include "platform/qt/ViewerDialogs.h"
#include "platform/qt/WindowMessage.h"
#include "viewer/cardmgr/CardPlayList.h"
#include "viewer/cardmgr/CardRemovalWatcher.h"
#include "viewer/cardmgr/ui/CDlgDiskMgr.h"
#include "viewer/cardmgr/ui/CardServices.h"
#include "viewer/controls/DlgProgress.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/recording/Captions.h"
#include "viewer/recording/FrameSet.h"
#include "viewer/recording/RecordFileName.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The removal of a volume, as the card watch reports it to the UI thread: wParam the watch it came
// from, the text the mount point that is gone.
constexpr uint32_t WM_DEVICECHANGE = 0x0219;

constexpr const char* kMountTable = "/proc/self/mountinfo";

// The texts emptied after every open command.
constexpr int kTextsEmptiedAfterOpen[] = {CQuorinDlg::kIdGx,   CQuorinDlg::kIdGy,       CQuorinDlg::kIdGz,
                                          CQuorinDlg::kIdDate, CQuorinDlg::kIdTime,     CQuorinDlg::kIdLatitude,
                                          CQuorinDlg::kIdLongitude};

void AppendRow(QTreeWidget* list, const std::string& number, const std::string& date, const std::string& time,
               const std::string& caption) {
    if (list == nullptr) {
        return;
    }
    new QTreeWidgetItem(list, {QString::fromStdString(number), QString::fromStdString(date),
                               QString::fromStdString(time), QString::fromStdString(caption)});
}

std::string WithTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

bool IsTwoDigits(const std::string& text) {
    return text.size() == 2 && std::isdigit(static_cast<unsigned char>(text[0])) != 0 &&
           std::isdigit(static_cast<unsigned char>(text[1])) != 0;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The pane a chosen file's name selects: its character 20 as a digit, minus 1; -1 for anything else.
// (Every recording name has the 'a' of ".avi" there, so the control is always asked for no pane.)
int SelectPosOfName(const std::string& name) {
    if (name.size() <= 20 || std::isdigit(static_cast<unsigned char>(name[20])) == 0) {
        return -1;
    }
    return name[20] - '0' - 1;
}

} // namespace

// Watches the mount that holds the open card and turns its disappearance into a call of
// CQuorinDlg::OnDeviceChange on the UI thread. The watcher thread only posts to this object; a child of
// the window, it stops (and joins) the thread before it goes, and a report from an earlier watch is
// recognised by its number and dropped.
class CardWatch : public QObject {
public:
    explicit CardWatch(CQuorinDlg& owner) : QObject(&owner), m_owner(owner) {}
    CardWatch(const CardWatch&) = delete;
    CardWatch& operator=(const CardWatch&) = delete;
    ~CardWatch() override { Stop(); }

    // Watches the mount point (as the mount table names it); false when nothing is mounted there.
    bool Start(const std::string& mountPoint) {
        Stop();
        const uintptr_t watch = ++m_watch;
        auto watcher = std::make_unique<CardRemovalWatcher>(
            mountPoint,
            [this, watch, mountPoint] {
                auto* message = new WindowMessage(WM_DEVICECHANGE, watch, CQuorinDlg::kDeviceRemoveComplete);
                message->SetText(mountPoint);
                PostWindowMessage(this, message);
            },
            kMountTable);
        if (!watcher->Start()) {
            return false;
        }
        m_watcher = std::move(watcher);
        m_mountPoint = mountPoint;
        return true;
    }

    // Ends the watch; no report of it is handled afterwards.
    void Stop() {
        if (m_watcher) {
            m_watcher->Stop();
            m_watcher.reset();
        }
        m_mountPoint.clear();
    }

    const std::string& MountPoint() const { return m_mountPoint; }

protected:
    bool event(QEvent* e) override {
        if (e->type() != WindowMessage::TypeOf(WM_DEVICECHANGE)) {
            return QObject::event(e);
        }
        const auto* message = static_cast<const WindowMessage*>(e);
        if (m_watcher && message->WParam() == m_watch) {
            m_owner.OnDeviceChange(static_cast<unsigned>(message->LParam()), message->Text());
        }
        return true;
    }

private:
    CQuorinDlg& m_owner;
    // UI thread only; the watcher thread gets copies in its callback.
    std::unique_ptr<CardRemovalWatcher> m_watcher;
    std::string m_mountPoint;
    uintptr_t m_watch = 0; // number of the current watch
};

int DismountCardVolume(const std::string& cardRoot) {
    // The volume stays mounted: the disk manager lists cards by their mount points, and the card must
    // stay usable. The player's own files on it are closed already; what it wrote is flushed here.
    UniqueFd root(::open(cardRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        return -1;
    }
    struct stat info {};
    if (::syncfs(root.Get()) != 0 || ::fstat(root.Get(), &info) != 0) {
        return -1;
    }
    return info.st_dev <= static_cast<dev_t>(INT32_MAX) ? static_cast<int>(info.st_dev) : -1;
}

int CQuorinDlg::LoadPercent(int total, int done) {
    if (total == 0) {
        return 0;
    }
    const int64_t percent = int64_t{done} * 100 / total - 1;
    return static_cast<int>(std::clamp<int64_t>(percent, 0, 99));
}

std::vector<int> CQuorinDlg::CardLoadKeys(const std::vector<int>& rowKeys) {
    // The loader walks the card in time order against these keys and needs them ascending and
    // distinct; rows of the same minute, or out of order, would otherwise drop recordings.
    std::vector<int> keys = rowKeys;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::string CQuorinDlg::CardRootOfFile(const std::string& path) {
    const fs::path file = fs::path(path).lexically_normal();
    const fs::path folder = file.parent_path();
    // <root>/vorlanth/YY/MM/DD/HH/<file>
    fs::path level = folder;
    bool layout = true;
    for (int i = 0; i < 4 && layout; ++i) {
        layout = IsTwoDigits(level.filename().string());
        level = level.parent_path();
    }
    if (layout && Lower(level.filename().string()) == "vorlanth") {
        return WithTrailingSlash(level.parent_path().string());
    }
    return WithTrailingSlash(folder.string());
}

std::string CQuorinDlg::TypeCaptionOfName(const std::string& name) {
    const RecordTypeName* type = RecordTypeOfName(name);
    return type != nullptr ? LoadCaption(type->captionKey) : std::string();
}

void CQuorinDlg::UseCardServices(const CardServices& services) {
    m_cardServices = std::make_shared<CardServices>(services);
}

std::string CQuorinDlg::WatchedCardMount() const {
    return m_cardWatch != nullptr ? m_cardWatch->MountPoint() : std::string();
}

void CQuorinDlg::ResetPlayer(bool cardCommand) {
    m_currentRow = 0;
    m_playState = kStateIdle;
    Wait(20);
    g_frameSet.cursor.CloseFiles();
    m_playing = 0;
    SendBlankFrames();
    // Nothing plays from here on: no text may keep a second of what played before.
    for (int id : kTextsEmptiedAfterOpen) {
        SetText(id, "");
    }
    for (int id : {kIdDate, kIdTime}) {
        if (QLabel* label = Text(id)) {
            label->hide();
        }
    }
    CallMapScript("setPos", {"-34.397", "120.844"});
    if (cardCommand && m_map != nullptr) {
        m_map->Refresh();
    }
    if (m_firstRunTimer != nullptr) {
        m_firstRunTimer->stop();
    }
    if (cardCommand && !m_cardPath.empty()) {
        DismountCardVolume(m_cardPath);
    }
    StopCardWatch();
    m_cardPath.clear();
    m_rowCount = 0;
    RepaintGraph();
    if (m_recordList != nullptr) {
        m_recordList->clear();
    }
    m_minuteKeys.clear();
    m_stopped = 1;
    ApplyStoppedFlag();
    m_dataCtrl.ClearIndex();
    SetGraphTimeline();
}

void CQuorinDlg::StartPlaybackAfterLoad() {
    SetGraphTimeline();
    m_timelineSecond = m_dataCtrl.m_timelineStart;
    SetGraphCursor(m_timelineSecond);
    RepaintGraph();
    SetTimeFromTimelineSecond();
    ParseListTime(m_curFields, ListText(0, 1), ListText(0, 2));
    m_playing = 1;
    UpdatePlayButtons();
    m_playState = kStateSeek;
    ResetSpeed();
    m_stopped = 0;
    ApplyStoppedFlag();
    OpenHourAndSelectRow(m_curFields.yy, m_curFields.mm0, m_curFields.dd, m_curFields.hh, m_curFields.mi);
}

void CQuorinDlg::EmptyPlayerAfterCancel() {
    m_rowCount = 0;
    if (m_recordList != nullptr) {
        m_recordList->clear();
    }
    m_minuteKeys.clear();
    m_playState = kStateIdle;
    EnableButton(kIdPlay, false);
    m_playing = 0;
    UpdatePlayButtons();
}

void CQuorinDlg::FinishOpenCommand(bool fileCommand) {
    for (int id : kTextsEmptiedAfterOpen) {
        SetText(id, "");
    }
    for (int id : {kIdDate, kIdTime}) {
        if (QLabel* label = Text(id)) {
            label->show();
        }
    }
    update();
    if (m_firstRunTimer != nullptr) {
        m_firstRunTimer->start(kFirstRunTimerMs);
    }
    if (fileCommand && m_map != nullptr) {
        m_map->Refresh();
    }
    StartCardWatch();
}

bool CQuorinDlg::RunDiskManager(DiskManagerHandOver& handOver) {
    if (diskManagerHook) {
        return diskManagerHook(handOver);
    }
    const CardServices services = m_cardServices ? *m_cardServices : CardServices::System();
    CDlgDiskMgr dialog(services, this);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    handOver = dialog.HandOver();
    return true;
}

std::string CQuorinDlg::CardRootOfHandOver(const DiskManagerHandOver& handOver) const {
    if (handOver.lastTab == CDlgDiskMgr::kTabPlayList) {
        if (handOver.selectedDrive == LoadCaption("IDS_CAPTION_DISK_NONE") || handOver.selectedRoot.empty()) {
            return {};
        }
        return WithTrailingSlash(handOver.selectedRoot);
    }
    if (handOver.lastTab == CDlgDiskMgr::kTabFormat && !handOver.formattedDrive.empty()) {
        const std::string& drive = handOver.formattedDrive;
        if (drive.back() == '/') {
            return drive; // the mount point the format page opened
        }
        // A volume the format page opened unmounted: its mount point now, if it has one again.
        for (const MountTable::Entry& mount : MountTable::Read(kMountTable).VisibleMounts()) {
            if (mount.source == drive) {
                return WithTrailingSlash(mount.mountPoint);
            }
        }
    }
    return {};
}

void CQuorinDlg::LoadHandOver(const DiskManagerHandOver& handOver) {
    if (m_pProgressDlg != nullptr) {
        const QScreen* screen = m_pProgressDlg->screen() != nullptr ? m_pProgressDlg->screen()
                                                                     : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            QRect frame = m_pProgressDlg->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_pProgressDlg->move(frame.topLeft());
        }
        m_pProgressDlg->show();
        m_pProgressDlg->raise();
        m_pProgressDlg->Progress().setRange(0, 100);
        m_pProgressDlg->SetPos(1);
    }
    PumpMessages(this);

    m_cardPath = CardRootOfHandOver(handOver);
    m_playState = kStateLoading;
    if (handOver.listHandedOver) {
        for (const PlayListRow& row : handOver.rows) {
            AppendRow(m_recordList, row.number, row.date, row.time, row.typeText);
        }
    }
    m_rowCount = m_recordList != nullptr ? m_recordList->topLevelItemCount() : 0;
    bool loaded = false;
    if (m_rowCount > 0) {
        EnableButton(kIdPlay, true);
        EnableButton(kIdStop, true);
        m_minuteKeys.clear();
        for (int row = 0; row < m_rowCount; ++row) {
            PlayFields fields;
            ParseListTime(fields, ListText(row, 1), ListText(row, 2));
            m_minuteKeys.push_back(MinuteKey(fields.yy, fields.mm0, fields.dd, fields.hh, fields.mi));
        }
        const std::vector<int> keys = CardLoadKeys(m_minuteKeys);
        // Without a card root there is nothing to walk (an empty root would name the current folder).
        if (!m_cardPath.empty()) {
            m_dataCtrl.LoadCard(keys.data(), m_cardPath,
                                [this](int total, int done) { OnLoadProgress(total, done); },
                                static_cast<int>(keys.size()));
            loaded = m_dataCtrl.m_hourCount > 0;
        }
    }
    if (loaded) {
        StartPlaybackAfterLoad();
    }
    if (m_pProgressDlg != nullptr) {
        m_pProgressDlg->hide();
    }
    if (!loaded) {
        m_playState = kStateIdle;
        m_playing = 0;
        UpdatePlayButtons();
    }
}

void CQuorinDlg::LoadChosenFile(const std::string& chosen) {
    PumpMessages(this);
    std::error_code ec;
    const fs::path absolute = fs::absolute(chosen, ec);
    const std::string path = ec ? chosen : absolute.lexically_normal().string();
    const std::string name = LastPathComponent(path);
    m_pPlayer->vms_setselectpos(SelectPosOfName(name));

    // The row is made from the name only once the name is known to be a recording's; any other
    // name indexes nothing and ends as an empty player.
    RecordFileName parsed;
    const bool isRecording = RecordFileName::Parse(name, parsed);
    if (isRecording) {
        const std::string date = name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2);
        const std::string time = name.substr(9, 2) + ":" + name.substr(11, 2) + ":" + name.substr(13, 2);
        m_cardPath = CardRootOfFile(path);
        m_playState = kStateLoading;
        AppendRow(m_recordList, "1", date, time, TypeCaptionOfName(name));
        m_rowCount = 1;
        EnableButton(kIdPlay, true);
        EnableButton(kIdStop, true);
        PlayFields fields;
        ParseListTime(fields, date, time);
        m_minuteKeys = {MinuteKey(fields.yy, fields.mm0, fields.dd, fields.hh, fields.mi)};
        m_dataCtrl.LoadAroundFile(path, [this](int total, int done) { OnLoadProgress(total, done); });
    }
    if (isRecording && m_dataCtrl.m_hourCount > 0 && m_dataCtrl.m_timelineStart != m_dataCtrl.m_timelineEnd) {
        StartPlaybackAfterLoad();
        return;
    }
    ShowMessage(this, LoadCaption("IDS_ERROR_NO_DATA"), MB_OK | MB_ICONERROR);
    m_dataCtrl.ClearIndex();
    RepaintGraph();
    m_rowCount = 0;
    if (m_recordList != nullptr) {
        m_recordList->clear();
    }
    m_minuteKeys.clear();
    m_playState = kStateIdle;
    m_playing = 0;
    UpdatePlayButtons();
}

void CQuorinDlg::OnBnClickedOpenCard() {
    ResetPlayer(true);
    DiskManagerHandOver handOver;
    if (RunDiskManager(handOver)) {
        LoadHandOver(handOver);
    } else {
        EmptyPlayerAfterCancel();
    }
    FinishOpenCommand(false);
}

void CQuorinDlg::OnBnClickedOpenFile() {
    if (m_recordList != nullptr) {
        m_recordList->clear();
    }
    ResetPlayer(false);

    // The dialog starts in the folder remembered last, and remembers the folder of the chosen file.
    // The settings file is read and written only as the user's own: never through a link to another's.
    const CIniFile config = CIniFile::UsersOwn(ConfigFilePath());
    std::string remembered;
    CIniFile::ReadEntry(nullptr, remembered, config, "GENERAL", "OPENFOLDERPATH");
    const std::string start = remembered == "N/A" ? std::string() : remembered;
    std::string chosen;
    if (chooseFileHook) {
        chosen = chooseFileHook(start);
    } else {
        const QByteArray file = QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(start),
                                                             QStringLiteral("avi file (*.avi)"))
                                    .toUtf8();
        chosen.assign(file.constData(), static_cast<size_t>(file.size()));
    }

    if (chosen.empty()) {
        EmptyPlayerAfterCancel();
    } else {
        // A folder too long for the settings file (it counts characters) would be stored cut short,
        // naming another folder: such a folder is not remembered.
        const std::string folder = GetFolderPart(chosen);
        if (!folder.empty() && textconv::CodePointCount(folder) < CIniFile::kMaxWriteChars) {
            CIniFile::WriteEntry(config, "GENERAL", "OPENFOLDERPATH", folder);
        }
        LoadChosenFile(chosen);
    }
    FinishOpenCommand(true);
}

bool CQuorinDlg::OpenPath(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        ResetPlayer(true);
        const fs::path absolute = fs::absolute(path, ec);
        const std::string root = WithTrailingSlash(ec ? path : absolute.lexically_normal().string());
        CardPlayList playList([](const std::string& key) { return LoadCaption(key); });
        std::vector<PlayListRow> rows;
        playList.Scan(root, PlayListFilter{}, rows);
        DiskManagerHandOver handOver;
        handOver.lastTab = CDlgDiskMgr::kTabPlayList;
        handOver.selectedDrive = root;
        handOver.selectedRoot = root;
        handOver.listHandedOver = true;
        handOver.rows = CheckedRowsRenumbered(rows);
        handOver.minuteKeys = MinuteKeysOfRows(handOver.rows);
        LoadHandOver(handOver);
        FinishOpenCommand(false);
        // Nobody chose rows here: a folder that holds no recording must say so, as an empty file does,
        // rather than leave black panes.
        if (m_rowCount == 0 || m_dataCtrl.m_hourCount == 0) {
            ShowMessage(this, LoadCaption("IDS_ERROR_NO_DATA"), MB_OK | MB_ICONERROR);
        }
    } else {
        if (m_recordList != nullptr) {
            m_recordList->clear();
        }
        ResetPlayer(false);
        LoadChosenFile(path);
        FinishOpenCommand(true);
    }
    return m_playing != 0 && m_rowCount > 0;
}

void CQuorinDlg::OnLoadProgress(int total, int done) {
    if (total == 0 || m_pProgressDlg == nullptr) {
        return;
    }
    m_pProgressDlg->SetPos(LoadPercent(total, done));
}

void CQuorinDlg::StartCardWatch() {
    if (m_cardPath.empty()) {
        return;
    }
    std::error_code ec;
    const fs::path root = fs::canonical(m_cardPath, ec);
    if (ec) {
        return;
    }
    const auto mount = MountTable::Read(kMountTable).MountOf(root.string());
    // The root file system does not go away; only a volume of its own can.
    if (!mount || mount->mountPoint == "/") {
        return;
    }
    if (m_cardWatch == nullptr) {
        m_cardWatch = new CardWatch(*this);
    }
    m_cardWatch->Start(mount->mountPoint);
}

void CQuorinDlg::StopCardWatch() {
    if (m_cardWatch != nullptr) {
        m_cardWatch->Stop();
    }
}

void CQuorinDlg::OnDeviceChange(unsigned event, const std::string& mountPoint) {
    // Only the volume that holds the open card counts, compared by its whole mount point.
    if (event != kDeviceRemoveComplete || m_cardPath.empty() || mountPoint.empty() ||
        mountPoint != WatchedCardMount()) {
        return;
    }
    StopCardWatch();
    update();
    m_playState = kStateIdle;
    Wait(20);
    g_frameSet.cursor.CloseFiles();
    ResetSpeed();
    // Nothing plays any more: the play button must not keep its pause face.
    m_playing = 0;
    UpdatePlayButtons();
    m_dataCtrl.ClearIndex();
    RepaintGraph();

    SendBlankFrames();
    m_rowCount = 0;
    if (m_recordList != nullptr) {
        m_recordList->clear();
    }
    m_minuteKeys.clear();
    EnableButton(kIdPlay, false);
    EnableButton(kIdStop, false);
    for (int id : kTextsEmptiedAfterOpen) {
        SetText(id, "");
    }

    ShowMessage(this, LoadCaption("IDS_CAPTION_COMBO_DRIVE_SELDRIVEREMOVED"), MB_OK | MB_ICONERROR);

    m_stopped = 1;
    ApplyStoppedFlag();
    CallMapScript("setPos", {"-34.397", "120.844"});
    m_cardPath.clear();
    update();
}
