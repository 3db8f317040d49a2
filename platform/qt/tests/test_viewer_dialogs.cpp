/*
 * Exercises the Qt dialog layer through its public calls: ShowMessage boxes, BrowseFolder and
 * PumpMessages. Each interactive test registers a WhenModal handler before the call that opens a
 * dialog. The handler inspects the widget it is given and then closes it, because the call blocks
 * until the dialog is answered. The string table and the config file sit beside the module folder,
 * and each test creates and removes them itself.
 */
#include "platform/ini/CIniFile.h"
#include "platform/paths/PathParts.h"
#include "platform/paths/TextConversion.h"
#include "platform/qt/ViewerDialogs.h"

#include <gtest/gtest.h>

#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/ScratchDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using testsupport::WhenModal;

namespace {

// Registered during static initialisation, so the QApplication set-up runs before any test builds
// a widget; the variable exists only for that registration.
[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

// Appends name to the folder as it stands, with no separator added between them.
std::string ModuleFile(const char* name) {
    std::string folder;
    GetModuleFolder(folder);
    return folder + name;
}

TEST(ViewerDialogs, MessageBoxesCarryTheLanguageTablesCaptions) {
    const std::string table = ModuleFile("Talvorix_string.ini");
    {
        const std::string text =
            "[STRINGTABLE]\r\nIDS_CAPTION_OK = \"Bestätigen\"\r\nIDS_CAPTION_CANCEL = \"Abbrechen\"\r\n";
        // The table is written as UTF-16LE with a leading byte-order mark, so the lookup below
        // must decode that encoding to find the captions.
        const std::string bytes = "\xFF\xFE" + textconv::Utf8ToUtf16Le(text);
        std::ofstream(table, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The viewer hands in its language-table lookup at start-up; this one reads the same table.
    SetButtonCaptions([table](const std::string& key) {
        std::string text;
        // A CIniFile is built from the table path on every lookup, and ReadEntry's result is what
        // the caption hook hands back.
        return CIniFile::ReadEntry(nullptr, text, CIniFile(table), "STRINGTABLE", key);
    });
    struct Case {
        unsigned type;
        QMessageBox::StandardButton press;
        int result;
        QString okText, cancelText;
        QMessageBox::Icon icon;
    };
    // An empty okText or cancelText means the box has no such button, so the seen value stays
    // empty; MB_YESNO, for one, has neither an Ok nor a Cancel button.
    const Case cases[] = {
        {MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Cancel, IDCANCEL, "Bestätigen", "Abbrechen",
         QMessageBox::Question},
        {MB_OKCANCEL, QMessageBox::Ok, IDOK, "Bestätigen", "Abbrechen", QMessageBox::NoIcon},
        {MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK, "Bestätigen", "", QMessageBox::Critical},
        {MB_YESNO | MB_ICONWARNING, QMessageBox::No, IDNO, "", "", QMessageBox::Warning},
        {MB_YESNOCANCEL, QMessageBox::Yes, IDYES, "", "Abbrechen", QMessageBox::NoIcon},
        {MB_RETRYCANCEL, QMessageBox::Retry, IDRETRY, "", "Abbrechen", QMessageBox::NoIcon},
    };
    for (const Case& c : cases) {
        QString seenTitle, seenText, seenOk, seenCancel;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            seenTitle = box->windowTitle();
            seenText = box->text();
            seenIcon = box->icon();
            if (auto* ok = box->button(QMessageBox::Ok))
                seenOk = ok->text();
            if (auto* cancel = box->button(QMessageBox::Cancel))
                seenCancel = cancel->text();
            // Clicking c.press ends the modal box, and ShowMessage must map that button to
            // c.result, for example QMessageBox::Retry to IDRETRY.
            box->button(c.press)->click();
        });
        EXPECT_EQ(ShowMessage("Format complete.\r\n\r\n한글", c.type), c.result) << c.type;
        EXPECT_EQ(seenTitle, "Talvorix");
        // The text goes in as UTF-8 and must arrive unchanged, with its CR LF pairs and non-ASCII
        // characters.
        EXPECT_EQ(seenText, QString::fromUtf8("Format complete.\r\n\r\n한글"));
        EXPECT_EQ(seenOk, c.okText) << c.type;
        EXPECT_EQ(seenCancel, c.cancelText) << c.type;
        EXPECT_EQ(seenIcon, c.icon) << c.type;
    }
    fs::remove(table);
}

// A message that quotes a name from a card shows the name's characters: markup in it is not rendered
// (no picture read from the disk, no font change).
TEST(ViewerDialogs, QuotedNamesAreShownAsTyped) {
    const fs::path base = testsupport::MakeUniqueDir("message-box");
    const std::string picture = (base / "big.png").string();
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    // Shown as rich text, this markup would make the label load the 300 by 300 picture and grow to
    // its height.
    const std::string text = "<img src=\"" + picture + "\"><font size=7>REC_0001.avi</font>";
    QString seenText;
    Qt::TextFormat seenFormat = Qt::AutoText;
    int labelHeight = 0;
    WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        seenText = box->text();
        seenFormat = box->textFormat();
        // The label is found by its object name; if it is not found, labelHeight stays 0 and the
        // first height check fails.
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label"))
            labelHeight = label->sizeHint().height();
        box->button(QMessageBox::Ok)->click();
    });
    ShowMessage(text, MB_OK);
    EXPECT_EQ(seenText.toStdString(), text);
    EXPECT_EQ(seenFormat, Qt::PlainText);
    EXPECT_GT(labelHeight, 0);
    EXPECT_LT(labelHeight, 100); // a line of text, not the 300-pixel picture
    fs::remove_all(base);
}

