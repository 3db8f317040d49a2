// The setup dialog on cards written from the recorder's default settings files, driven on Qt's
// offscreen platform: controls changed through QTest, OK or Cancel pressed, and every file read back
// with an independent reader (Python's configparser for the settings files, bytes for the clock and
// passphrase files). Message boxes are answered by a hook, and every page is saved as a screenshot.

#include "viewer_res_resources.h"
#include "platform/ini/CIniFile.h"
#include "platform/paths/PathParts.h"
#include "platform/qt/ViewerDialogs.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/controls/CWhiteTabCtrl.h"
#include "viewer/controls/CxSkinButton.h"
#include "viewer/recording/Captions.h"
#include "viewer/recording/tests/InstallLanguageTable.h"
#include "viewer/res/TextResource.h"
#include "viewer/setup/SetupCardFiles.h"
#include "viewer/setup/dialog/CAboutPage.h"
#include "viewer/setup/dialog/CDlgSelectModel.h"
#include "viewer/setup/dialog/CPageSetupAV.h"
#include "viewer/setup/dialog/CSettingDialog.h"
#include "viewer/setup/dialog/CSetupPage.h"
#include "viewer/setup/dialog/CSetupPropSheet.h"
#include "viewer/setup/dialog/TimeSetupPage.h"
#include "viewer/setup/dialog/UIPartition.h"
#include "viewer/setup/dialog/VorLanthSetupPage.h"

#include <gtest/gtest.h>

#include "tools/testsupport/QtTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadWholeFile;
using testsupport::RunTool;
using testsupport::ScratchDir;
using testsupport::WhenModal;

