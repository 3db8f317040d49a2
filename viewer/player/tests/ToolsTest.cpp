// The main window's tool commands with the real control library on the offscreen platform: the still
// image of a playing card (file, name, folder, message), its failures, printing to a PDF through the
// print dialog, the setup dialog with and without a card, and the updater started with its one
// parameter (a stand-in program records what it was given) on a fake machine whose mount table holds
// recorder cards.

#include "ControlLibraryTest.h"
#include "platform/paths/PathParts.h"
#include "platform/qt/ViewerDialogs.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/controls/CxSkinButton.h"
#include "viewer/player/CQuorinDlg.h"
#include "viewer/player/KelVadPlayer.h"
#include "viewer/player/widgets/CDlgPrint.h"
#include "viewer/recording/Captions.h"
#include "viewer/setup/SetupCardFiles.h"
#include "viewer/setup/dialog/CSettingDialog.h"
#include "viewer/setup/dialog/CSetupPage.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using playertest::CardFolder;

// A message box the window showed, and whether the capture file was on disk at that moment.
struct Box {
    std::string text;
    unsigned type;
    bool fileThere;
};

class ToolsTest : public playertest::ControlLibraryTest {
protected:

    void SetUp() override {
        m_dir = std::make_unique<testsupport::ScratchDir>("tools");
        m_program = m_dir->Path() / "program";
        fs::create_directories(m_program);
        m_dlg = std::make_unique<CQuorinDlg>();
        m_dlg->OnInitDialog();
        m_dlg->show();
        ASSERT_TRUE(m_dlg->m_pPlayer->Exists());
        m_dlg->toolsProgramFolder = m_program.string() + "/";
        SetMessageBoxHook([this](QWidget*, const std::string& text, unsigned type) {
            m_boxes.push_back({text, type, !m_expectFile.empty() && fs::is_regular_file(m_expectFile) &&
                                               fs::file_size(m_expectFile) > 0});
            return m_answer;
        });
    }
    void TearDown() override {
        SetMessageBoxHook({});
        m_dlg.reset();
        m_dir.reset();
    }

    // The viewer's settings file beside the program with the capture folder in it.
    void SetCaptureFolder(const std::string& folder) {
        testsupport::WriteWholeFile(m_program / "Talvorix_config.ini",
                                    "[CAPTURE]\r\nSAVEPATH= " + folder + "\r\n");
    }

