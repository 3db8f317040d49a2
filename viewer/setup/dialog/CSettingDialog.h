#pragma once

#include "viewer/setup/ModelFamily.h"

#include <QDialog>
#include <QFont>

#include <string>

class CAboutPage;
class CPageSetupAV;
class CSetupPage;
class CSetupPropSheet;
class QAbstractButton;
class QPushButton;
class TimeSetupPage;
class VorLanthSetupPage;

// The modal SETUP dialog of the card open in the player: the viewer and user page, the recorder page,
// the time page, for the full model family the audio/video page, and the about page. OK writes every
// managed setting back into the card's settings file and stores the capture folder; Cancel and the
// close button leave without saving.
//
// Only a recorder card (its root holds "vorlanth") is edited; any other folder counts as no card.
class CSettingDialog : public QDialog {
public:
    // Opens the dialog for the card root (its mount point; empty when no card is open) with the
    // viewer's settings file (empty: ViewerConfigFile's), runs it modally and returns the QDialog
    // result.
    static int Run(QWidget* parent, const std::string& cardRoot, const std::string& configPath = {});

    CSettingDialog(const std::string& cardPath, QWidget* parent = nullptr);
    ~CSettingDialog() override;

    // The viewer's settings file (ViewerConfigFile's choice, made by OnInitDialog, unless set before).
    void SetViewerConfigPath(const std::string& path) { m_configPath = path; }

    // Builds the pages (asking for the model first when the card has no settings file); DoModal runs
    // it when it has not run yet.
    void OnInitDialog();
    int DoModal();

    void OnBnClickedOk();
    // The close button: the same as Cancel.
    void OnCancelButton() { reject(); }
    // Writes every managed value to the card's settings file, in the fixed order; false at the first
    // write that fails (the message is the caller's).
    bool SaveSetupFile();

    // The default file of a model chooser item, written to the card.
    static bool WriteDefaultSetupFile(const std::string& cardRoot, int modelIndex);

    const std::string& CardPath() const { return m_cardPath; }
    ModelFamily Family() const { return m_family; }
    const std::string& CapturePath() const { return m_capturePath; }
    CSetupPropSheet* Sheet() const { return m_sheet; }
    CSetupPage* ViewerPage() const { return m_viewerPage; }
    VorLanthSetupPage* RecorderPage() const { return m_recorderPage; }
    TimeSetupPage* TimePage() const { return m_timePage; }
    CPageSetupAV* AudioVideoPage() const { return m_avPage; }
    CAboutPage* AboutPage() const { return m_aboutPage; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The card's settings file took no write: the message names it and the system's reason, over this
    // dialog (over its owner while this dialog is not shown yet).
    void ReportSetupSaveFailure();

    QAbstractButton* m_closeButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QFont m_titleFont;
    CAboutPage* m_aboutPage = nullptr;
    CSetupPage* m_viewerPage = nullptr;
    CPageSetupAV* m_avPage = nullptr;
    VorLanthSetupPage* m_recorderPage = nullptr;
    TimeSetupPage* m_timePage = nullptr;
    CSetupPropSheet* m_sheet = nullptr;
    std::string m_capturePath;
    std::string m_cardPath;
    std::string m_configPath;
    int m_firstPage = 0;
    int m_modelIndex = 0;
    ModelFamily m_family = ModelFamily::Full;
    bool m_initialized = false;
};