namespace {

[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

using IniMap = std::map<std::pair<std::string, std::string>, std::string>;

// The settings file as Python's configparser reads it; fails the test when it does not parse.
IniMap ReadWithPython(const std::string& path) {
    const auto result = RunTool({"python3", OSTRAKEL_SOURCE_DIR "/viewer/setup/tests/read_setup_file.py", path});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    IniMap map;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t'))
            fields.push_back(field);
        while (fields.size() < 4)
            fields.emplace_back();
        map[{fields[1], fields[2]}] = fields[3];
    }
    return map;
}

std::string ResourceText(int id) {
    const auto bytes = LoadTextResource(id);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

fs::path ScreenshotFolder() {
    const fs::path folder = fs::path(OSTRAKEL_BINARY_DIR) / "screenshots" / "setup";
    fs::create_directories(folder);
    return folder;
}

template <class W> W* Control(QWidget* page, int id) {
    W* w = page->findChild<W*>(QStringLiteral("id%1").arg(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

struct Message {
    std::string text;
    unsigned type;
    QWidget* owner = nullptr;
};

struct CardCase {
    int resource;
    const char* name;
    bool fullHd;
};

const CardCase kCards[] = {
    {335, "drusk-s", false},
    {1623, "pelvarn-px-5v", true},
    {1624, "pelvarn-px-12v", true},
    {1625, "pelvarn-mx-5v", false},
    {1626, "pelvarn-mx-12v", false},
};

class SetupDialog : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::InstallLanguageTable();
        SetMessageBoxHook([this](QWidget* owner, const std::string& text, unsigned type) {
            m_messages.push_back({text, type, owner});
            return IDOK;
        });
        m_config = m_dir.File("Talvorix_config.ini");
        // Short enough for the viewer's settings file (a longer folder is refused).
        m_capture = std::string(OSTRAKEL_BINARY_DIR) + "/capture-" + std::to_string(::getpid());
    }
    void TearDown() override { SetMessageBoxHook({}); }

    // A recorder card (its root holds "vorlanth") with the default file of the resource, if any.
    std::string NewCard(const std::string& name, int resource = 0) {
        const fs::path root = m_dir.Path() / name;
        fs::create_directories(root / "vorlanth");
        if (resource != 0) {
            EXPECT_TRUE(SetupCardFiles::WriteSetupResource(root.string() + "/", resource));
        }
        return root.string() + "/";
    }

    // A dialog made for the card, its capture folder preset in its own settings file.
    std::unique_ptr<CSettingDialog> Open(const std::string& card) {
        std::ofstream(m_config) << "[CAPTURE]\nSAVEPATH= " << m_capture << "\n";
        auto dialog = std::make_unique<CSettingDialog>(card);
        dialog->SetViewerConfigPath(m_config);
        dialog->OnInitDialog();
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    void Screenshots(CSettingDialog& dialog, const std::string& name) {
        for (int i = 0; i < dialog.Sheet()->GetPageCount(); ++i) {
            dialog.Sheet()->SetActivePage(i);
            QApplication::processEvents();
            const fs::path file = ScreenshotFolder() / (name + "-page" + std::to_string(i) + ".png");
            ASSERT_TRUE(dialog.grab().save(QString::fromStdString(file.string())));
            std::cout << "screenshot: " << file.string() << "\n";
        }
        dialog.Sheet()->SetActivePage(0);
    }

    // Every file and folder on the card, sorted, relative to its root.
    static std::vector<std::string> CardEntries(const std::string& card) {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(card))
            entries.push_back(fs::relative(entry.path(), card).string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    static void Press(QWidget* page, int id) { QTest::mouseClick(Control<QAbstractButton>(page, id), Qt::LeftButton); }

    bool Shown(const char* key) const {
        for (const Message& m : m_messages)
            if (m.text.find(LoadCaption(key)) != std::string::npos)
                return true;
        return false;
    }

    ScratchDir m_dir{"setup-dialog-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    std::string m_config;
    std::string m_capture;
    std::vector<Message> m_messages;
};

// One control changed on every page, then OK: the settings file holds what it held, with the Part's
// changes for an OK and the one change of each page; the capture folder is stored; nothing else
// is written to the card.
TEST_F(SetupDialog, OneChangePerPageIsSavedOnEveryModel) {
    for (const CardCase& c : kCards) {
        SCOPED_TRACE(c.name);
        const std::string card = NewCard(c.name, c.resource);
        IniMap expected = ReadWithPython(card + "setup/setup.ini");
        auto dialog = Open(card);
        ASSERT_EQ(dialog->Family(), ModelFamily::Full);
        ASSERT_EQ(dialog->Sheet()->GetPageCount(), 5);
        EXPECT_EQ(dialog->Sheet()->GetTabControl()->tabText(3), "Audio/Video setup");
        EXPECT_EQ(dialog->Sheet()->GetTabControl()->findChild<CWhiteTabCtrl*>()->StripLeft(), 402);
        EXPECT_NE(dialog->findChild<CxSkinButton*>("id1028"), nullptr);
        Screenshots(*dialog, c.name);

        EXPECT_EQ(Control<QLabel>(dialog->ViewerPage(), 1368)->text(), "Wi-Fi blocking time(Parking Mode)");
        EXPECT_EQ(Control<QLabel>(dialog->AudioVideoPage(), 1189)->text(), "SUPER(H)");

        // Viewer page: the driver's name.
        QLineEdit* name = Control<QLineEdit>(dialog->ViewerPage(), 1273);
        name->clear();
        QTest::keyClicks(name, "Kim Jae");
        // Recorder page: End on the driving X slider (its label follows).
        dialog->Sheet()->SetActivePage(1);
        QSlider* drivingX = Control<QSlider>(dialog->RecorderPage(), 1135);
        drivingX->setFocus();
        QTest::keyClick(drivingX, Qt::Key_End);
        EXPECT_EQ(Control<QLabel>(dialog->RecorderPage(), 1155)->text(), "10");
        // Time page: daylight saving.
        dialog->Sheet()->SetActivePage(2);
        QTest::mouseClick(Control<QCheckBox>(dialog->TimePage(), 1438), Qt::LeftButton, {}, QPoint(4, 4));
        // Audio/video page: Home on CH2's frame rate.
        dialog->Sheet()->SetActivePage(3);
        QSlider* rate2 = Control<QSlider>(dialog->AudioVideoPage(), 1148);
        rate2->setFocus();
        QTest::keyClick(rate2, Qt::Key_Home);
        EXPECT_EQ(Control<QLabel>(dialog->AudioVideoPage(), 1194)->text(), "1");
        // About page: shows the version.
        dialog->Sheet()->SetActivePage(4);
        EXPECT_EQ(Control<QLabel>(dialog->AboutPage(), 1219)->text(), "Talvorix v1.0.5_161116");

        Press(dialog.get(), 1027);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(m_messages.empty());

        expected[{"DRIVER", "NAME"}] = "Kim Jae";
        expected[{"GSENSOR", "DRIVING_X"}] = "10";
        expected[{"SYSTEM", "DLS"}] = "YES";
        expected[{"CH2", "FRAMERATE"}] = "1";
        for (const char* ch : {"CH1", "CH2", "CH3", "CH4"}) {
            expected[{ch, "AUDIO"}] = "ON"; // one value for all four channels
            expected[{ch, "FLIP"}] = "OFF"; // added to files without it
        }
        if (c.fullHd) // the 1080p models offer their rear channels 704x480 only
            expected[{"CH3", "RESOLUTION"}] = expected[{"CH4", "RESOLUTION"}] = "704x480";
        EXPECT_EQ(ReadWithPython(card + "setup/setup.ini"), expected);
        EXPECT_EQ(ReadWithPython(m_config)[std::make_pair(std::string("CAPTURE"), std::string("SAVEPATH"))],
                  m_capture);
        EXPECT_FALSE(fs::exists(card + "time.txt"));
        EXPECT_FALSE(fs::exists(card + "wpa_passphrase.txt"));
    }
}

// OK without a change rewrites the managed keys with what the pages show: only the Part's own
// changes appear, and the lines of keys the save never writes keep their bytes.
TEST_F(SetupDialog, UnchangedOkChangesOnlyTheManagedKeys) {
    for (const CardCase& c : kCards) {
        SCOPED_TRACE(c.name);
        const std::string card = NewCard(c.name, c.resource);
        const std::string before = ReadWholeFile(card + "setup/setup.ini");
        IniMap expected = ReadWithPython(card + "setup/setup.ini");
        auto dialog = Open(card);
        Press(dialog.get(), 1027);
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        expected[{"DRIVER", "NAME"}] = ""; // shown as one blank, stored as KEY= plus two blanks
        for (const char* ch : {"CH1", "CH2", "CH3", "CH4"}) {
            expected[{ch, "AUDIO"}] = "ON";
            expected[{ch, "FLIP"}] = "OFF";
        }
        if (c.fullHd)
            expected[{"CH3", "RESOLUTION"}] = expected[{"CH4", "RESOLUTION"}] = "704x480";
        EXPECT_EQ(ReadWithPython(card + "setup/setup.ini"), expected);
        const std::string after = ReadWholeFile(card + "setup/setup.ini");
        std::istringstream lines(before);
        std::string line;
        while (std::getline(lines, line))
            for (const char* kept : {"LANG ", "MODEL ", "VERSION ", "SECURITY ", "USE ", "NAME  "})
                if (line.rfind(kept, 0) == 0) {
                    EXPECT_NE(after.find(line + "\n"), std::string::npos) << line;
                }
        EXPECT_NE(after.find("NAME=  \n"), std::string::npos);
    }
}

// Cancel and the close button leave every file as it was, whatever was changed.
TEST_F(SetupDialog, CancelAndCloseChangeNothing) {
    for (const int button : {1030, 1028}) {
        SCOPED_TRACE(button);
        const std::string card = NewCard("card" + std::to_string(button), 1625);
        const std::string before = ReadWholeFile(card + "setup/setup.ini");
        const std::vector<std::string> entries = CardEntries(card);
        auto dialog = Open(card);
        const std::string config = ReadWholeFile(m_config);
        QTest::keyClicks(Control<QLineEdit>(dialog->ViewerPage(), 1273), "X");
        Control<QComboBox>(dialog->ViewerPage(), 1106)->setCurrentIndex(3);
        Control<QCheckBox>(dialog->TimePage(), 1438)->setChecked(true);
        Control<QSlider>(dialog->RecorderPage(), 1139)->setValue(0);
        Control<QLineEdit>(dialog->ViewerPage(), 1024)->setText(QString::fromStdString(m_dir.File("other")));
        Press(dialog.get(), button);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_EQ(ReadWholeFile(card + "setup/setup.ini"), before);
        EXPECT_EQ(ReadWholeFile(m_config), config);
        EXPECT_EQ(CardEntries(card), entries); // nothing added to the card, nothing removed
        EXPECT_FALSE(fs::exists(card + "time.txt"));
    }
}

// The clock and passphrase files: written at once by their buttons, byte for byte, and a file that
// cannot be written is reported, never shown as saved.
TEST_F(SetupDialog, ClockAndPassphraseFiles) {
    const std::string card = NewCard("card", 335);
    auto dialog = Open(card);
    dialog->Sheet()->SetActivePage(2);
    std::tm before{}, after{};
    const std::time_t t0 = std::time(nullptr);
    ::localtime_r(&t0, &before);
    Press(dialog->TimePage(), 1105);
    const std::time_t t1 = std::time(nullptr);
    ::localtime_r(&t1, &after);
    const std::string clock = ReadWholeFile(card + "time.txt");
    EXPECT_TRUE(clock == TimeSetupPage::ClockFileText(before) || clock == TimeSetupPage::ClockFileText(after))
        << clock;
    EXPECT_EQ(clock.size(), 13u);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Time setup completed.");
    EXPECT_EQ(m_messages[0].type, MB_OK | MB_ICONINFORMATION);

    dialog->Sheet()->SetActivePage(0);
    // The car number takes its own character set as it is typed, ten characters at most.
    QLineEdit* number = Control<QLineEdit>(dialog->ViewerPage(), 1274);
    number->clear();
    QTest::keyClicks(number, "12 ga,3;4~5-6");
    EXPECT_EQ(number->text(), "12ga345-6");
    QTest::keyClicks(number, "789");
    EXPECT_EQ(number->text(), "12ga345-67");

    QLineEdit* p1 = Control<QLineEdit>(dialog->ViewerPage(), 1341);
    QLineEdit* p2 = Control<QLineEdit>(dialog->ViewerPage(), 1342);
    QTest::keyClicks(p1, "12a34b5678");
    EXPECT_EQ(p1->text(), "12345678"); // letters vanish as they are typed
    QTest::keyClicks(p2, "1234567");
    m_messages.clear();
    Press(dialog->ViewerPage(), 1344);
    EXPECT_TRUE(Shown("IDS_ERROR_NOT_MATCH_PASSWORD"));
    EXPECT_TRUE(p1->text().isEmpty() && p2->text().isEmpty());
    EXPECT_FALSE(fs::exists(card + "wpa_passphrase.txt"));

    QTest::keyClicks(p1, "1234567");
    m_messages.clear();
    Press(dialog->ViewerPage(), 1344);
    EXPECT_TRUE(Shown("IDS_NOTIFY_PASSWORD_CHECK8"));
    EXPECT_EQ(p1->text(), "1234567");
    p1->clear();

    QTest::keyClicks(p1, "80245513");
    QTest::keyClicks(p2, "80245513");
    m_messages.clear();
    Press(dialog->ViewerPage(), 1344);
    EXPECT_EQ(ReadWholeFile(card + "wpa_passphrase.txt"), "80245513");
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Password has been saved.\r\n\r\nRegister the new password after deleting the MAC "
                                  "address of existing car video recorder on the application. ");
    EXPECT_TRUE(p1->text().isEmpty());

    // Failures: a folder where the file should go.
    fs::remove(card + "time.txt");
    fs::remove(card + "wpa_passphrase.txt");
    fs::create_directory(card + "time.txt");
    fs::create_directory(card + "wpa_passphrase.txt");
    m_messages.clear();
    Press(dialog->TimePage(), 1105);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Can't save time.");
    QTest::keyClicks(p1, "11112222");
    QTest::keyClicks(p2, "11112222");
    m_messages.clear();
    Press(dialog->ViewerPage(), 1344);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, LoadCaption("IDS_ERROR_PASSWORD_SAVE_FAIL"));
    EXPECT_EQ(p1->text(), "11112222"); // kept for another try
}

// Writes to the card that fail are reported and keep the dialog open; the viewer's own file that
// fails is reported and the dialog closes; a refused capture folder is reported before anything is
// written.
TEST_F(SetupDialog, FailedWritesAreReported) {
    // The settings file is a folder.
    {
        const std::string card = NewCard("dirfile");
        fs::create_directories(card + "setup/setup.ini");
        auto dialog = Open(card);
        const std::string config = ReadWholeFile(m_config);
        Press(dialog.get(), 1027);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(Shown("IDS_ERROR_SETUP_SAVE_FAIL"));
        EXPECT_EQ(ReadWholeFile(m_config), config);
        dialog->reject();
    }
    // The viewer's own settings file is a folder: the card's file is saved, so the dialog closes, and
    // the message names the file that could not take the capture folder.
    {
        m_messages.clear();
        const std::string card = NewCard("config", 1623);
        auto dialog = Open(card);
        QTest::keyClicks(Control<QLineEdit>(dialog->ViewerPage(), 1273), "Lee");
        const std::string capture = dialog->CapturePath();
        fs::remove(m_config);
        fs::create_directory(m_config);
        Press(dialog.get(), 1027);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].text, LoadCaption("IDS_ERROR_CONFIG_SAVE_FAIL") + "\r\n\r\n" + m_config);
        EXPECT_EQ(m_messages[0].type, static_cast<unsigned>(MB_OK | MB_ICONWARNING));
        EXPECT_NE(ReadWholeFile(card + "setup/setup.ini").find("Lee"), std::string::npos);
        EXPECT_EQ(dialog->CapturePath(), capture) << "the folder in use stays the stored one";
        fs::remove(m_config);
    }
    // A capture folder that is not an absolute local path: nothing is written at all.
    {
        m_messages.clear();
        const std::string card = NewCard("capture", 1626);
        const std::string before = ReadWholeFile(card + "setup/setup.ini");
        auto dialog = Open(card);
        dialog->Sheet()->SetActivePage(2);
        Control<QLineEdit>(dialog->ViewerPage(), 1024)->setText("relative/capture");
        QTest::keyClicks(Control<QLineEdit>(dialog->ViewerPage(), 1273), "Lee");
        Press(dialog.get(), 1027);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(Shown("IDS_ERROR_CAPTURE_FOLDER"));
        EXPECT_EQ(dialog->Sheet()->GetActiveIndex(), 0);
        EXPECT_EQ(ReadWholeFile(card + "setup/setup.ini"), before);
        // A folder too long for the viewer's settings file would be stored cut: refused as well, and
        // the message says why.
        m_messages.clear();
        Control<QLineEdit>(dialog->ViewerPage(), 1024)->setText(QString::fromStdString(m_capture + std::string(80, 'x')));
        Press(dialog.get(), 1027);
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].text, LoadCaption("IDS_ERROR_CAPTURE_FOLDER_TOO_LONG"));
        EXPECT_EQ(ReadWholeFile(card + "setup/setup.ini"), before);
        dialog->reject();
    }
    // The default file chosen for a card whose "setup" is a plain file.
    {
        m_messages.clear();
        const std::string card = NewCard("setupfile");
        std::ofstream(card + "setup") << "x";
        WhenModal([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("id1"), Qt::LeftButton); });
        auto dialog = Open(card);
        EXPECT_TRUE(Shown("IDS_ERROR_SETUP_SAVE_FAIL"));
        dialog->reject();
    }
}