    // Plays the test card until the control shows a decoded picture, then pauses.
    void PlayUntilPicture() {
        ASSERT_TRUE(m_dlg->OpenPath(CardFolder().string()));
        std::vector<uint8_t> buffer(static_cast<size_t>(KelVadPlayer::kSnapshotCapacity));
        const bool shown = testsupport::WaitFor(
            [&] {
                int32_t w = 0, h = 0, bpp = 0;
                if (m_dlg->m_playState != kStatePlaying ||
                    m_dlg->m_pPlayer->vms_getsnapshot(buffer.data(), &w, &h, &bpp) != 0 || bpp != 32) {
                    return false;
                }
                // The middle row of the picture holds something other than black.
                const size_t row = static_cast<size_t>(h / 2) * static_cast<size_t>(w) * 4;
                for (size_t i = 0; i < static_cast<size_t>(w) * 4; ++i) {
                    if (i % 4 != 3 && buffer[row + i] > 40) {
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(shown) << "no decoded picture";
        m_dlg->OnBnClickedPlay(); // pause: the picture and the position stay
        ASSERT_EQ(m_dlg->m_playState, kStatePaused);
    }
    std::unique_ptr<testsupport::ScratchDir> m_dir;
    fs::path m_program;
    std::unique_ptr<CQuorinDlg> m_dlg;
    int m_answer = IDOK; // what every message box answers
    std::vector<Box> m_boxes;
    fs::path m_expectFile;
};

TEST_F(ToolsTest, CaptureWritesThePictureNamedAfterThePlaybackPosition) {
    PlayUntilPicture();
    const fs::path folder = m_dir->Path() / "pictures" / "of" / "today"; // none of it exists yet
    SetCaptureFolder(folder.string());
    const PlayFields at = m_dlg->m_curFields;
    char name[40];
    std::snprintf(name, sizeof name, "20%02d-%02d-%02d-%02d%02d%02d.bmp", at.yy, at.mm0 + 1, at.dd, at.hh, at.mi,
                  at.ss);
    EXPECT_EQ(std::string(name).substr(0, 14), "2016-03-15-120") << name; // one of the card's minutes
    m_expectFile = folder / name;

    QTest::mouseClick(m_dlg->Button(mainwin::kIdCapture), Qt::LeftButton); // button 1007
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text,
              m_expectFile.string() + "\r\n\r\n" + LoadCaption("IDS_CAPTION_CAPTURE_SUCCESS"));
    EXPECT_EQ(m_boxes[0].type, static_cast<unsigned>(MB_OK | MB_ICONINFORMATION));
    EXPECT_TRUE(m_boxes[0].fileThere) << "the success message came before the file";

    // A valid BMP of the control's picture.
    int32_t w = 0, h = 0, bpp = 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(KelVadPlayer::kSnapshotCapacity));
    ASSERT_EQ(m_dlg->m_pPlayer->vms_getsnapshot(buffer.data(), &w, &h, &bpp), 0);
    const std::string bmp = testsupport::ReadWholeFile(m_expectFile);
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(testsupport::Le32(bmp, 2), bmp.size());
    EXPECT_EQ(testsupport::Le32(bmp, 10), 54u);
    EXPECT_EQ(testsupport::Le32(bmp, 14), 40u);
    EXPECT_EQ(static_cast<int32_t>(testsupport::Le32(bmp, 18)), w);
    EXPECT_EQ(static_cast<int32_t>(testsupport::Le32(bmp, 22)), h);
    EXPECT_EQ(testsupport::Le16(bmp, 26), 1);
    EXPECT_EQ(testsupport::Le16(bmp, 28), bpp);
    const size_t rowBytes = (static_cast<size_t>(w) * static_cast<size_t>(bpp) + 31) / 32 * 4;
    EXPECT_EQ(bmp.size(), 54u + rowBytes * static_cast<size_t>(h));
    const QImage image(QString::fromStdString(m_expectFile.string()));
    EXPECT_EQ(image.size(), QSize(w, h));

    // The name is the position's, whatever it is: 23 May 2016 10:20:05.
    m_boxes.clear();
    m_dlg->m_curFields = PlayFields{16, 4, 23, 10, 20, 5};
    m_expectFile = folder / "2016-05-23-102005.bmp";
    EXPECT_TRUE(m_dlg->CaptureToFile());
    EXPECT_TRUE(fs::is_regular_file(m_expectFile));
    EXPECT_TRUE(m_boxes.empty());

    // More captures in the same second keep every earlier picture: each gets the next free number,
    // and the message names the file written.
    const std::string first = testsupport::ReadWholeFile(m_expectFile);
    testsupport::WriteWholeFile(folder / "2016-05-23-102005-2.bmp", "an earlier picture");
    m_expectFile = folder / "2016-05-23-102005-3.bmp";
    QTest::mouseClick(m_dlg->Button(mainwin::kIdCapture), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text,
              m_expectFile.string() + "\r\n\r\n" + LoadCaption("IDS_CAPTION_CAPTURE_SUCCESS"));
    EXPECT_TRUE(m_boxes[0].fileThere);
    EXPECT_EQ(testsupport::ReadWholeFile(folder / "2016-05-23-102005.bmp"), first);
    EXPECT_EQ(testsupport::ReadWholeFile(folder / "2016-05-23-102005-2.bmp"), "an earlier picture");
    EXPECT_EQ(testsupport::ReadWholeFile(m_expectFile).substr(0, 2), "BM");
}

// Takes the capture name stem.bmp and every numbered form of it the window would try.
void TakeEveryCaptureName(const fs::path& folder, const std::string& stem) {
    fs::create_directories(folder);
    std::ofstream(folder / (stem + ".bmp")).flush();
    for (int n = 2; n <= CQuorinDlg::kMaxCaptureNumber; ++n) {
        std::ofstream(folder / (stem + "-" + std::to_string(n) + ".bmp")).flush();
    }
}

TEST(CaptureName, NumbersTheNameWhenTaken) {
    testsupport::ScratchDir dir("capture-names");
    const std::string folder = dir.Path().string();
    const std::string wanted = folder + "/2016-05-23-102005.bmp";
    EXPECT_EQ(CQuorinDlg::FreeCaptureName(folder, wanted), wanted);
    testsupport::WriteWholeFile(wanted, "x");
    EXPECT_EQ(CQuorinDlg::FreeCaptureName(folder, wanted), folder + "/2016-05-23-102005-2.bmp");
    // A dangling link and a folder count as taken: writing through the link would land elsewhere.
    fs::create_symlink(dir.Path() / "nowhere", folder + "/2016-05-23-102005-2.bmp");
    fs::create_directory(folder + "/2016-05-23-102005-3.bmp");
    EXPECT_EQ(CQuorinDlg::FreeCaptureName(folder, wanted), folder + "/2016-05-23-102005-4.bmp");
}

// The last number is still tried, and past it there is no name; another second's name is free all the same.
TEST(CaptureName, NoNameWhenEveryNumberIsTaken) {
    testsupport::ScratchDir dir("capture-names-full");
    const std::string folder = dir.Path().string();
    const std::string wanted = folder + "/2016-05-23-102005.bmp";
    TakeEveryCaptureName(dir.Path(), "2016-05-23-102005");
    const std::string last = folder + "/2016-05-23-102005-9999.bmp";
    ASSERT_TRUE(fs::exists(last));
    EXPECT_EQ(CQuorinDlg::FreeCaptureName(folder, wanted), "");
    const std::string nextSecond = folder + "/2016-05-23-102006.bmp";
    EXPECT_EQ(CQuorinDlg::FreeCaptureName(folder, nextSecond), nextSecond);
    fs::remove(last);
    EXPECT_EQ(CQuorinDlg::FreeCaptureName(folder, wanted), last);
}

// A folder that exists but takes no file, not even from root, and the system's reason for it, as
// making a file there gives it.
const fs::path kFolderTakingNoFile = "/proc/self/fdinfo";
std::string NoFileReason(const fs::path& folder) {
    const std::string probe = (folder / "probe").string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return "(a file was made in " + folder.string() + ")";
    }
    return std::strerror(error);
}

// Folders that cannot be made, not even by root, and the system's reason for each as mkdir gives it:
// one in a kernel file system that takes no new folder, and one whose name is longer than a name may be.
const fs::path kFolderNotMade = "/sys/tvx-capture";
std::string NoFolderReason(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::rmdir(folder.c_str());
        return "(" + folder.string() + " was made)";
    }
    return std::strerror(errno);
}
fs::path TooLongName(const fs::path& parent) {
    return parent / std::string(300, 'n');
}