TEST(ViewerDialogs, FolderBrowserRemembersTheChosenFolder) {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and must end
    // in that suffix.
    std::string pattern = (fs::temp_directory_path() / "browse_test_XXXXXX").string();
    const fs::path base = ::mkdtemp(pattern.data());
    fs::create_directories(base / "start");
    fs::create_directories(base / "영상");
    const std::string config = ModuleFile("Talvorix_config.ini");
    // Removing any leftover config first leaves the entry written next as the only OPENFOLDERPATH,
    // and the dialog must start in that folder.
    fs::remove(config);
    ASSERT_TRUE(
        CIniFile::WriteEntry(CIniFile(config), "GENERAL", "OPENFOLDERPATH", (base / "start").string()));

    QString startedIn;
    WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        startedIn = dialog->directory().absolutePath();
        dialog->setDirectory(QString::fromStdString(base.string()));
        dialog->selectFile(QString::fromUtf8((base / "영상").string().c_str()));
        // The call is queued so that accept runs after this handler returns, from the dialog's own
        // event loop.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    // A non-empty start value shows that a successful browse overwrites it.
    std::string chosen = "stale";
    EXPECT_TRUE(BrowseFolder(chosen, "Select the folder", nullptr));
    EXPECT_EQ(startedIn.toStdString(), (base / "start").string());
    EXPECT_EQ(chosen, (base / "영상").string());
    std::string remembered;
    CIniFile::ReadEntry(nullptr, remembered, CIniFile(config), "GENERAL", "OPENFOLDERPATH");
    EXPECT_EQ(remembered, chosen);

    // Cancelling must return false and empty chosen rather than keep the previous folder.
    WhenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(BrowseFolder(chosen, "Select the folder", nullptr));
    EXPECT_EQ(chosen, "");

    fs::remove(config);
    fs::remove_all(base);
}

TEST(ViewerDialogs, AnAnswererStandsInForTheUserUntilItIsCleared) {
    std::vector<std::pair<std::string, unsigned>> asked;
    // While set, the answerer receives each message's text and type, and its return value replaces
    // the user's button.
    SetMessageBoxAnswer([&](const std::string& text, unsigned type) {
        asked.emplace_back(text, type);
        return IDCANCEL;
    });
    EXPECT_EQ(ShowMessage("Format?", MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
    // The overload that takes a leading pointer goes through the same answerer.
    EXPECT_EQ(ShowMessage(nullptr, "Done.", MB_OK), IDCANCEL);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(std::string("Format?"), MB_OKCANCEL | MB_ICONQUESTION));
    EXPECT_EQ(asked[1].second, MB_OK);
    // An empty function clears the answerer.
    SetMessageBoxAnswer({});
    // Cleared: the real box shows again.
    WhenModal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); });
    EXPECT_EQ(ShowMessage("Shown.", MB_OK), IDOK);
    // The count is still two, so the cleared answerer was not called for the box that was shown.
    EXPECT_EQ(asked.size(), 2u);
}

TEST(ViewerDialogs, PumpMessagesDeliversPostedEvents) {
    bool ran = false;
    // A zero-delay single shot is delivered only by the event loop, so ran turns true only if
    // PumpMessages processes pending events.
    QTimer::singleShot(0, [&ran] { ran = true; });
    PumpMessages(nullptr);
    EXPECT_TRUE(ran);
}

} // namespace