// A settings file the card does not let OK write is named with the reason, in a box over the dialog,
// which stays open. Each case is one that stops root as well.
TEST_F(SetupDialog, AFailedSaveNamesTheFileAndTheReason) {
    struct Case {
        const char* what;
        std::function<void(const std::string& card)> spoil;
        std::string reason; // after "Cannot write FILE: "
    };
    const Case cases[] = {
        {"the settings file is a folder",
         [](const std::string& card) {
             fs::remove(card + "setup/setup.ini");
             fs::create_directory(card + "setup/setup.ini");
         },
         std::strerror(EISDIR)},
        {"a read-only settings file",
         [](const std::string& card) { fs::permissions(card + "setup/setup.ini", fs::perms(0444)); },
         std::strerror(EACCES)},
        {"the settings file is a link",
         [](const std::string& card) {
             fs::rename(card + "setup/setup.ini", card + "setup/real.ini");
             fs::create_symlink("real.ini", card + "setup/setup.ini");
         },
         "SETUP/setup.ini is a symbolic link, which is never followed"},
        {"the setup folder is a link",
         [](const std::string& card) {
             fs::rename(card + "setup", card + "real");
             fs::create_directory_symlink("real", card + "setup");
         },
         "SETUP is a symbolic link, which is never followed"},
        {"the setup folder became a file",
         [](const std::string& card) {
             fs::remove_all(card + "setup");
             std::ofstream(card + "setup") << "x";
         },
         std::strerror(ENOTDIR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_messages.clear();
        const std::string card = NewCard(std::string("spoilt-") + std::to_string(&c - cases), 1625);
        auto dialog = Open(card);
        QTest::keyClicks(Control<QLineEdit>(dialog->ViewerPage(), 1273), "Lee");
        c.spoil(card);
        Press(dialog.get(), 1027);
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_EQ(m_messages.size(), 1u);
        std::string reason = c.reason;
        if (const size_t at = reason.find("SETUP"); at != std::string::npos)
            reason.replace(at, 5, card + "setup");
        EXPECT_EQ(m_messages[0].text, LoadCaption("IDS_ERROR_SETUP_SAVE_FAIL") + "\r\n\r\nCannot write " + card +
                                          "setup/setup.ini: " + reason);
        EXPECT_EQ(m_messages[0].type, static_cast<unsigned>(MB_OK | MB_ICONERROR));
        EXPECT_EQ(m_messages[0].owner, dialog.get());
        dialog->reject();
    }
    // The default file the model chooser asks for, before the dialog is shown: the box is over the
    // dialog's owner, the window it is about to open over.
    {
        m_messages.clear();
        const std::string card = NewCard("spoilt-chosen");
        std::ofstream(card + "setup") << "x";
        QWidget owner;
        owner.show();
        CSettingDialog dialog(card, &owner);
        dialog.SetViewerConfigPath(m_config);
        WhenModal([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("id1"), Qt::LeftButton); });
        dialog.OnInitDialog();
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].text, LoadCaption("IDS_ERROR_SETUP_SAVE_FAIL") + "\r\n\r\nCannot write " + card +
                                          "setup/setup.ini: " + std::strerror(ENOTDIR));
        EXPECT_EQ(m_messages[0].owner, &owner);
    }
    // The box itself, shown by the message service: owned by the dialog, and centred over it.
    SetMessageBoxHook({});
    const std::string card = NewCard("spoilt-shown", 1625);
    auto dialog = Open(card);
    dialog->move(40, 60);
    ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->pos() == QPoint(40, 60); }, std::chrono::seconds(10)));
    fs::remove(card + "setup/setup.ini");
    fs::create_directory(card + "setup/setup.ini");
    QWidget* owner = nullptr;
    QRect box;
    QString text;
    WhenModal([&](QWidget* w) {
        owner = w->parentWidget();
        box = w->frameGeometry();
        if (auto* shown = w->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            text = shown->text();
        QTest::keyClick(w, Qt::Key_Return);
    });
    Press(dialog.get(), 1027);
    EXPECT_EQ(owner, dialog.get());
    EXPECT_TRUE(text.contains(QString::fromStdString(card + "setup/setup.ini: " + std::strerror(EISDIR))))
        << text.toStdString();
    const QRect over = dialog->frameGeometry();
    EXPECT_LE(std::abs(box.center().x() - over.center().x()), 2) << "box " << box.center().x();
    EXPECT_LE(std::abs(box.center().y() - over.center().y()), 2) << "box " << box.center().y();
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
}