// Nothing while the list is empty; a folder that cannot be made, a folder that takes no file and a file
// that cannot be written are reported with the folder or file named, and no success message.
TEST_F(ToolsTest, CaptureFailuresAreReported) {
    testsupport::WriteWholeFile(m_dir->Path() / "plainfile", "x");
    const fs::path blocked = kFolderTakingNoFile;
    CQuorinDlg noControl; // never set up: no control window
    noControl.toolsProgramFolder = m_dlg->toolsProgramFolder;

    struct Case {
        const char* what;
        CQuorinDlg* window;
        int rows;
        std::string folder;
        std::string message; // empty: no message at all
        bool folderMade;
        unsigned type = MB_OK | MB_ICONERROR;
    };
    // The user's default folder is offered where the settings' folder cannot be made; declined here.
    m_answer = IDCANCEL;
    std::string defaultFolder;
    GetDefaultCaptureFolder(defaultFolder);
    const std::string offerText =
        "\r\n\r\nSave the picture in your default folder instead?\r\n" + defaultFolder;
    const std::string folderText = "\r\n\r\nThe folder for captured pictures could not be created.";
    const std::string fileText = "\r\n\r\nThe picture could not be saved.";
    const std::string noNameText = "\r\n\r\nThe picture was not saved: no free name was found for it, as this name "
                                   "and all its numbered forms are taken.";
    const fs::path unmade = m_dir->Path() / "plainfile" / "sub";
    const fs::path tooLong = TooLongName(m_dir->Path()) / "sub";
    const fs::path none = m_dir->Path() / "none";
    // A name that would be markup if the message were read as rich text.
    const fs::path full = m_dir->Path() / "<b>full";
    TakeEveryCaptureName(full, "2016-05-23-102005");
    const Case cases[] = {
        {"no rows", m_dlg.get(), 0, (m_dir->Path() / "norows").string(), "", false},
        {"folder under a file", m_dlg.get(), 2, unmade.string(),
         unmade.string() + folderText + "\r\nCannot create the folder " + unmade.string() + ": " +
             (m_dir->Path() / "plainfile").string() + " is a file, not a folder" + offerText,
         false, MB_OKCANCEL | MB_ICONWARNING},
        {"folder the system refuses: its reason", m_dlg.get(), 2, kFolderNotMade.string(),
         kFolderNotMade.string() + folderText + "\r\nCannot create the folder " + kFolderNotMade.string() +
             ": " + NoFolderReason(kFolderNotMade) + offerText,
         false, MB_OKCANCEL | MB_ICONWARNING},
        {"a parent's name too long: it is named with the reason", m_dlg.get(), 2, tooLong.string(),
         tooLong.string() + folderText + "\r\nCannot create the folder " + tooLong.parent_path().string() + ": " +
             NoFolderReason(tooLong.parent_path()) + offerText,
         false, MB_OKCANCEL | MB_ICONWARNING},
        {"folder takes no file: the reason, and the user's folder offered", m_dlg.get(), 2, blocked.string(),
         (blocked / "2016-05-23-102005.bmp").string() + fileText + "\r\nCannot create a file in " +
             blocked.string() + ": " + NoFileReason(blocked) + offerText,
         true, MB_OKCANCEL | MB_ICONWARNING},
        {"no control window", &noControl, 2, none.string(),
         (none / "2016-05-23-102005.bmp").string() + fileText, true},
        {"every name taken", m_dlg.get(), 2, full.string(),
         full.string() + "\r\n2016-05-23-102005.bmp" + noNameText, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_boxes.clear();
        SetCaptureFolder(c.folder);
        c.window->m_rowCount = c.rows;
        c.window->m_curFields = PlayFields{16, 4, 23, 10, 20, 5};
        c.window->OnBnClickedCapture();
        if (c.message.empty()) {
            EXPECT_TRUE(m_boxes.empty());
        } else {
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_EQ(m_boxes[0].text, c.message);
            EXPECT_EQ(m_boxes[0].type, c.type);
        }
        std::error_code ec;
        EXPECT_EQ(fs::is_directory(c.folder, ec), c.folderMade);
        EXPECT_FALSE(c.window->CaptureToFile());
    }
    EXPECT_FALSE(fs::exists(m_dir->Path() / "norows"));
    // The taken names are left as they were.
    EXPECT_EQ(fs::file_size(full / "2016-05-23-102005.bmp"), 0u);
    EXPECT_EQ(fs::file_size(full / "2016-05-23-102005-9999.bmp"), 0u);
}

// A capture folder from the settings that cannot be made or takes no file (another user's, say): the
// user is told so, with the reason, and offered their own default folder, which takes the picture when
// accepted. Where the default
// folder is the one that cannot be made, there is nothing to offer.
TEST_F(ToolsTest, AFolderThatCannotBeMadeOffersTheUsersDefault) {
    PlayUntilPicture();
    const fs::path home = m_dir->Path() / "home";
    fs::create_directories(home);
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    struct HomeBack {
        std::string home;
        bool had;
        ~HomeBack() {
            if (had)
                ::setenv("HOME", home.c_str(), 1);
            else
                ::unsetenv("HOME");
        }
    } homeBack{savedHome, oldHome != nullptr};
    const fs::path defaultFolder = home / "Talvorix" / "capture";
    const fs::path unmade = m_dir->Path() / "plainfile" / "theirs";
    testsupport::WriteWholeFile(m_dir->Path() / "plainfile", "x");
    const std::string folderText = "\r\n\r\nThe folder for captured pictures could not be created.";
    const std::string offer = unmade.string() + folderText + "\r\nCannot create the folder " + unmade.string() +
                              ": " + (m_dir->Path() / "plainfile").string() + " is a file, not a folder" +
                              "\r\n\r\nSave the picture in your default folder instead?\r\n" +
                              defaultFolder.string();
    // A folder the system refuses to make: the same offer, with its reason.
    const std::string refusedOffer = kFolderNotMade.string() + folderText + "\r\nCannot create the folder " +
                                     kFolderNotMade.string() + ": " + NoFolderReason(kFolderNotMade) +
                                     "\r\n\r\nSave the picture in your default folder instead?\r\n" +
                                     defaultFolder.string();
    struct Case {
        const char* what;
        int answer;
        bool defaultBlocked; // a file where the default folder's parent would go
        std::string savePath;
        std::vector<std::pair<std::string, unsigned>> boxes;
        bool writtenInDefault;
    };
    const fs::path written = defaultFolder / "2016-05-23-102005.bmp";
    // A folder that is there but takes no file: the same offer, with the reason.
    const std::string noFileOffer = (kFolderTakingNoFile / "2016-05-23-102005.bmp").string() +
                                    "\r\n\r\nThe picture could not be saved.\r\nCannot create a file in " +
                                    kFolderTakingNoFile.string() + ": " + NoFileReason(kFolderTakingNoFile) +
                                    "\r\n\r\nSave the picture in your default folder instead?\r\n" +
                                    defaultFolder.string();
    const Case cases[] = {
        {"declined", IDCANCEL, false, unmade.string(), {{offer, MB_OKCANCEL | MB_ICONWARNING}}, false},
        {"accepted",
         IDOK,
         false,
         unmade.string(),
         {{offer, MB_OKCANCEL | MB_ICONWARNING},
          {written.string() + "\r\n\r\n" + LoadCaption("IDS_CAPTION_CAPTURE_SUCCESS"),
           MB_OK | MB_ICONINFORMATION}},
         true},
        {"a folder that takes no file, declined",
         IDCANCEL,
         false,
         kFolderTakingNoFile.string(),
         {{noFileOffer, MB_OKCANCEL | MB_ICONWARNING}},
         false},
        {"a folder that takes no file, accepted",
         IDOK,
         false,
         kFolderTakingNoFile.string(),
         {{noFileOffer, MB_OKCANCEL | MB_ICONWARNING},
          {written.string() + "\r\n\r\n" + LoadCaption("IDS_CAPTION_CAPTURE_SUCCESS"),
           MB_OK | MB_ICONINFORMATION}},
         true},
        {"a folder the system refuses, accepted",
         IDOK,
         false,
         kFolderNotMade.string(),
         {{refusedOffer, MB_OKCANCEL | MB_ICONWARNING},
          {written.string() + "\r\n\r\n" + LoadCaption("IDS_CAPTION_CAPTURE_SUCCESS"),
           MB_OK | MB_ICONINFORMATION}},
         true},
        {"the default folder itself cannot be made",
         IDOK,
         true,
         defaultFolder.string(),
         {{defaultFolder.string() + folderText + "\r\nCannot create the folder " + defaultFolder.string() + ": " +
               (home / "Talvorix").string() + " is a file, not a folder",
           MB_OK | MB_ICONERROR}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home / "Talvorix");
        if (c.defaultBlocked)
            testsupport::WriteWholeFile(home / "Talvorix", "x");
        SetCaptureFolder(c.savePath);
        m_answer = c.answer;
        m_boxes.clear();
        m_expectFile = written;
        m_dlg->m_curFields = PlayFields{16, 4, 23, 10, 20, 5};
        m_dlg->OnBnClickedCapture();
        ASSERT_EQ(m_boxes.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(m_boxes[i].text, c.boxes[i].first);
            EXPECT_EQ(m_boxes[i].type, c.boxes[i].second);
        }
        EXPECT_EQ(fs::is_regular_file(written), c.writtenInDefault);
        EXPECT_FALSE(fs::exists(unmade));
        // The offer is for this picture: the settings keep their folder.
        EXPECT_EQ(m_dlg->CaptureFolder(), c.savePath);
    }
}

TEST(CaptureFolder, SettingOrTheDefault) {
    testsupport::ScratchDir dir("tools-folder");
    CQuorinDlg dlg;
    dlg.toolsProgramFolder = dir.Path().string();
    std::string defaultFolder;
    GetDefaultCaptureFolder(defaultFolder);
    const std::pair<const char*, std::string> cases[] = {
        {nullptr, defaultFolder},                  // no settings file
        {"[GENERAL]\nX= 1\n", defaultFolder},       // no entry
        {"[CAPTURE]\nSAVEPATH=\n", defaultFolder},  // empty entry
        {"[CAPTURE]\nSAVEPATH= pics\n", defaultFolder}, // relative: not where the program was started
        {"[CAPTURE]\nSAVEPATH= /data/My Pictures\n", "/data/My Pictures"},
    };
    for (const auto& [file, want] : cases) {
        fs::remove(dir.Path() / "Talvorix_config.ini");
        if (file != nullptr) {
            testsupport::WriteWholeFile(dir.Path() / "Talvorix_config.ini", file);
        }
        EXPECT_EQ(dlg.CaptureFolder(), want) << (file ? file : "(none)");
    }
    EXPECT_EQ(CQuorinDlg::CaptureFileName(PlayFields{16, 4, 23, 10, 20, 5}), "2016-05-23-102005.bmp");
    EXPECT_EQ(CQuorinDlg::CaptureFileName(PlayFields{0, 11, 31, 23, 59, 59}), "2000-12-31-235959.bmp");
}

TEST_F(ToolsTest, PrintCommandPrintsTheControlsPictureToAPdf) {
    PlayUntilPicture();
    const std::string pdf = m_dir->File("page.pdf");
    bool hadPicture = false;
    m_dlg->printDialogHook = [&](CDlgPrint& dialog) {
        hadPicture = dialog.HasPicture();
        dialog.SetPrinterChooser([&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf));
            return true;
        });
        QTimer::singleShot(0, &dialog, [&dialog] { QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton); });
    };
    QTest::mouseClick(m_dlg->Button(mainwin::kIdPrint), Qt::LeftButton); // button 1006
    EXPECT_TRUE(hadPicture);
    const std::string bytes = testsupport::ReadWholeFile(pdf);
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    // The page holds the picture: something on it is not white.
    const auto tool = testsupport::RunTool({"pdftoppm", "-r", "20", "-png", "-singlefile", pdf, m_dir->File("page")});
    ASSERT_EQ(tool.exitCode, 0) << "pdftoppm (poppler-utils): " << tool.output;
    const QImage page = QImage(QString::fromStdString(m_dir->File("page.png"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(page.isNull());
    int inked = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            inked += (page.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF ? 1 : 0;
        }
    }
    EXPECT_GT(inked, page.width() * page.height() / 20);

    // Without a control window the dialog has no picture and OK prints nothing.
    CQuorinDlg noControl;
    bool asked = false;
    noControl.printDialogHook = [&](CDlgPrint& dialog) {
        hadPicture = dialog.HasPicture();
        dialog.SetPrinterChooser([&](QPrinter&) { return asked = true; });
        QTimer::singleShot(0, &dialog, [&dialog] { QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton); });
    };
    noControl.OnBnClickedPrint();
    EXPECT_FALSE(hadPicture);
    EXPECT_FALSE(asked);
}

