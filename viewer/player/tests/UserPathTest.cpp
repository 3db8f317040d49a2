// One user's way through the main window with the real control library on the offscreen platform,
// every step through the window's own buttons, sliders and keys: open a recording file of the test
// card, play, pause, step, open the card through the card button and jump a minute, change speed and
// volume, full screen and back, capture a still (the BMP read back), print to a PDF, and exit. Each
// step waits for its effect on the engine and the control; screenshots of the way are kept.

#include "PlayerTestWindow.h"

#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/ScratchDir.h"
#include "tools/testsupport/WidgetTestSupport.h"
#include "viewer/cardmgr/ui/CDlgDiskMgr.h"
#include "viewer/controls/CBitSlider.h"
#include "viewer/player/MainWindowLayout.h"
#include "viewer/player/widgets/CDlgPrint.h"
#include "viewer/recording/Captions.h"

#include <QImage>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using playertest::CardFolder;
using playertest::HourFolder;

class UserPath : public playertest::PlayerWindowTest {
protected:
    void Click(int id) {
        CxSkinButton* button = m_dlg->Button(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isVisible()) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool WaitUntil(const std::function<bool()>& done) { return testsupport::WaitFor(done, std::chrono::seconds(60)); }
    int Second() const { return m_dlg->m_curFields.mi * 60 + m_dlg->m_curFields.ss; }
    void Screenshot(const std::string& name) {
        widgettest::SaveScreenshot(m_dlg->grab().toImage(), "test_player_userpath", name);
    }
};

TEST_F(UserPath, OpenPlayStepJumpFullScreenCapturePrintExit) {
    testsupport::ScratchDir scratch("user-path");
    const fs::path program = scratch.Path() / "program";
    fs::create_directories(program);
    const fs::path captures = scratch.Path() / "pictures" / "drive";
    std::ofstream(program / "Talvorix_config.ini") << "[CAPTURE]\r\nSAVEPATH= " << captures.string() << "\r\n";
    m_dlg->toolsProgramFolder = program.string() + "/";

    // Open the front camera's file of the first recording: its four cameras play from 12:00:00.
    const fs::path file = HourFolder() / "20160315_120000_DNF.avi";
    ASSERT_TRUE(fs::exists(file));
    m_dlg->chooseFileHook = [&](const std::string&) { return file.string(); };
    Click(mainwin::kIdOpenFile);
    ASSERT_EQ(m_dlg->m_rowCount, 1);
    EXPECT_EQ(m_dlg->m_recordList->topLevelItem(0)->text(1).toStdString(), "2016-03-15");
    EXPECT_EQ(m_dlg->m_recordList->topLevelItem(0)->text(2).toStdString(), "12:00:00");
    EXPECT_EQ(m_dlg->m_playing, 1);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_playState == kStatePlaying; }));
    ASSERT_TRUE(WaitForMorePictures());
    EXPECT_EQ(TextOf(mainwin::kIdDate), "2016-03-15");
    Screenshot("user-path-1-playing-file");

    // Pause: the play button shows play again and no more pictures are handed over.
    Click(mainwin::kIdPlay);
    EXPECT_EQ(m_dlg->m_playState, kStatePaused);
    EXPECT_EQ(m_dlg->m_playing, 0);
    EXPECT_EQ(m_dlg->Button(mainwin::kIdPlay)->toolTip().toStdString(), LoadCaption("IDS_CAPTION_TOOLTIP_PLAY"));
    QApplication::processEvents();
    const int pausedAt = m_pictures[0];
    // Step on while paused: one more picture on channel 0.
    Click(mainwin::kIdStepForward);
    ASSERT_TRUE(WaitUntil([&] { return m_pictures[0] > pausedAt; }));
    // Step back one second while paused: the position moves back.
    m_dlg->m_curFields.ss = 1;
    Click(mainwin::kIdStepBack);
    EXPECT_EQ(m_dlg->m_curFields.ss, 0);

    // Open the card through the card button, both recordings chosen, and jump to the next minute.
    m_dlg->diskManagerHook = [](DiskManagerHandOver& handOver) {
        handOver.lastTab = CDlgDiskMgr::kTabPlayList;
        handOver.selectedDrive = CardFolder().string();
        handOver.selectedRoot = CardFolder().string() + "/";
        handOver.listHandedOver = true;
        for (const char* time : {"12:00:00", "12:01:00"}) {
            PlayListRow row;
            row.number = time[4] == '0' ? "001" : "002";
            row.date = "2016-03-15";
            row.time = time;
            row.typeText = LoadCaption("IDS_CAPTION_MODE_DRIVING_NORMAL_QUARNETIX");
            handOver.rows.push_back(row);
        }
        return true;
    };
    Click(mainwin::kIdOpenCard);
    ASSERT_EQ(m_dlg->m_rowCount, 2);
    EXPECT_EQ(m_dlg->m_cardPath, CardFolder().string() + "/");
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_playState == kStatePlaying && m_dlg->m_curFields.mi == 0; }));
    Click(mainwin::kIdNextMinute);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_curFields.mi == 1 && m_dlg->m_playState == kStatePlaying; }));
    ASSERT_TRUE(WaitForMorePictures());
    EXPECT_NE(TextOf(mainwin::kIdTime).find("12:01:"), std::string::npos) << TextOf(mainwin::kIdTime);
    // And back to the first minute.
    Click(mainwin::kIdPrevMinute);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_curFields.mi == 0 && m_dlg->m_playState == kStatePlaying; }));

    // Speed one step up (2x) and back down, volume one step down, by the keyboard on the sliders.
    CBitSlider* speed = m_dlg->Slider(mainwin::kIdSpeed);
    CBitSlider* volume = m_dlg->Slider(mainwin::kIdVolume);
    speed->setFocus();
    QTest::keyClick(speed, Qt::Key_Right);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_speedNum == 2 && m_dlg->m_speedDen == 1; }));
    EXPECT_EQ(speed->GetPos(), 3);
    QTest::keyClick(speed, Qt::Key_Left);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_speedNum == 1 && m_dlg->m_speedDen == 1; }));
    volume->setFocus();
    QTest::keyClick(volume, Qt::Key_Left);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->m_volume == 4; }));
    ASSERT_TRUE(WaitForMorePictures());

    // Full screen and back by its buttons, then again and back by Escape; playing goes on throughout.
    const QRect normal = m_dlg->geometry();
    Click(mainwin::kIdFullScreen);
    ASSERT_EQ(m_dlg->m_fullScreen, 1);
    EXPECT_EQ(m_dlg->geometry(), m_dlg->screen()->geometry());
    ASSERT_TRUE(WaitForMorePictures());
    Screenshot("user-path-2-full-screen");
    Click(mainwin::kIdRestore);
    EXPECT_EQ(m_dlg->m_fullScreen, 0);
    EXPECT_EQ(m_dlg->geometry(), normal);
    Click(mainwin::kIdFullScreen);
    ASSERT_EQ(m_dlg->m_fullScreen, 1);
    QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
    EXPECT_EQ(m_dlg->m_fullScreen, 0);
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->geometry(), normal);
    EXPECT_EQ(m_dlg->m_playState, kStatePlaying);

    // Pause, capture the still: the folder is made, the file is named after the position, and the
    // message says where it went.
    Click(mainwin::kIdPlay);
    ASSERT_EQ(m_dlg->m_playState, kStatePaused);
    const std::string name = CQuorinDlg::CaptureFileName(m_dlg->m_curFields);
    m_boxes.seen.clear();
    Click(mainwin::kIdCapture);
    const fs::path still = captures / name; // "2016-03-15-1200ss.bmp"
    ASSERT_TRUE(fs::is_regular_file(still)) << (m_boxes.seen.empty() ? std::string("no message") : m_boxes.seen[0].text);
    const QImage picture(QString::fromStdString(still.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 0);
    EXPECT_GT(picture.height(), 0);
    ASSERT_EQ(m_boxes.seen.size(), 1u);
    EXPECT_NE(m_boxes.seen[0].text.find(captures.string()), std::string::npos) << m_boxes.seen[0].text;
    EXPECT_NE(m_boxes.seen[0].text.find(LoadCaption("IDS_CAPTION_CAPTURE_SUCCESS")), std::string::npos);
    Screenshot("user-path-3-paused");

    // Print the picture to a PDF through the print dialog's OK.
    const fs::path pdf = scratch.Path() / "page.pdf";
    bool hadPicture = false;
    m_dlg->printDialogHook = [&](CDlgPrint& dialog) {
        hadPicture = dialog.HasPicture();
        dialog.SetPrinterChooser([&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf.string()));
            return true;
        });
        QTimer::singleShot(0, &dialog, [&dialog] { QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton); });
    };
    Click(mainwin::kIdPrint);
    EXPECT_TRUE(hadPicture);
    EXPECT_EQ(testsupport::ReadWholeFile(pdf.string()).substr(0, 5), "%PDF-");

    // Exit: the window's run ends with Cancel, the engine stopped and the cards' files closed.
    QDialog::DialogCode result = QDialog::Accepted;
    QObject::connect(m_dlg.get(), &QDialog::finished, [&](int r) { result = static_cast<QDialog::DialogCode>(r); });
    Click(mainwin::kIdExit);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(m_dlg->isVisible());
    m_dlg.reset();
}

} // namespace