// A card without a settings file: the model chooser (item 0 preselected) writes the chosen model's
// default file before the pages read it; Cancel writes nothing.
TEST_F(SetupDialog, ModelChooserOnACardWithoutSettings) {
    const std::string card = NewCard("new");
    QStringList seenItems;
    int preselected = -1;
    WhenModal([&](QWidget* w) {
        ASSERT_NE(dynamic_cast<CDlgSelectModel*>(w), nullptr);
        auto* models = w->findChild<QComboBox*>("id1106");
        for (int i = 0; i < models->count(); ++i)
            seenItems << models->itemText(i);
        preselected = models->currentIndex();
        w->grab().save(QString::fromStdString((ScreenshotFolder() / "model-chooser.png").string()));
        models->setCurrentIndex(3);
        QTest::mouseClick(w->findChild<QPushButton*>("id1"), Qt::LeftButton);
    });
    auto dialog = Open(card);
    std::cout << "screenshot: " << (ScreenshotFolder() / "model-chooser.png").string() << "\n";
    EXPECT_EQ(seenItems, QStringList({"DRUSK-S", "PELVARN-PX-5V", "PELVARN-PX-12V", "PELVARN-MX-5V", "PELVARN-MX-12V"}));
    EXPECT_EQ(preselected, 0);
    EXPECT_EQ(ReadWholeFile(card + "setup/setup.ini"), ResourceText(1625));
    EXPECT_EQ(Control<QComboBox>(dialog->RecorderPage(), 1029)->count(), 5); // the model's "E" partition
    dialog->reject();

    const std::string other = NewCard("cancelled");
    WhenModal([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("id2"), Qt::LeftButton); });
    auto cancelled = Open(other);
    EXPECT_FALSE(fs::exists(other + "setup"));
    // OK then writes the general default file and the save over it.
    Press(cancelled.get(), 1027);
    ASSERT_EQ(cancelled->result(), QDialog::Accepted);
    EXPECT_EQ(ReadWithPython(other + "setup/setup.ini")[std::make_pair(std::string("SYSTEM"), std::string("MODEL"))],
              "DRUSK-S");
}

// Without a card, or with a folder that is not a recorder card, nothing is read from or written to it:
// the full page set shows the defaults with the card's controls disabled, and OK stores only the
// capture folder.
TEST_F(SetupDialog, NoCardAndNotARecorderCard) {
    const fs::path plain = m_dir.Path() / "plain";
    fs::create_directories(plain);
    for (const std::string& root : {std::string(), plain.string() + "/"}) {
        SCOPED_TRACE(root);
        auto dialog = Open(root);
        EXPECT_TRUE(dialog->CardPath().empty());
        EXPECT_EQ(dialog->Sheet()->GetPageCount(), 5);
        EXPECT_FALSE(Control<QLineEdit>(dialog->ViewerPage(), 1273)->isEnabled());
        EXPECT_FALSE(Control<QComboBox>(dialog->ViewerPage(), 1106)->isEnabled());
        EXPECT_TRUE(Control<QLineEdit>(dialog->ViewerPage(), 1024)->isEnabled());
        EXPECT_FALSE(Control<QPushButton>(dialog->TimePage(), 1105)->isEnabled());
        EXPECT_FALSE(Control<QSlider>(dialog->RecorderPage(), 1139)->isEnabled());
        EXPECT_FALSE(Control<QSlider>(dialog->AudioVideoPage(), 1145)->isEnabled());
        EXPECT_TRUE(Control<QLabel>(dialog->AudioVideoPage(), 1189)->isEnabled());
        // Every page but the about page has its controls before it is ever shown.
        EXPECT_TRUE(dialog->RecorderPage()->IsCreated() && dialog->TimePage()->IsCreated() &&
                    dialog->AudioVideoPage()->IsCreated());
        EXPECT_FALSE(dialog->AboutPage()->IsCreated());
        if (root.empty()) {
            Screenshots(*dialog, "no-card");
        }
        const QString other =
            QString::fromStdString(std::string(OSTRAKEL_BINARY_DIR) + "/elsewhere-" + std::to_string(::getpid()));
        Control<QLineEdit>(dialog->ViewerPage(), 1024)->setText(other);
        Press(dialog.get(), 1027);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->CapturePath(), other.toStdString());
        EXPECT_TRUE(fs::is_empty(plain));
    }
}

// The compact family: four tabs, the channel controls on the recorder page, no RESOLUTION written.
TEST_F(SetupDialog, CompactFamily) {
    const std::string card = NewCard("compact");
    fs::create_directory(card + "setup");
    std::string text = ResourceText(335);
    text.replace(text.find("DRUSK-S"), 7, "DR-Q27X");
    std::ofstream(card + "setup/setup.ini", std::ios::binary) << text;
    IniMap expected = ReadWithPython(card + "setup/setup.ini");
    auto dialog = Open(card);
    ASSERT_EQ(dialog->Family(), ModelFamily::Compact);
    EXPECT_EQ(dialog->Sheet()->GetPageCount(), 4);
    ASSERT_NE(dialog->Sheet()->GetTabControl()->findChild<CWhiteTabCtrl*>(), nullptr);
    EXPECT_EQ(dialog->Sheet()->GetTabControl()->findChild<CWhiteTabCtrl*>()->StripLeft(), 278);
    EXPECT_EQ(dialog->Sheet()->GetTabControl()->tabText(2), "Time setup");
    Screenshots(*dialog, "compact");
    dialog->Sheet()->SetActivePage(1);
    QTest::mouseClick(Control<QCheckBox>(dialog->RecorderPage(), 1213), Qt::LeftButton, {}, QPoint(4, 4));
    Press(dialog.get(), 1027);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    expected[{"DRIVER", "NAME"}] = "";
    expected[{"CH1", "MIRROR"}] = "ON";
    for (const char* ch : {"CH2", "CH3", "CH4"})
        expected[{ch, "AUDIO"}] = "ON";
    EXPECT_EQ(ReadWithPython(card + "setup/setup.ini"), expected);
}