// The setup dialog gets the open card's root; with none open it edits only the viewer's settings.
TEST_F(ToolsTest, SetupOpensTheDialogForTheOpenCard) {
    const std::string card = (m_dir->Path() / "card").string() + "/";
    fs::create_directories(card + "vorlanth");
    ASSERT_TRUE(SetupCardFiles::WriteSetupResource(card, SetupCardFiles::kGeneralDefaultResource));
    const std::string before = testsupport::ReadWholeFile(SetupCardFiles::SetupFilePath(card));
    for (const std::string& open : {std::string(), card}) {
        SCOPED_TRACE(open.empty() ? "no card" : "card");
        m_dlg->m_cardPath = open;
        bool seen = false;
        testsupport::WhenModal([&](QWidget* w) {
            auto* dialog = dynamic_cast<CSettingDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            seen = true;
            EXPECT_EQ(dialog->CardPath(), open);
            EXPECT_EQ(dialog->parentWidget(), m_dlg.get());
            // The card's own controls are usable only with a card; the capture folder always.
            EXPECT_EQ(dialog->ViewerPage()->findChild<QLineEdit*>("id1273")->isEnabled(), !open.empty());
            EXPECT_TRUE(dialog->ViewerPage()->findChild<QLineEdit*>("id1024")->isEnabled());
            QTest::mouseClick(dialog->findChild<QPushButton*>("id1030"), Qt::LeftButton); // Cancel
        });
        QTest::mouseClick(m_dlg->Button(mainwin::kIdSetup), Qt::LeftButton); // button 1005
        EXPECT_TRUE(seen);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_EQ(testsupport::ReadWholeFile(SetupCardFiles::SetupFilePath(card)), before);
    EXPECT_TRUE(m_boxes.empty());
}

// A machine with a fake mount table, sysfs and udev database over real folders: every volume is a
// FAT32 card in a USB card reader with a vorlanth folder.
class FakeCards {
public:
    explicit FakeCards(const fs::path& base) : m_base(base) {
        roots.mountInfo = (base / "mountinfo").string();
        roots.sys = (base / "sys").string();
        roots.udevData = (base / "udev").string();
        m_table = "22 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw\n";
        testsupport::WriteWholeFile(roots.mountInfo, m_table);
    }
    // Adds a card mounted at base/mnt/name; answers its mount point.
    std::string Add(const std::string& name) {
        const int minor = 17 + 16 * m_count++;
        const std::string dev = "8:" + std::to_string(minor);
        const std::string disk = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:" +
                                 std::to_string(m_count) + "/block/sd" + std::string(1, static_cast<char>('a' + m_count));
        const std::string part = "part1";
        testsupport::WriteWholeFile(m_base / "sys" / disk / "removable", "1\n");
        testsupport::WriteWholeFile(m_base / "sys" / disk / part / "partition", "1\n");
        fs::create_directories(m_base / "sys" / "dev" / "block");
        fs::create_directory_symlink(fs::path("../..") / disk / part, m_base / "sys" / "dev" / "block" / dev);
        testsupport::WriteWholeFile(m_base / "udev" / ("b" + dev),
                                    "E:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32\n");
        const fs::path mount = m_base / "mnt" / name;
        fs::create_directories(mount / "vorlanth");
        m_table += std::to_string(30 + m_count) + " 22 " + dev + " / " + Escaped(mount.string()) +
                   " rw - vfat /dev/sdx1 rw\n";
        testsupport::WriteWholeFile(roots.mountInfo, m_table);
        return mount.string();
    }
    SystemRoots roots;

private:
    // The mount table's octal escapes for blank, tab, line feed and backslash.
    static std::string Escaped(const std::string& path) {
        std::string out;
        for (char c : path) {
            switch (c) {
            case ' ': out += "\\040"; break;
            case '\t': out += "\\011"; break;
            case '\n': out += "\\012"; break;
            case '\\': out += "\\134"; break;
            default: out += c;
            }
        }
        return out;
    }
    fs::path m_base;
    std::string m_table;
    int m_count = 0;
};

// A stand-in updater that writes its argument count and each argument into files beside itself, its
// blocked signals (as /proc shows them), then a marker that it is done.
constexpr const char* kStandIn = R"(#!/bin/sh
printf '%s' "$#" > "$0.argc"
i=0
for a in "$@"; do printf '%s' "$a" > "$0.arg$i"; i=$((i+1)); done
grep '^SigBlk:' /proc/$$/status | cut -f2 > "$0.sigblk"
: > "$0.done"
)";

