// The tool commands of the main window: still image, printing, the setup dialog and the updater.
#include "CQuorinDlg.h"

#include "KelVadPlayer.h"
#include "PlayerPictureSource.h"
#include "StartupText.h"
#include "TerminationSignals.h"
#include "platform/ini/CIniFile.h"
#include "platform/paths/PathParts.h"
#include "platform/paths/ViewerFiles.h"
#include "platform/qt/ViewerDialogs.h"
#include "viewer/player/widgets/CDlgPrint.h"
#include "viewer/recording/Captions.h"
#include "viewer/recording/RecorderCards.h"
#include "viewer/setup/dialog/CSettingDialog.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <sys/stat.h>

namespace {

// The version the updater is told: "v=" and the digits 1, 0, 5, 0.
constexpr const char* kUpdaterVersion = "v=1050\n";

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::string CQuorinDlg::ToolsProgramFolder() const {
    std::string folder = toolsProgramFolder;
    if (folder.empty()) {
        GetModuleFolder(folder);
    }
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string CQuorinDlg::ConfigFilePath() const {
    ViewerFolders folders = ViewerFolders::OfThisProcess();
    folders.program = ToolsProgramFolder();
    return ViewerConfigFile(folders);
}

std::string CQuorinDlg::CaptureFolder() const {
    std::string defaultFolder;
    GetDefaultCaptureFolder(defaultFolder);
    std::string folder;
    CIniFile::ReadEntry(defaultFolder.c_str(), folder, CIniFile::UsersOwn(ConfigFilePath()), "CAPTURE",
                        "SAVEPATH");
    // An empty or relative entry would put the pictures wherever the program was started from; the
    // setup dialog shows the default folder for it, so that is where they go.
    if (folder.empty() || folder.front() != '/') {
        folder = defaultFolder;
    }
    return folder;
}

std::string CQuorinDlg::CaptureFileName(const PlayFields& at) {
    char name[64];
    std::snprintf(name, sizeof name, "20%02d-%02d-%02d-%02d%02d%02d.bmp", at.yy, at.mm0 + 1, at.dd, at.hh, at.mi,
                  at.ss);
    return name;
}

std::string CQuorinDlg::FreeCaptureName(const std::string& folder, const std::string& wanted) {
    const std::string name = wanted.substr(folder.size() + 1);
    const std::string stem = name.substr(0, name.size() - 4); // without ".bmp"
    std::string path = wanted;
    struct stat st {};
    for (int n = 2; ::lstat(path.c_str(), &st) == 0; ++n) {
        if (n > kMaxCaptureNumber) {
            return {};
        }
        path = folder + "/" + stem + "-" + std::to_string(n) + ".bmp";
    }
    return path;
}

bool CQuorinDlg::CaptureToFile() {
    return CaptureToFolder(CaptureFolder());
}

bool CQuorinDlg::CaptureToFolder(const std::string& captureFolder) {
    m_lastCapture = {};
    if (m_rowCount <= 0) {
        return false;
    }
    m_lastCapture.folder = captureFolder;
    std::string folder = WithoutTrailingSlashes(captureFolder);
    if (folder == "/") {
        folder.clear();
    }
    m_lastCapture.file = folder + "/" + CaptureFileName(m_curFields);
    if (!CreateDirectories(folder.empty() ? std::string("/") : folder, &m_lastCapture.folderProblem)) {
        m_lastCapture.kind = CaptureOutcome::kNoFolder;
        return false;
    }
    // Two captures in one second (while playing, or of two panes) share the position's name; the
    // later one gets a number instead of replacing the earlier picture.
    const std::string free = FreeCaptureName(folder, m_lastCapture.file);
    if (free.empty()) {
        // The wanted name is taken (that is why numbers were tried): the message must not name it as
        // the file that failed.
        m_lastCapture.file = CaptureFileName(m_curFields);
        m_lastCapture.kind = CaptureOutcome::kNoFreeName;
        return false;
    }
    m_lastCapture.file = free;
    // With a path the control writes the file before it answers (to a temporary name renamed into
    // place), and answers 0 only when it was written; the file is looked at too, so success is never
    // reported for a picture that is not there.
    const bool written = m_pPlayer != nullptr && m_pPlayer->vms_capture(m_lastCapture.file) == 0 &&
                         IsRegularFile(m_lastCapture.file);
    m_lastCapture.kind = written ? CaptureOutcome::kWritten : CaptureOutcome::kNotWritten;
    if (!written) {
        // The control answers only that it failed. A folder that takes no file at all is the usual
        // reason (another user's folder typed into the setup, a read-only mount), and the user can
        // act on it: it is found out and named.
        m_lastCapture.error = FileCreationError(folder);
        if (m_lastCapture.error != 0) {
            m_lastCapture.kind = CaptureOutcome::kFolderTakesNoFile;
        }
    }
    return written;
}

void CQuorinDlg::OnBnClickedCapture() {
    if (m_rowCount <= 0) {
        return;
    }
    const bool written = CaptureToFile();
    std::string defaultFolder;
    GetDefaultCaptureFolder(defaultFolder);
    if (!written &&
        (m_lastCapture.kind == CaptureOutcome::kNoFolder ||
         m_lastCapture.kind == CaptureOutcome::kFolderTakesNoFile) &&
        WithoutTrailingSlashes(m_lastCapture.folder) != defaultFolder) {
        // A folder from the settings that cannot be made or written by this user (another user's, a
        // card that is gone or read-only): the user's own default folder is offered for this picture.
        const std::string text = CaptureFailureText() + "\r\n\r\n" +
                                 LoadStartupCaption("IDS_ASK_CAPTURE_DEFAULT_FOLDER") + "\r\n" + defaultFolder;
        if (ShowMessage(this, text, MB_OKCANCEL | MB_ICONWARNING) == IDOK) {
            ReportCapture(CaptureToFolder(defaultFolder));
        }
        return;
    }
    ReportCapture(written);
}

void CQuorinDlg::ReportCapture(bool written) {
    if (written) {
        // The file, not only its folder: a numbered name must not leave the user looking for it.
        ShowMessage(this, m_lastCapture.file + "\r\n\r\n" + LoadCaption("IDS_CAPTION_CAPTURE_SUCCESS"),
                    MB_OK | MB_ICONINFORMATION);
        return;
    }
    ShowMessage(this, CaptureFailureText(), MB_OK | MB_ICONERROR);
}

std::string CQuorinDlg::CaptureFailureText() const {
    // The error texts are new: an older language table beside the program falls back to the built-in one.
    switch (m_lastCapture.kind) {
    case CaptureOutcome::kNoFolder:
        return m_lastCapture.folder + "\r\n\r\n" + LoadStartupCaption("IDS_ERROR_CAPTURE_FOLDER_CREATE") + "\r\n" +
               FolderCreationErrorText(WithoutTrailingSlashes(m_lastCapture.folder), m_lastCapture.folderProblem);
    case CaptureOutcome::kNoFreeName:
        return m_lastCapture.folder + "\r\n" + m_lastCapture.file + "\r\n\r\n" +
               LoadStartupCaption("IDS_ERROR_CAPTURE_NO_FREE_NAME");
    case CaptureOutcome::kFolderTakesNoFile:
        return m_lastCapture.file + "\r\n\r\n" + LoadStartupCaption("IDS_ERROR_CAPTURE_SAVE_FAIL") + "\r\n" +
               FileCreationErrorText(WithoutTrailingSlashes(m_lastCapture.folder), m_lastCapture.error);
    default:
        return m_lastCapture.file + "\r\n\r\n" + LoadStartupCaption("IDS_ERROR_CAPTURE_SAVE_FAIL");
    }
}

void CQuorinDlg::OnBnClickedPrint() {
    // Without a control window the dialog shows "No Picture" and prints nothing.
    PlayerPictureSource source(m_pPlayer.get());
    CDlgPrint dialog(m_pPlayer != nullptr && m_pPlayer->Exists() ? &source : nullptr, this);
    if (printDialogHook) {
        printDialogHook(dialog);
    }
    dialog.exec();
}

void CQuorinDlg::OnBnClickedSetup() {
    ShowSetupDialog();
}

void CQuorinDlg::ShowSetupDialog() {
    // With no card open (an empty path) the dialog edits only the viewer's own settings.
    CSettingDialog::Run(this, m_cardPath, ConfigFilePath());
}

std::string CQuorinDlg::UpdaterParameters(const std::vector<std::string>& cardRoots) {
    std::string params = kUpdaterVersion;
    std::string cards;
    for (const std::string& root : cardRoots) {
        std::string mountPoint = root;
        while (mountPoint.size() > 1 && mountPoint.back() == '/') {
            mountPoint.pop_back();
        }
        // One card per line: a mount point with a line break in it cannot be told apart from two
        // cards (or from a line of another kind), so such a card is not named.
        if (mountPoint.empty() || mountPoint.find_first_of("\r\n") != std::string::npos) {
            continue;
        }
        cards += mountPoint + "\n";
    }
    if (!cards.empty()) {
        params += "dr=" + cards;
    }
    return params;
}

void CQuorinDlg::OnBnClickedUpgrade() {
    std::vector<std::string> cards;
    FindRecorderCards(cards, toolsSystemRoots);
    const std::string folder = ToolsProgramFolder();
    if (folder.empty() || folder.front() != '/') {
        return; // never a bare name, which would be looked up along PATH
    }
    const std::string program = folder + kUpdaterName;
    // The parameter text is one argument of its own and no shell is involved, so no card's name can
    // change what is started. The updater is not part of the viewer: when it is missing (or fails to
    // start) nothing is shown. It would inherit the viewer's blocked termination signals.
    SpawnWithTerminationSignalsUnblocked(
        [&] { QProcess::startDetached(Utf8(program), QStringList{Utf8(UpdaterParameters(cards))}); });
}