// The four channel boxes on either family's page, on a card without frame-rate and flip keys: the
// controls' numbers and ranges, the frame rates shown when the file has none (the compact family's
// CH2 records at 15 frames a second), and what OK then writes.
TEST_F(SetupDialog, ChannelBoxesOfBothFamilies) {
    struct FamilyCase {
        const char* model;
        bool compact;
        std::array<int, 4> flipIds;
        std::array<const char*, 4> rates;
    };
    const FamilyCase cases[] = {
        {"DR-Q27X", true, {1218, 1220, 1221, 1222}, {"30", "15", "30", "30"}},
        {"DRUSK-S", false, {1217, 1218, 1219, 1220}, {"30", "30", "30", "30"}},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string card = NewCard(std::string("channels-") + c.model);
        fs::create_directory(card + "setup");
        std::string text;
        {
            std::istringstream lines(ResourceText(335));
            std::string line;
            while (std::getline(lines, line))
                if (line.rfind("FRAMERATE ", 0) != 0 && line.rfind("FLIP ", 0) != 0)
                    text += line + "\n";
        }
        text.replace(text.find("DRUSK-S"), 7, c.model);
        std::ofstream(card + "setup/setup.ini", std::ios::binary) << text;
        auto dialog = Open(card);
        ASSERT_EQ(dialog->Family(), c.compact ? ModelFamily::Compact : ModelFamily::Full);
        QWidget* page = c.compact ? static_cast<QWidget*>(dialog->RecorderPage()) : dialog->AudioVideoPage();
        for (int ch = 0; ch < 4; ++ch) {
            SCOPED_TRACE(ch);
            QWidget* box = Control<QWidget>(page, 1169 + ch);
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->isVisibleTo(page));
            QSlider* quality = Control<QSlider>(box, 1145 + 2 * ch);
            QSlider* rate = Control<QSlider>(box, 1146 + 2 * ch);
            ASSERT_TRUE(quality != nullptr && rate != nullptr);
            EXPECT_EQ(std::make_pair(quality->minimum(), quality->maximum()), std::make_pair(0, 2));
            EXPECT_EQ(std::make_pair(rate->minimum(), rate->maximum()), std::make_pair(0, 6));
            EXPECT_EQ(Control<QLabel>(box, 1193 + ch)->text(), c.rates[ch]);
            EXPECT_EQ(rate->value(), std::stoi(c.rates[ch]) / 5);
            EXPECT_EQ(Control<QCheckBox>(box, 1213 + ch)->text(), "Mirror");
            EXPECT_EQ(Control<QCheckBox>(box, c.flipIds[ch])->text(), "Flip");
            EXPECT_FALSE(Control<QCheckBox>(box, c.flipIds[ch])->isChecked());
            // The resolution row belongs to the full family's page, the sound box to the compact
            // family's first channel.
            EXPECT_EQ(box->findChild<QSlider*>(QStringLiteral("id%1").arg(ch == 0 ? 1197 : 1200 + ch)) != nullptr,
                      !c.compact);
            EXPECT_EQ(box->findChild<QCheckBox*>("id1131") != nullptr, c.compact && ch == 0);
        }
        Press(dialog.get(), 1027);
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        const IniMap saved = ReadWithPython(card + "setup/setup.ini");
        for (int ch = 0; ch < 4; ++ch) {
            const std::string section = "CH" + std::to_string(ch + 1);
            EXPECT_EQ(saved.at({section, "FRAMERATE"}), c.rates[ch]) << section;
            EXPECT_EQ(saved.at({section, "FLIP"}), "OFF") << section;
        }
    }
}

// Values the lists do not hold leave them without a selection, and the save then keeps the file's
// value; the battery class is read one way; line breaks cannot add lines.
TEST_F(SetupDialog, UnselectedListsAndOddValuesAreKept) {
    const std::string card = NewCard("odd", 335);
    const std::string file = card + "setup/setup.ini";
    std::string text = ResourceText(335);
    auto set = [&](const std::string& key, const std::string& from, const std::string& to) {
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        text.replace(text.find(from, at), from.size(), to);
    };
    set("TIMEZONE", "GMT+09:00", "");
    set("[BATTERY]", "REVISION                       = 2\n", "");
    set("[BATTERY]", "THRESHOLD                      = 12.0", "THRESHOLD                      = 23.6");
    set("[BATTERY]", "TIMEOUT                        = 12", "TIMEOUT                        = 5");
    set("PARTITION", "= A", "= b");
    std::ofstream(file, std::ios::binary) << text;
    auto dialog = Open(card);
    EXPECT_EQ(Control<QComboBox>(dialog->TimePage(), 1140)->currentIndex(), -1);
    EXPECT_EQ(Control<QComboBox>(dialog->RecorderPage(), 1199)->currentIndex(), -1);
    EXPECT_EQ(Control<QComboBox>(dialog->RecorderPage(), 1200)->currentIndex(), -1);
    EXPECT_EQ(dialog->RecorderPage()->m_partitionBar->m_partitionType, "b");
    QLineEdit* number = Control<QLineEdit>(dialog->ViewerPage(), 1274);
    number->setText("12\r\n[SYSTEM]\nMODEL= X");
    Press(dialog.get(), 1027);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    const IniMap saved = ReadWithPython(file);
    EXPECT_EQ(saved.at({"SYSTEM", "TIMEZONE"}), "");
    EXPECT_EQ(saved.at({"BATTERY", "THRESHOLD"}), "23.6");
    EXPECT_EQ(saved.at({"BATTERY", "TIMEOUT"}), "5");
    EXPECT_EQ(saved.count({"BATTERY", "REVISION"}), 0u);
    EXPECT_EQ(saved.at({"STORAGE", "PARTITION"}), "A"); // "b" selects "A", as the recorder page shows it
    EXPECT_EQ(saved.at({"SYSTEM", "MODEL"}), "DRUSK-S");
    EXPECT_EQ(saved.at({"DRIVER", "NUMBER"}), "12  [SYSTEM] MODEL= X");

    // Revision 2 without V12: the 12-volt class throughout, its own voltage selected and kept.
    const std::string card2 = NewCard("v12", 335);
    std::string text2;
    {
        std::istringstream lines(ResourceText(335));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("V12 ", 0) == 0)
                continue;
            if (line.rfind("12V ", 0) == 0)
                line = "12V = 12.2";
            text2 += line + "\n";
        }
    }
    std::ofstream(card2 + "setup/setup.ini", std::ios::binary) << text2;
    auto dialog2 = Open(card2);
    EXPECT_EQ(Control<QComboBox>(dialog2->RecorderPage(), 1199)->currentText(), "12.2V");
    Press(dialog2.get(), 1027);
    const IniMap saved2 = ReadWithPython(card2 + "setup/setup.ini");
    EXPECT_EQ(saved2.at({"BATTERY", "V12"}), "1");
    EXPECT_EQ(saved2.at({"BATTERY", "12V"}), "12.2");
    EXPECT_EQ(saved2.at({"BATTERY", "THRESHOLD"}), "12.2");
    EXPECT_EQ(saved2.at({"BATTERY", "24V"}), "24.0");
}

