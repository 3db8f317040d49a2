#include "CSettingDialog.h"

#include "CAboutPage.h"
#include "CDlgSelectModel.h"
#include "CPageSetupAV.h"
#include "CSetupPage.h"
#include "CSetupPropSheet.h"
#include "SetupSkin.h"
#include "SetupText.h"
#include "TimeSetupPage.h"
#include "VorLanthSetupPage.h"
#include "platform/ini/CIniFile.h"
#include "platform/paths/PathParts.h"
#include "platform/paths/ViewerFiles.h"
#include "platform/qt/ViewerDialogs.h"
#include "viewer/controls/DragDialogByClient.h"
#include "viewer/setup/CSetupFile.h"
#include "viewer/setup/SetupCardFiles.h"

#include <QMouseEvent>
#include <QPainter>
#include <QAbstractButton>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>

namespace {

constexpr int kHeaderRows = 23;
constexpr int kSheetX = 9;
constexpr int kSheetY = 25;
constexpr int kButtonWidth = 70;
constexpr int kButtonHeight = 24;

// The card root with its trailing '/', or empty when the folder is not a recorder card.
std::string RecorderCardRoot(const std::string& root) {
    if (!SetupCardFiles::IsRecorderCardRoot(root))
        return {};
    return root.back() == '/' ? root : root + "/";
}

} // namespace

int CSettingDialog::Run(QWidget* parent, const std::string& cardRoot, const std::string& configPath) {
    CSettingDialog dialog(cardRoot, parent);
    if (!configPath.empty())
        dialog.SetViewerConfigPath(configPath);
    return dialog.DoModal();
}