TEST_F(ToolsTest, UpdaterGetsTheVersionAndTheCardsAsOneArgument) {
    const fs::path updater = m_program / "Talvorix_update";
    testsupport::WriteWholeFile(updater, kStandIn);
    fs::permissions(updater, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The viewer's UI thread blocks the termination signals (a thread of their own takes them); the
    // updater must still end on them.
    struct BlockedTerminationSignals {
        sigset_t before{};
        BlockedTerminationSignals() {
            sigset_t termination;
            sigemptyset(&termination);
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
                sigaddset(&termination, signal);
            }
            ::pthread_sigmask(SIG_BLOCK, &termination, &before);
        }
        ~BlockedTerminationSignals() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    } blocked;
    auto run = [&]() -> std::vector<std::string> {
        for (const char* suffix : {".argc", ".arg0", ".arg1", ".sigblk", ".done"}) {
            fs::remove(updater.string() + suffix);
        }
        QTest::mouseClick(m_dlg->Button(mainwin::kIdUpdate), Qt::LeftButton); // button 1002
        EXPECT_TRUE(testsupport::WaitFor([&] { return fs::exists(updater.string() + ".done"); },
                                         std::chrono::seconds(30)));
        std::vector<std::string> args;
        const int argc = std::atoi(testsupport::ReadWholeFile(updater.string() + ".argc").c_str());
        for (int i = 0; i < argc; ++i) {
            args.push_back(testsupport::ReadWholeFile(updater.string() + ".arg" + std::to_string(i)));
        }
        const unsigned long long updaterBlocks =
            std::strtoull(testsupport::ReadWholeFile(updater.string() + ".sigblk").c_str(), nullptr, 16);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            EXPECT_EQ((updaterBlocks >> (signal - 1)) & 1u, 0u) << "the updater starts with signal " << signal
                                                                << " blocked";
        }
        return args;
    };

    FakeCards machine(m_dir->Path() / "machine");
    m_dlg->toolsSystemRoots = machine.roots;
    EXPECT_EQ(run(), std::vector<std::string>{"v=1050\n"}); // no card

    // Blanks, quotes, a semicolon and a dollar sign reach the updater as they are; a mount point with
    // a line break would read as two lines and is left out.
    const std::string odd = machine.Add("CARD \"A\" it's; touch pwned $HOME");
    const std::string plain = machine.Add("card2");
    machine.Add("new\nv=9999");
    EXPECT_EQ(run(), std::vector<std::string>{"v=1050\ndr=" + odd + "\n" + plain + "\n"});
    EXPECT_TRUE(m_boxes.empty());

    // No updater beside the program: nothing happens and nothing is said.
    fs::remove(updater);
    m_dlg->OnBnClickedUpgrade();
    CQuorinDlg noControl;
    noControl.toolsProgramFolder = (m_dir->Path() / "nowhere").string();
    noControl.OnBnClickedUpgrade();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_boxes.empty());
}

TEST(UpdaterParameters, Text) {
    EXPECT_EQ(CQuorinDlg::UpdaterParameters({}), "v=1050\n");
    EXPECT_EQ(CQuorinDlg::UpdaterParameters({"/media/u/E/", "/media/u/G/"}), "v=1050\ndr=/media/u/E\n/media/u/G\n");
    EXPECT_EQ(CQuorinDlg::UpdaterParameters({"/media/u/a\nb/"}), "v=1050\n");
}

} // namespace