// The settings text of a card with one key set to the value (the line written as KEY= VALUE); a key
// the section lacks is added after its header.
void SetValue(std::string& text, const std::string& section, const std::string& key, const std::string& value) {
    const size_t header = text.find("[" + section + "]\n");
    ASSERT_NE(header, std::string::npos) << section;
    const size_t body = text.find('\n', header) + 1;
    const size_t end = std::min(text.find("\n[", body), text.size());
    for (size_t line = body; line < end; line = text.find('\n', line) + 1) {
        const size_t eol = text.find('\n', line);
        const std::string current = text.substr(line, eol - line);
        if (current.rfind(key + " ", 0) == 0 || current.rfind(key + "=", 0) == 0) {
            text.replace(line, eol - line, key + "= " + value);
            return;
        }
    }
    text.insert(body, key + "= " + value + "\n");
}

// A card of the resource's default file, with the model and values given.
std::string CardText(int resource, const char* model, const std::vector<std::array<std::string, 3>>& values) {
    std::string text = ResourceText(resource);
    if (model != nullptr) { // in place, as the recorder would have written it
        const size_t value = text.find("= ", text.find("\nMODEL ")) + 2;
        text.replace(value, text.find('\n', value) - value, model);
    }
    for (const auto& [section, key, value] : values)
        SetValue(text, section, key, value);
    return text;
}

enum class Page { Viewer, Recorder, Time, AudioVideo };

// One control changed as the user would: a slider moved, a list item chosen, a button clicked, or an
// edit emptied and typed into.
struct Step {
    Page page;
    int id;
    int value = -1; // slider position or list index; -1 clicks the button
    const char* text = nullptr;
};

void Apply(CSettingDialog& dialog, const Step& step) {
    SCOPED_TRACE(step.id);
    SetupPageBase* pages[] = {dialog.ViewerPage(), dialog.RecorderPage(), dialog.TimePage(),
                              dialog.AudioVideoPage()};
    const int index = static_cast<int>(step.page);
    dialog.Sheet()->SetActivePage(index);
    QWidget* page = pages[index];
    QWidget* control = page->findChild<QWidget*>(QStringLiteral("id%1").arg(step.id));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isEnabled());
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->clear();
        QTest::keyClicks(edit, step.text);
    } else if (auto* slider = qobject_cast<QSlider*>(control)) {
        ASSERT_NE(slider->value(), step.value);
        slider->setValue(step.value);
    } else if (auto* list = qobject_cast<QComboBox*>(control)) {
        ASSERT_NE(list->currentIndex(), step.value);
        list->setCurrentIndex(step.value);
    } else {
        auto* button = qobject_cast<QAbstractButton*>(control);
        ASSERT_NE(button, nullptr);
        const bool was = button->isChecked();
        button->click();
        ASSERT_NE(button->isChecked(), was);
    }
}

// What both families change on the viewer, recorder and time pages (the partition apart): every
// control to a value other than the file's.
std::vector<Step> CommonSteps() {
    return {
        {Page::Viewer, 1273, -1, "Park Min"},
        {Page::Viewer, 1274, -1, "12GA3456"},
        {Page::Viewer, 1106, 3},  // 2 hours
        {Page::Viewer, 1462},     // MPH
        {Page::Recorder, 1139, 0}, // motion off
        {Page::Recorder, 1135, 1},
        {Page::Recorder, 1136, 2},
        {Page::Recorder, 1137, 3},
        {Page::Recorder, 1141, 8},
        {Page::Recorder, 1142, 9},
        {Page::Recorder, 1143, 10},
        {Page::Recorder, 1199, 0}, // 11.6V
        {Page::Recorder, 1200, 3}, // 48 hours
        {Page::Recorder, 1269},    // cut-off switched off (after the lists it disables)
        {Page::Time, 1140, 21},    // GMT+05:30
        {Page::Time, 1438},        // daylight saving
    };
}

// Quality, frame rate, mirror and flip of the four channels, on the page that shows them.
std::vector<Step> ChannelSteps(Page page, const std::array<int, 4>& flipIds) {
    std::vector<Step> steps;
    const int quality[4] = {0, 1, 0, 1};
    const int rate[4] = {0, 1, 3, 5};
    for (int ch = 0; ch < 4; ++ch) {
        steps.push_back({page, 1145 + 2 * ch, quality[ch]});
        steps.push_back({page, 1146 + 2 * ch, rate[ch]});
        steps.push_back({page, 1213 + ch});
        steps.push_back({page, flipIds[static_cast<size_t>(ch)]});
    }
    return steps;
}

struct SaveCase {
    const char* name;
    int resource;
    const char* model; // replaces the default file's model when set
    std::vector<Step> steps;
    const char* expected; // under tests/expected/saved
};

class SetupDialogSave : public SetupDialog {
protected:
    // Every step applied, OK pressed, and the whole file compared with the expected bytes.
    void Run(const SaveCase& c) {
        SCOPED_TRACE(c.name);
        const std::string card = NewCard(c.name);
        fs::create_directory(card + "setup");
        std::ofstream(card + "setup/setup.ini", std::ios::binary) << CardText(c.resource, c.model, {});
        auto dialog = Open(card);
        for (const Step& step : c.steps)
            Apply(*dialog, step);
        Press(dialog.get(), 1027);
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(m_messages.empty());
        EXPECT_EQ(ReadWholeFile(card + "setup/setup.ini"),
                  ReadWholeFile(std::string(OSTRAKEL_SOURCE_DIR "/viewer/setup/tests/expected/saved/") + c.expected));
    }
};

// The full family: every control of the viewer, recorder, time and audio/video pages changed, on a
// card of each default-file layout (the 1080p models offer CH1 and CH2 three resolutions and keep
// CH3 and CH4 at 704x480).
TEST_F(SetupDialogSave, EveryControlOfTheFullFamily) {
    std::vector<Step> steps = CommonSteps();
    steps.push_back({Page::Recorder, 1029, 4}); // partition E
    steps.push_back({Page::AudioVideo, 1240});  // no sound
    steps.push_back({Page::AudioVideo, 1244});  // buzzer off
    for (const Step& s : ChannelSteps(Page::AudioVideo, {1217, 1218, 1219, 1220}))
        steps.push_back(s);
    std::vector<Step> drusk = steps;
    for (const int id : {1197, 1201, 1202, 1203})
        drusk.push_back({Page::AudioVideo, id, 0}); // 704x480
    std::vector<Step> fullHd = steps;
    fullHd.push_back({Page::AudioVideo, 1197, 1}); // 1280x720
    fullHd.push_back({Page::AudioVideo, 1201, 0}); // 704x480
    const SaveCase cases[] = {
        {"drusk-s", 335, nullptr, drusk, "drusk-s.ini"},
        {"pelvarn-px-12v", 1624, nullptr, fullHd, "pelvarn-px-12v.ini"},
    };
    for (const SaveCase& c : cases)
        Run(c);
}

// The compact family: the buzzer, sound and channel controls on the recorder page, and no resolution
// written.
TEST_F(SetupDialogSave, EveryControlOfTheCompactFamily) {
    std::vector<Step> steps = CommonSteps();
    steps.push_back({Page::Recorder, 1029, 3}); // partition D (no E for this model)
    steps.push_back({Page::Recorder, 1212});    // buzzer off
    steps.push_back({Page::Recorder, 1131});    // no sound
    for (const Step& s : ChannelSteps(Page::Recorder, {1218, 1220, 1221, 1222}))
        steps.push_back(s);
    Run({"dr-q27x", 335, "DR-Q27X", steps, "dr-q27x.ini"});
}