CSettingDialog::CSettingDialog(const std::string& cardPath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_cardPath(RecorderCardRoot(cardPath)) {
    setObjectName(QStringLiteral("settingDialog"));
    m_viewerPage = new CSetupPage(m_cardPath);
    m_recorderPage = new VorLanthSetupPage(m_cardPath);
    m_timePage = new TimeSetupPage(m_cardPath);
    m_avPage = new CPageSetupAV(m_cardPath);
    m_aboutPage = new CAboutPage;
}

CSettingDialog::~CSettingDialog() {
    // Pages never added to the sheet have no parent.
    for (QWidget* page : std::initializer_list<QWidget*>{m_viewerPage, m_recorderPage, m_timePage, m_avPage,
                                                         m_aboutPage})
        if (page != nullptr && page->parent() == nullptr)
            delete page;
}

bool CSettingDialog::WriteDefaultSetupFile(const std::string& cardRoot, int modelIndex) {
    return SetupCardFiles::WriteDefaultSetupFile(cardRoot, modelIndex);
}

int CSettingDialog::DoModal() {
    if (!m_initialized)
        OnInitDialog();
    return exec();
}

void CSettingDialog::OnInitDialog() {
    if (m_initialized)
        return;
    m_initialized = true;

    // A card without a settings file: ask for the model and write its default file first.
    if (!m_cardPath.empty() && !SetupCardFiles::HasSetupFile(m_cardPath)) {
        CDlgSelectModel chooser(m_modelIndex, this);
        if (chooser.exec() == QDialog::Accepted && !WriteDefaultSetupFile(m_cardPath, m_modelIndex))
            ReportSetupSaveFailure();
    }

    // Sheet, close button, title font.
    m_sheet = new CSetupPropSheet(this);
    m_sheet->SetCardPath(m_cardPath);
    m_closeButton = MakeSetupSkinButton(this, 136, 137, 138);
    m_closeButton->setObjectName(ControlName(1028));
    m_titleFont.setPixelSize(16);
    m_titleFont.setWeight(QFont::Bold);

    // The family, decided once: the save writes for the pages shown here.
    m_family = CSetupFile(m_cardPath).Family();
    m_sheet->AddPage(m_viewerPage);
    m_sheet->AddPage(m_recorderPage);
    m_sheet->AddPage(m_timePage);
    if (m_family == ModelFamily::Full)
        m_sheet->AddPage(m_avPage);
    m_sheet->AddPage(m_aboutPage);

    // The sheet makes the viewer page; the recorder, time and audio/video pages are made
    // now so the save can read them even when the user never opened them.
    m_sheet->OnInitDialog(m_family);
    m_sheet->SetActivePage(1);
    m_sheet->SetActivePage(2);
    if (m_family == ModelFamily::Full)
        m_sheet->SetActivePage(3);
    m_sheet->SetActivePage(m_firstPage);

    // The capture folder. The settings file is chosen only now, when no other was given.
    if (m_configPath.empty())
        m_configPath = ViewerConfigFile();
    std::string folder;
    std::string defaultFolder;
    GetDefaultCaptureFolder(defaultFolder);
    CIniFile::ReadEntry(defaultFolder.c_str(), folder, CIniFile::UsersOwn(m_configPath), "CAPTURE",
                        "SAVEPATH");
    if (!IsPathOnDisk(folder))
        folder = defaultFolder;
    m_capturePath = folder;
    m_viewerPage->SetCapturePath(folder);

    // Title.
    setWindowTitle(CaptionText("IDS_CAPTION_SETUP_DIALOG"));

    // Layout: the sheet below the title band, OK and Cancel 20 pixels below the sheet.
    m_okButton = new QPushButton(CaptionText("IDS_CAPTION_OK"), this);
    m_okButton->setObjectName(ControlName(1027));
    m_cancelButton = new QPushButton(CaptionText("IDS_CAPTION_CANCEL"), this);
    m_cancelButton->setObjectName(ControlName(1030));
    const QSize sheetSize = m_sheet->sizeHint().expandedTo(QSize(620, 300));
    m_sheet->setGeometry(kSheetX, kSheetY, sheetSize.width(), sheetSize.height());
    const int width = kSheetX + sheetSize.width() + kSheetX + 5;
    const int buttonsY = kSheetY + sheetSize.height() + 20;
    m_cancelButton->setGeometry(width - kSheetX - kButtonWidth, buttonsY, kButtonWidth, kButtonHeight);
    m_okButton->setGeometry(width - kSheetX - 2 * kButtonWidth - 8, buttonsY, kButtonWidth, kButtonHeight);
    m_closeButton->move(width - m_closeButton->width() - 2, 2);
    setFixedSize(width, sheetSize.height() + 75);

    connect(m_okButton, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { OnCancelButton(); });
    update();
}

void CSettingDialog::OnBnClickedOk() {
    // The capture folder is checked before anything is written, with or without a card.
    if (!m_viewerPage->IsCapturePathAccepted()) {
        m_sheet->SetActivePage(0);
        ShowMessage(this,
                    LoadCaption(m_viewerPage->IsCapturePathTooLong() ? "IDS_ERROR_CAPTURE_FOLDER_TOO_LONG"
                                                                     : "IDS_ERROR_CAPTURE_FOLDER"),
                    MB_OK | MB_ICONERROR);
        return;
    }
    if (!m_cardPath.empty()) {
        const bool written =
            (SetupCardFiles::HasSetupFolder(m_cardPath) ||
             SetupCardFiles::WriteSetupResource(m_cardPath, SetupCardFiles::kGeneralDefaultResource)) &&
            SaveSetupFile();
        if (!written) {
            // Keys before the failed one may be written; the dialog stays open so the user can retry.
            ReportSetupSaveFailure();
            return;
        }
    }
    if (m_viewerPage->SaveCapturePath(m_configPath)) {
        m_capturePath = m_viewerPage->GetCapturePath();
        // A folder that is there but takes no file from this user (another user's capture folder, a
        // read-only mount) is kept as chosen, and the user learns why pictures cannot go there now
        // rather than at the first capture, which offers the user's default folder instead.
        std::error_code ec;
        if (std::filesystem::is_directory(m_capturePath, ec)) {
            if (const int error = FileCreationError(m_capturePath); error != 0)
                ShowMessage(this, FileCreationErrorText(m_capturePath, error), MB_OK | MB_ICONWARNING);
        }
    } else {
        // The card's settings are saved: keeping the dialog open would offer only the same failing
        // write again. It closes, and names the file that keeps the old capture folder.
        ShowMessage(this, LoadCaption("IDS_ERROR_CONFIG_SAVE_FAIL") + "\r\n\r\n" + m_configPath,
                    MB_OK | MB_ICONWARNING);
    }
    accept();
}

void CSettingDialog::ReportSetupSaveFailure() {
    // The write answers only that it failed; the reason is found by retracing its steps.
    ShowMessage(isVisible() ? this : parentWidget(),
                LoadCaption("IDS_ERROR_SETUP_SAVE_FAIL") + "\r\n\r\n" + SetupCardFiles::SetupFileWriteErrorText(m_cardPath),
                MB_OK | MB_ICONERROR);
}

void CSettingDialog::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(0, 0, width(), kHeaderRows, QColor(57, 57, 57));
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, width() - 1, height() - 1);
    painter.setFont(m_titleFont);
    painter.setPen(Qt::white);
    painter.drawText(QRect(QPoint(9, 4), QPoint(149, 21)), Qt::AlignLeft | Qt::AlignVCenter,
                     CaptionText("IDS_CAPTION_SETUP_DIALOG"));
}

void CSettingDialog::mousePressEvent(QMouseEvent* event) {
    // The dialog has no caption bar: it is dragged by any point of its own surface. The move starts
    // once the pointer moves with the button held; asked for on the press, a quick click would leave
    // the window manager moving the dialog until the next click.
    if (event->button() == Qt::LeftButton)
        DragDialogByClient(this, event);
    else
        QDialog::mousePressEvent(event);
}