// Values from the card are shown as the characters they hold, never as markup: a picture named in a
// value is not loaded, a font tag does not grow the label.
TEST_F(SetupDialog, CardTextIsShownAsTyped) {
    const std::string picture = m_dir.File("big.png");
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    const std::string img = "<img src=\"" + picture + "\">";
    const std::string font = "<font size=7>BIG</font>";
    const std::string bold = "<b>30</b>";
    const std::string card = NewCard("html");
    fs::create_directory(card + "setup");
    std::ofstream(card + "setup/setup.ini", std::ios::binary)
        << CardText(335, nullptr,
                    {{"GSENSOR", "DRIVING_X", img}, {"GSENSOR", "PARKING_Y", font}, {"CH2", "FRAMERATE", bold},
                     {"DRIVER", "NAME", img}});
    auto dialog = Open(card);
    Screenshots(*dialog, "html-values");
    struct Shown {
        QWidget* page;
        int id;
        const std::string& text;
    };
    const Shown labels[] = {
        {dialog->RecorderPage(), 1155, img},
        {dialog->RecorderPage(), 1159, font},
        {dialog->AudioVideoPage(), 1194, bold},
    };
    for (const Shown& s : labels) {
        SCOPED_TRACE(s.id);
        QLabel* label = Control<QLabel>(s.page, s.id);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), s.text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_LT(label->sizeHint().height(), 100); // one line of text, not the 300-pixel picture
    }
    EXPECT_EQ(Control<QLineEdit>(dialog->ViewerPage(), 1273)->text().toStdString(), img);
    // Every label of every page, captions included, is plain text.
    for (int i = 0; i < dialog->Sheet()->GetPageCount(); ++i)
        dialog->Sheet()->SetActivePage(i);
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    // Unchanged, they go back as they were (the picture's long path apart, which the save cuts).
    Press(dialog.get(), 1027);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    const IniMap saved = ReadWithPython(card + "setup/setup.ini");
    EXPECT_EQ(saved.at({"GSENSOR", "PARKING_Y"}), font);
    EXPECT_EQ(saved.at({"CH2", "FRAMERATE"}), bold);
}

// A card written in an 8-bit code page: every text value the user leaves alone is written back byte
// for byte, while a value the user edits is written as typed.
TEST_F(SetupDialog, UnchangedValuesKeepTheirBytes) {
    const std::vector<std::array<std::string, 3>> values = {
        {"DRIVER", "NAME", "\xB1\xE8\xC3\xB6\xBC\xF6"},
        {"DRIVER", "NUMBER", "\xB0\xA1\xB3\xAA 12"},
        {"GSENSOR", "DRIVING_X", "\xB1"},
        {"GSENSOR", "DRIVING_Y", "\xB2\xB3"},
        {"GSENSOR", "DRIVING_Z", "7\xFF"},
        {"GSENSOR", "PARKING_X", "\xC0\xAF"},
        {"GSENSOR", "PARKING_Y", "\xE9"},
        {"GSENSOR", "PARKING_Z", "\x80\x81"},
        {"CH1", "FRAMERATE", "\xC3\xCA"},
        {"CH2", "FRAMERATE", "\xA1\xA2"},
        {"CH3", "FRAMERATE", "1\xB5"},
        {"CH4", "FRAMERATE", "\xFE"},
    };
    struct Case {
        const char* name;
        const char* typedName; // typed into the driver-name edit, or nullptr
    };
    for (const Case& c : {Case{"unchanged", nullptr}, Case{"name-typed", "Kim"}}) {
        SCOPED_TRACE(c.name);
        const std::string card = NewCard(c.name);
        fs::create_directory(card + "setup");
        std::ofstream(card + "setup/setup.ini", std::ios::binary) << CardText(335, nullptr, values);
        auto dialog = Open(card);
        if (c.typedName != nullptr)
            Apply(*dialog, {Page::Viewer, 1273, -1, c.typedName});
        Press(dialog.get(), 1027);
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        const std::string after = ReadWholeFile(card + "setup/setup.ini");
        for (const auto& [section, key, value] : values) {
            const std::string expected =
                key == "NAME" && c.typedName != nullptr ? std::string(c.typedName) : value;
            const std::string line = "\n" + key + "= " + expected + "\n";
            EXPECT_NE(after.find(line), std::string::npos) << section << " " << key;
        }
        EXPECT_EQ(after.find("\xEF\xBF\xBD"), std::string::npos); // no replacement characters
    }
}

// The driver's name and car number show what the card holds, a missing key as the one-blank default; a
// name typed into the field as the user finds it is stored as every value is, after one blank, never
// behind the default's blank too; a field left alone writes its value back as it was.
TEST_F(SetupDialog, DriverFieldsShowAndWriteExactlyTheirText) {
    struct Case {
        const char* what;
        const char* stored; // the value in the card's file; nullptr: no such key
        const char* typed;  // typed into the field as found; nullptr: left alone
        const char* line;   // the key's line afterwards
    };
    const Case cases[] = {
        {"no key, a name typed", nullptr, "Lee", "= Lee"},
        {"no key, left alone", nullptr, nullptr, "=  "},
        {"empty, a name typed", "", "Lee", "= Lee"},
        {"empty, left alone", "", nullptr, "= "},
        {"a name, left alone", "Kim Jae", nullptr, "= Kim Jae"},
        {"a name, more typed", "Kim", "12", "= Kim12"},
    };
    for (const char* key : {"NAME", "NUMBER"}) {
        const int id = std::string(key) == "NAME" ? 1273 : 1274;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(key) + ": " + c.what);
            std::string text = ResourceText(1625);
            const size_t header = text.find("[DRIVER]\n");
            ASSERT_NE(header, std::string::npos);
            text = text.substr(0, header) + "[DRIVER]\n"; // the section holds only what the case gives
            if (c.stored != nullptr)
                SetValue(text, "DRIVER", key, c.stored);
            const std::string card = NewCard(std::string(key) + "-" + std::to_string(&c - cases));
            fs::create_directory(card + "setup");
            std::ofstream(card + "setup/setup.ini", std::ios::binary) << text;
            auto dialog = Open(card);
            QLineEdit* edit = Control<QLineEdit>(dialog->ViewerPage(), id);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->text().toStdString(), c.stored != nullptr ? c.stored : " ");
            if (c.typed != nullptr) {
                // Where a user clicks into the field: past its end, so the text goes after what it shows.
                QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 4, edit->height() / 2));
                QTest::keyClicks(edit, c.typed);
            }
            Press(dialog.get(), 1027);
            ASSERT_EQ(dialog->result(), QDialog::Accepted);
            const std::string after = ReadWholeFile(card + "setup/setup.ini");
            EXPECT_NE(after.find("\n" + std::string(key) + c.line + "\n"), std::string::npos) << after;
        }
    }
}

// The car number takes only its own characters and at most ten of them, however they arrive: typed,
// committed by an input method, pasted; a stored number beyond the limit keeps its length.
TEST_F(SetupDialog, CarNumberRulesHoweverTextArrives) {
    const std::string card = NewCard("number", 335);
    auto dialog = Open(card);
    QLineEdit* number = Control<QLineEdit>(dialog->ViewerPage(), 1274);
    ASSERT_NE(number, nullptr);
    number->setFocus();
    auto commit = [](const QString& text) {
        return [text](QLineEdit* edit) {
            QInputMethodEvent event;
            event.setCommitString(text);
            QApplication::sendEvent(edit, &event);
        };
    };
    auto paste = [](const QString& text) {
        return [text](QLineEdit* edit) {
            QApplication::clipboard()->setText(text);
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        };
    };
    auto type = [](const char* text) { return [text](QLineEdit* edit) { QTest::keyClicks(edit, text); }; };
    struct Case {
        const char* name;
        QString start;
        int cursor; // -1 selects everything
        std::function<void(QLineEdit*)> act;
        QString expected;
    };
    const Case cases[] = {
        {"typed", "", 0, type("12 ga,3;4~5-6789"), "12ga345-67"},
        {"input method between digits", "123456", 2, commit(QString::fromUtf8("가 ,~")), "123456"},
        {"input method, letters kept", "123456", 2, commit(QString::fromUtf8("a가B")), "12aB3456"},
        {"paste of twenty", "", 0, paste("ABCDEFGHIJ1234567890"), "ABCDEFGHIJ"},
        {"paste between", "1299", 2, paste(QString::fromUtf8("3 4,5~6가")), "12345699"},
        {"paste over the limit", "1234567", 7, paste("89012"), "1234567890"},
        {"paste over a selection", "12345678", -1, paste("AB CD"), "ABCD"},
        {"a longer stored number takes nothing", "12345678901", 11, paste("2"), "12345678901"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        number->setText(c.start);
        if (c.cursor < 0)
            number->selectAll();
        else
            number->setCursorPosition(c.cursor);
        c.act(number);
        EXPECT_EQ(number->text(), c.expected);
    }
    // Deleting from a longer stored number works as usual.
    number->setText("12345678901");
    number->setCursorPosition(11);
    QTest::keyClick(number, Qt::Key_Backspace);
    EXPECT_EQ(number->text(), "1234567890");
    dialog->reject();
}

// The capture folder's limit is the viewer settings file's, in characters: a folder of 78 characters
// is stored whole however many bytes they take, one of 79 is refused as too long.
TEST_F(SetupDialog, CaptureFolderLimitCountsCharacters) {
    const QString base = QString::fromUtf8(OSTRAKEL_BINARY_DIR "/");
    if (base.size() > 60)
        GTEST_SKIP() << "build folder too long to leave room for the folder name";
    struct Case {
        qsizetype chars;
        bool accepted;
    };
    for (const Case& c : {Case{78, true}, Case{79, false}}) {
        SCOPED_TRACE(c.chars);
        m_messages.clear();
        const QString folder = base + QString(c.chars - base.size(), QChar(0xAC00)); // 가, 3 bytes each
        ASSERT_GT(folder.toUtf8().size(), 79);
        const std::string card = NewCard("capture" + std::to_string(c.chars), 335);
        auto dialog = Open(card);
        Control<QLineEdit>(dialog->ViewerPage(), 1024)->setText(folder);
        Press(dialog.get(), 1027);
        if (c.accepted) {
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_TRUE(m_messages.empty());
            std::string stored;
            CIniFile::ReadEntry(nullptr, stored, CIniFile(m_config), "CAPTURE", "SAVEPATH");
            EXPECT_EQ(QString::fromStdString(stored), folder);
        } else {
            EXPECT_TRUE(dialog->isVisible());
            ASSERT_EQ(m_messages.size(), 1u);
            EXPECT_EQ(m_messages[0].text, LoadCaption("IDS_ERROR_CAPTURE_FOLDER_TOO_LONG"));
            dialog->reject();
        }
    }
}

// The sheet is as tall as its pages need: on either full-family layout the viewer, recorder and
// audio/video pages fill most of it (no empty lower band); the dialog is the sheet's height plus 75
// pixels, with OK and Cancel 20 pixels below the sheet.
TEST_F(SetupDialog, PagesFillTheSheet) {
    for (const CardCase& c : {kCards[0], kCards[2]}) {
        SCOPED_TRACE(c.name);
        auto dialog = Open(NewCard(c.name, c.resource));
        const QRect sheet = dialog->Sheet()->geometry();
        EXPECT_EQ(dialog->height(), sheet.height() + 75);
        for (const int id : {1027, 1030})
            EXPECT_EQ(Control<QWidget>(dialog.get(), id)->y(), sheet.y() + sheet.height() + 20) << id;
        SetupPageBase* pages[] = {dialog->ViewerPage(), dialog->RecorderPage(), dialog->AudioVideoPage()};
        for (SetupPageBase* page : pages) {
            dialog->Sheet()->SetActivePage(dialog->Sheet()->GetTabControl()->indexOf(page));
            QApplication::processEvents();
            int lowest = 0;
            for (const QWidget* child : page->findChildren<QWidget*>())
                if (child->isVisible())
                    lowest = std::max(lowest, child->mapTo(page, QPoint(0, child->height())).y());
            SCOPED_TRACE(dialog->Sheet()->GetActiveIndex());
            EXPECT_GE(lowest * 4, page->height() * 3) << lowest << " of " << page->height();
        }
        Screenshots(*dialog, std::string("layout-") + c.name);
    }
}

TEST(SetupPages, TimeZonesAndClockText) {
    EXPECT_EQ(TimeSetupPage::ZoneIndexOf("GMT+05:30"), 21);
    EXPECT_EQ(TimeSetupPage::ZoneIndexOf("GMT+09:00"), 27);
    EXPECT_EQ(TimeSetupPage::ZoneIndexOf(""), -1);
    EXPECT_EQ(TimeSetupPage::ZoneIndexOf("UTC"), -1);
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 11;
    t.tm_hour = 3;
    t.tm_min = 5;
    t.tm_sec = 9;
    EXPECT_EQ(TimeSetupPage::ClockFileText(t), "261211030509 ");
    EXPECT_EQ(TimeSetupPage::ClockText(t), "2026/12/11 03:05:09");
}

TEST(SetupPages, CarNumberCharacters) {
    std::string kept;
    for (char32_t c = 1; c < 256; ++c)
        if (CSetupPage::IsCarNumberChar(c))
            kept += static_cast<char>(c);
    EXPECT_EQ(kept, std::string("\b$()+-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz{}"));
}

TEST(SetupPages, PartitionBarWidthsAndPicture) {
    EXPECT_EQ(UIPartition::SegmentWidths("A", 268), (std::array<int, 4>{54, 54, 80, 80}));
    EXPECT_EQ(UIPartition::SegmentWidths("B", 268), (std::array<int, 4>{46, 70, 91, 62}));
    EXPECT_EQ(UIPartition::SegmentWidths("a", 268), UIPartition::SegmentWidths("A", 268));
    struct Case {
        const char* type;
        int x;
        QColor colour;
    };
    const QColor white(255, 255, 255), dn(179, 177, 226), ds(179, 226, 177), pm(235, 150, 118), ps(255, 0, 0);
    const Case cases[] = {
        {"A", 1, white},   {"A", 10, dn},  {"A", 60, ds},  {"A", 150, pm}, {"A", 250, ps}, {"A", 267, ps},
        {"D", 200, ds},    {"D", 150, dn}, {"E", 150, dn}, {"E", 267, dn}, {"", 150, pm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " x=" + std::to_string(c.x));
        UIPartition bar;
        bar.resize(268, 24);
        bar.m_partitionType = c.type;
        QImage image(268, 24, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        bar.DrawBar(painter);
        painter.end();
        EXPECT_EQ(QColor(image.pixel(c.x, 20)), c.colour);
        if (std::string(c.type) == "A") {
            EXPECT_EQ(QColor(image.pixel(0, 12)), QColor(200, 200, 200)); // the left frame line
            image.save(QString::fromStdString((ScreenshotFolder() / "partition-A.png").string()));
        }
    }
}

} // namespace
