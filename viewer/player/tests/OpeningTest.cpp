// The card and file commands of the main window with the real control library on the offscreen
// platform: the disk manager run from the card button over a generated card (OK loads and plays the
// checked minutes behind the progress dialog, Cancel leaves an empty player), the minutes a card load
// asks for, the open-file command over real and foreign files with the folder it remembers (never
// through a link in the settings file's place), and the load progress arithmetic.

#include "PlayerTestWindow.h"

#include "platform/ini/CIniFile.h"
#include "platform/paths/PathParts.h"
#include "platform/paths/TextConversion.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/ScratchDir.h"
#include "tools/testsupport/WidgetTestSupport.h"
#include "viewer/cardmgr/ui/CDlgDiskMgr.h"
#include "viewer/cardmgr/ui/CPagePlayList.h"
#include "viewer/cardmgr/ui/CardServices.h"
#include "viewer/controls/CColoredListCtrl.h"
#include "viewer/controls/DlgProgress.h"
#include "viewer/recording/Captions.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using playertest::CardFolder;
using playertest::HourFolder;
using testsupport::ScratchDir;

constexpr const char* kProgram = "test_player_opening";

CardDrive Drive(const std::string& root, const std::string& device) {
    CardDrive drive;
    drive.root = root;
    drive.mountPoint = root.substr(0, root.size() - 1);
    drive.device = device;
    drive.fileSystem = "FAT32";
    drive.hotplugKind = 2;
    return drive;
}

// The generated card on the play list; a removable drive for the format page, so that the disk
// manager does not close for want of one.
CardServices TestServices() {
    const std::vector<CardDrive> cards = {Drive(CardFolder().string() + "/", "/dev/test-card")};
    CardDrive removable;
    removable.device = "/nonexistent/card.img";
    removable.fileSystem = "FAT32";
    removable.hotplugKind = 2;
    CardServices services;
    services.listDrives = [cards, removable](CardDriveKind kind) {
        return kind == CardDriveKind::RecorderCards ? cards : std::vector<CardDrive>{removable};
    };
    return services;
}

PlayListRow Row(const std::string& number, const std::string& date, const std::string& time) {
    PlayListRow row;
    row.number = number;
    row.date = date;
    row.time = time;
    row.typeText = LoadCaption("IDS_CAPTION_MODE_DRIVING_NORMAL_QUARNETIX");
    return row;
}

int Key(int minute) {
    return MinuteKey(16, 2, 15, 12, minute); // 2016-03-15 12:mm
}

std::string ConfigFile() {
    std::string folder;
    GetModuleFolder(folder);
    return folder + "Talvorix_config.ini";
}

std::string Remembered() {
    std::string value;
    CIniFile::ReadEntry(nullptr, value, CIniFile(ConfigFile()), "GENERAL", "OPENFOLDERPATH");
    return value;
}

class Opening : public playertest::PlayerWindowTest {
protected:
    // The rows of the main window's list, each as its four texts.
    std::vector<std::vector<std::string>> ListRows() const {
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < m_dlg->m_recordList->topLevelItemCount(); ++r) {
            std::vector<std::string> texts;
            for (int c = 0; c < 4; ++c) {
                texts.push_back(m_dlg->m_recordList->topLevelItem(r)->text(c).toStdString());
            }
            rows.push_back(texts);
        }
        return rows;
    }

    void ExpectEmptyPlayer() const {
        EXPECT_EQ(m_dlg->m_rowCount, 0);
        EXPECT_EQ(m_dlg->m_recordList->topLevelItemCount(), 0);
        EXPECT_TRUE(m_dlg->m_minuteKeys.empty());
        EXPECT_EQ(m_dlg->m_playState, kStateIdle);
        EXPECT_EQ(m_dlg->m_playing, 0);
        EXPECT_EQ(m_dlg->m_dataCtrl.m_hourCount, 0);
        EXPECT_TRUE(m_dlg->m_pProgressDlg->isHidden());
        for (int id : {CQuorinDlg::kIdDate, CQuorinDlg::kIdTime}) {
            EXPECT_TRUE(m_dlg->Text(id)->isVisible()) << id;
            EXPECT_EQ(TextOf(id), "") << id;
        }
    }
};

} // namespace

TEST_F(Opening, DiskManagerHandsTheCheckedRowsToThePlayerWhichPlaysThem) {
    m_dlg->UseCardServices(TestServices());
    // The bar's values as the load sets them, with whether the progress dialog was shown meanwhile.
    std::vector<std::pair<int, bool>> bar;
    m_dlg->m_pProgressDlg->Progress().setValue(57); // where a load before might have left it
    QObject::connect(&m_dlg->m_pProgressDlg->Progress(), &QProgressBar::valueChanged,
                     [&](int value) { bar.emplace_back(value, m_dlg->m_pProgressDlg->isVisible()); });
    std::vector<PlayListRow> offered;
    bool progressHiddenMeanwhile = false;
    testsupport::WhenModal([&](QWidget* w) {
        auto* diskManager = qobject_cast<CDlgDiskMgr*>(w);
        ASSERT_NE(diskManager, nullptr);
        progressHiddenMeanwhile = m_dlg->m_pProgressDlg->isHidden();
        widgettest::SaveScreenshot(widgettest::Grab(*diskManager), kProgram, "disk-manager-over-player");
        offered = diskManager->PlayListPage().Rows();
        // Only the second recording (12:01) is chosen.
        diskManager->PlayListPage().List().topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        QTest::mouseClick(diskManager->findChild<QPushButton*>(QStringLiteral("1047")), Qt::LeftButton);
    });
    QTest::mouseClick(m_dlg->Button(CQuorinDlg::kIdOpenCard), Qt::LeftButton);

    ASSERT_EQ(offered.size(), 2u);
    EXPECT_TRUE(progressHiddenMeanwhile);
    EXPECT_TRUE(m_boxes.seen.empty());
    const std::string caption = LoadCaption("IDS_CAPTION_MODE_DRIVING_NORMAL_QUARNETIX");
    EXPECT_EQ(ListRows(), (std::vector<std::vector<std::string>>{{"001", "2016-03-15", "12:01:00", caption}}));
    EXPECT_EQ(m_dlg->m_rowCount, 1);
    EXPECT_EQ(m_dlg->m_minuteKeys, std::vector<int>{Key(1)});
    EXPECT_EQ(m_dlg->m_cardPath, CardFolder().string() + "/");
    // Only the chosen minute is indexed.
    ASSERT_EQ(m_dlg->m_dataCtrl.m_files.size(), 1u);
    EXPECT_EQ(m_dlg->m_dataCtrl.m_files[0]->minute, 1);

    // The bar started at 1 with the dialog shown, moved while it stayed shown, and the dialog is gone.
    ASSERT_GE(bar.size(), 2u);
    EXPECT_EQ(bar.front(), std::make_pair(1, true));
    for (const auto& [value, shown] : bar) {
        EXPECT_TRUE(shown) << value;
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 99);
    }
    EXPECT_EQ(m_dlg->m_pProgressDlg->Progress().maximum(), 100);
    EXPECT_TRUE(m_dlg->m_pProgressDlg->isHidden());
    const QRect screen = m_dlg->m_pProgressDlg->screen()->availableGeometry();
    EXPECT_LE((m_dlg->m_pProgressDlg->frameGeometry().center() - screen.center()).manhattanLength(), 10)
        << "centred on the screen";

    // It plays from the chosen row.
    EXPECT_EQ(m_dlg->m_playing, 1);
    EXPECT_TRUE(m_dlg->Button(CQuorinDlg::kIdPlay)->isEnabled());
    EXPECT_TRUE(m_dlg->Button(CQuorinDlg::kIdStop)->isEnabled());
    const int start = m_dlg->m_timelineSecond;
    ASSERT_TRUE(WaitForMorePictures());
    EXPECT_TRUE(testsupport::WaitFor([&] { return m_dlg->m_timelineSecond > start; }, std::chrono::seconds(60)));
    EXPECT_EQ(m_dlg->m_playState, kStatePlaying);
    EXPECT_EQ(TextOf(CQuorinDlg::kIdDate), "2016-03-15");
    EXPECT_NE(TextOf(CQuorinDlg::kIdTime).find("12:01:0"), std::string::npos) << TextOf(CQuorinDlg::kIdTime);
    widgettest::SaveScreenshot(widgettest::Grab(*m_dlg), kProgram, "player-after-disk-manager");
}

TEST_F(Opening, CancelledDiskManagerLeavesAnEmptyPlayer) {
    ASSERT_TRUE(m_dlg->OpenPath(CardFolder().string()));
    ASSERT_TRUE(WaitForMorePictures());
    m_dlg->UseCardServices(TestServices());
    bool emptiedBeforeItRan = false;
    testsupport::WhenModal([&](QWidget* w) {
        emptiedBeforeItRan = m_dlg->m_rowCount == 0 && m_dlg->m_cardPath.empty() && m_dlg->m_stopped == 1;
        qobject_cast<QDialog*>(w)->reject();
    });
    const int blanks = m_blankFrames;
    m_dlg->OnBnClickedOpenCard();

    EXPECT_TRUE(emptiedBeforeItRan);
    EXPECT_EQ(m_blankFrames - blanks, 4) << "one blank picture per channel";
    ExpectEmptyPlayer();
    EXPECT_TRUE(m_dlg->m_cardPath.empty());
    EXPECT_FALSE(m_dlg->Button(CQuorinDlg::kIdPlay)->isEnabled());
    EXPECT_TRUE(m_boxes.seen.empty());
}

TEST_F(Opening, CardLoadAsksForEveryChosenMinuteOnceInOrder) {
    struct Case {
        const char* what;
        std::vector<int> rowKeys;
        std::vector<int> loadKeys;
    };
    const Case keyCases[] = {
        {"repeats", {Key(15), Key(15), Key(16), Key(15)}, {Key(15), Key(16)}},
        {"out of order", {Key(16), Key(15)}, {Key(15), Key(16)}},
        {"one", {Key(3)}, {Key(3)}},
        {"none", {}, {}},
    };
    for (const Case& c : keyCases) {
        EXPECT_EQ(CQuorinDlg::CardLoadKeys(c.rowKeys), c.loadKeys) << c.what;
    }

    // Rows of the card's two minutes, repeated and out of order: one key per row is kept, and both
    // minutes are loaded.
    struct Load {
        const char* what;
        std::vector<const char*> times;
    };
    const Load loads[] = {
        {"12:00, 12:00, 12:01, 12:00", {"12:00:00", "12:00:30", "12:01:00", "12:00:10"}},
        {"12:01, 12:00", {"12:01:00", "12:00:00"}},
    };
    for (const Load& load : loads) {
        SCOPED_TRACE(load.what);
        std::vector<int> rowKeys;
        m_dlg->diskManagerHook = [&](DiskManagerHandOver& handOver) {
            handOver.lastTab = CDlgDiskMgr::kTabPlayList;
            handOver.selectedDrive = CardFolder().string();
            handOver.selectedRoot = CardFolder().string() + "/";
            handOver.listHandedOver = true;
            int n = 0;
            for (const char* time : load.times) {
                char number[16];
                std::snprintf(number, sizeof number, "%03d", ++n);
                handOver.rows.push_back(Row(number, "2016-03-15", time));
                rowKeys.push_back(MinuteKey(16, 2, 15, 12, time[4] - '0'));
            }
            return true;
        };
        m_dlg->OnBnClickedOpenCard();
        EXPECT_EQ(m_dlg->m_minuteKeys, rowKeys);
        EXPECT_EQ(m_dlg->m_rowCount, static_cast<int>(load.times.size()));
        ASSERT_EQ(m_dlg->m_dataCtrl.m_files.size(), 2u);
        EXPECT_EQ(m_dlg->m_dataCtrl.m_files[0]->minute, 0);
        EXPECT_EQ(m_dlg->m_dataCtrl.m_files[1]->minute, 1);
        EXPECT_EQ(m_dlg->m_playing, 1);
    }

    // OK on the format tab: the formatted drive becomes the card root, nothing is listed or loaded,
    // and nothing is said.
    m_dlg->diskManagerHook = [](DiskManagerHandOver& handOver) {
        handOver.lastTab = CDlgDiskMgr::kTabFormat;
        handOver.formattedDrive = CardFolder().string() + "/";
        return true;
    };
    m_dlg->OnBnClickedOpenCard();
    EXPECT_EQ(m_dlg->m_cardPath, CardFolder().string() + "/");
    ExpectEmptyPlayer();
    // OK on the play list with no card in the drive box: no root, nothing loaded.
    m_dlg->diskManagerHook = [](DiskManagerHandOver& handOver) {
        handOver.lastTab = CDlgDiskMgr::kTabPlayList;
        handOver.selectedDrive = LoadCaption("IDS_CAPTION_DISK_NONE");
        handOver.listHandedOver = true;
        return true;
    };
    m_dlg->OnBnClickedOpenCard();
    EXPECT_EQ(m_dlg->m_cardPath, "");
    ExpectEmptyPlayer();
    EXPECT_TRUE(m_boxes.seen.empty());
}

TEST_F(Opening, OpenFileAsATable) {
    ScratchDir scratch("open-file");
    // A folder whose name holds a type code, with the four channel files of the 12:00 recording.
    const fs::path codeFolder = scratch.Path() / "DS_clips";
    fs::create_directories(codeFolder);
    for (const char camera : {'F', 'B', 'L', 'R'}) {
        const std::string name = std::string("20160315_120000_DN") + camera + ".avi";
        fs::copy_file(HourFolder() / name, codeFolder / name);
    }
    const fs::path foreign = scratch.Path() / "holiday.avi";
    std::ofstream(foreign) << std::string(4096, 'x');
    // A folder within the settings file's 78 characters though longer in bytes is remembered.
    const ScratchDir shortScratch("open", testsupport::ScratchPlace::Short);
    const fs::path wideFolder = shortScratch.Path() / "녹화녹화녹화녹화녹화녹화녹화녹화녹화녹화녹화녹화";
    fs::create_directories(wideFolder);
    std::ofstream(wideFolder / "holiday.avi") << std::string(4096, 'x');
    ASSERT_LT(textconv::CodePointCount(wideFolder.string()), CIniFile::kMaxWriteChars);
    ASSERT_GE(wideFolder.string().size(), CIniFile::kMaxWriteChars);
    const std::string caption = LoadCaption("IDS_CAPTION_MODE_DRIVING_NORMAL_QUARNETIX");
    const std::string noData = LoadCaption("IDS_ERROR_NO_DATA");

    struct Case {
        const char* what;
        std::string file; // empty: the dialog is cancelled
        bool plays;
        std::vector<std::string> row;
        std::string cardRoot;
    };
    const Case cases[] = {
        {"a recording on the card", (HourFolder() / "20160315_120100_DNL.avi").string(), true,
         {"1", "2016-03-15", "12:01:00", caption}, CardFolder().string() + "/"},
        {"a recording in a folder named with DS", (codeFolder / "20160315_120000_DNB.avi").string(), true,
         {"1", "2016-03-15", "12:00:00", caption}, codeFolder.string() + "/"},
        {"a file that is no recording", foreign.string(), false, {}, ""},
        {"a file in a folder longer in bytes than in characters", (wideFolder / "holiday.avi").string(), false,
         {}, ""},
        {"cancelled", "", false, {}, ""},
    };
    std::string expectedStart = "?";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_boxes.seen.clear();
        std::string startedIn = "?";
        m_dlg->chooseFileHook = [&](const std::string& start) {
            startedIn = start;
            return c.file;
        };
        m_dlg->OnBnClickedOpenFile();
        if (expectedStart != "?") {
            EXPECT_EQ(startedIn, expectedStart) << "the folder chosen last";
        }
        if (!c.file.empty()) {
            const std::string folder = GetFolderPart(c.file);
            if (textconv::CodePointCount(folder) < CIniFile::kMaxWriteChars) {
                EXPECT_EQ(Remembered(), folder);
                expectedStart = folder;
            }
        }
        if (c.plays) {
            EXPECT_TRUE(m_boxes.seen.empty());
            std::vector<std::string> row;
            for (int col = 0; col < 4; ++col) {
                row.push_back(m_dlg->m_recordList->topLevelItem(0)->text(col).toStdString());
            }
            EXPECT_EQ(row, c.row);
            EXPECT_EQ(m_dlg->m_rowCount, 1);
            EXPECT_EQ(m_dlg->m_cardPath, c.cardRoot);
            EXPECT_EQ(m_dlg->m_minuteKeys.size(), 1u);
            EXPECT_EQ(m_dlg->m_dataCtrl.m_files.size(), 1u);
            EXPECT_EQ(m_dlg->m_playing, 1);
            ASSERT_TRUE(WaitForMorePictures());
            EXPECT_EQ(m_dlg->m_playState, kStatePlaying);
        } else {
            if (c.file.empty()) {
                EXPECT_TRUE(m_boxes.seen.empty());
                EXPECT_FALSE(m_dlg->Button(CQuorinDlg::kIdPlay)->isEnabled());
            } else {
                ASSERT_EQ(m_boxes.seen.size(), 1u);
                EXPECT_EQ(m_boxes.seen[0].text, noData);
                EXPECT_EQ(m_boxes.seen[0].type, static_cast<unsigned>(MB_OK | MB_ICONERROR));
            }
            ExpectEmptyPlayer();
        }
    }
}

// The settings file is read and written only as the user's own: with a link in its place, the
// open-file dialog starts nowhere in particular, nothing is remembered, and what the link names is
// neither read nor made nor changed. The file chosen still opens.
TEST_F(Opening, OpenFileNeverReadsOrWritesTheSettingsThroughALink) {
    ScratchDir scratch("open-file-linked-settings");
    const fs::path theirs = scratch.Path() / "theirs.ini";
    const std::string theirSettings = "[GENERAL]\nOPENFOLDERPATH= " + (scratch.Path() / "their-folder").string() + "\n";
    // A link in the program folder is not the viewer's own settings file either: the user's one is
    // chosen, and that is the link under test.
    const fs::path program = scratch.Path() / "program";
    const fs::path userConfig = scratch.Path() / "config" / "Talvorix";
    fs::create_directories(program);
    fs::create_directories(userConfig);
    fs::create_symlink(theirs, program / "Talvorix_config.ini");
    const fs::path link = userConfig / "Talvorix_config.ini";
    struct ConfigHomeBack {
        std::string old;
        bool had;
        ~ConfigHomeBack() {
            if (had) {
                ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
            } else {
                ::unsetenv("XDG_CONFIG_HOME");
            }
        }
    } back{std::getenv("XDG_CONFIG_HOME") != nullptr ? std::getenv("XDG_CONFIG_HOME") : "",
           std::getenv("XDG_CONFIG_HOME") != nullptr};
    ::setenv("XDG_CONFIG_HOME", (scratch.Path() / "config").c_str(), 1);
    m_dlg->toolsProgramFolder = program.string() + "/";
    ASSERT_EQ(m_dlg->ConfigFilePath(), link.string());

    struct Case {
        const char* what;
        bool targetThere;
    };
    const Case cases[] = {
        {"a link to another user's settings file", true},
        {"a link to nothing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(link);
        fs::remove(theirs);
        if (c.targetThere) {
            testsupport::WriteWholeFile(theirs, theirSettings);
        }
        fs::create_symlink(theirs, link);
        std::string startedIn = "?";
        m_dlg->chooseFileHook = [&](const std::string& start) {
            startedIn = start;
            return (HourFolder() / "20160315_120100_DNL.avi").string();
        };
        m_dlg->OnBnClickedOpenFile();
        EXPECT_EQ(startedIn, "");
        EXPECT_TRUE(fs::is_symlink(link));
        if (c.targetThere) {
            EXPECT_EQ(testsupport::ReadWholeFile(theirs), theirSettings);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(theirs)));
        }
        EXPECT_EQ(m_dlg->m_rowCount, 1);
        EXPECT_EQ(m_dlg->m_playing, 1);
        EXPECT_TRUE(m_boxes.seen.empty());
    }
}

// A folder named on the command line that holds no recording the list shows: the player stays empty
// and says so, as the file command does.
TEST_F(Opening, CommandLineFolderWithoutRecordingsSaysSo) {
    testsupport::ScratchDir empty("opening-not-a-card");
    fs::create_directories(empty.Path() / "vorlanth" / "16" / "03" / "15" / "12");
    for (const fs::path& folder : {empty.Path() / "photos", empty.Path()}) {
        SCOPED_TRACE(folder.string());
        m_boxes.seen.clear();
        EXPECT_FALSE(m_dlg->OpenPath(folder.string()));
        ExpectEmptyPlayer();
        ASSERT_EQ(m_boxes.seen.size(), 1u);
        EXPECT_EQ(m_boxes.seen[0].text, LoadCaption("IDS_ERROR_NO_DATA"));
        EXPECT_EQ(m_boxes.seen[0].type, static_cast<unsigned>(MB_OK | MB_ICONERROR));
    }
    // A card says nothing.
    m_boxes.seen.clear();
    EXPECT_TRUE(m_dlg->OpenPath(CardFolder().string()));
    EXPECT_TRUE(m_boxes.seen.empty());
}

TEST_F(Opening, CardRootOfAChosenFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"/media/u/CARD/vorlanth/16/03/15/12/20160315_120000_DNF.avi", "/media/u/CARD/"},
        {"/media/u/CARD/VORLANTH/16/03/15/12/20160315_120000_DNF.avi", "/media/u/CARD/"},
        {"/vorlanth/16/03/15/12/20160315_120000_DNF.avi", "/"},
        {"/media/u/CARD/vorlanth/16/03/15/20160315_120000_DNF.avi", "/media/u/CARD/vorlanth/16/03/15/"},
        {"/home/u/vorlanth/backup/16/03/15/20160315_120000_DNF.avi", "/home/u/vorlanth/backup/16/03/15/"},
        {"/home/u/DS/20160315_120000_DNF.avi", "/home/u/DS/"},
        {"/20160315_120000_DNF.avi", "/"},
    };
    for (const auto& [path, root] : cases) {
        EXPECT_EQ(CQuorinDlg::CardRootOfFile(path), root) << path;
    }
    // The type comes from the name only; the first code in the order DN, DM, DS, PN, PM, PS.
    const std::pair<const char*, const char*> names[] = {
        {"20160315_120000_PSF.avi", "IDS_CAPTION_MODE_PARKING_SHOCK_QUARNETIX"},
        {"20160315_120000_DMF.avi", "IDS_CAPTION_MODE_DRIVING_MOTION_QUARNETIX"},
        {"PN_and_DS.avi", "IDS_CAPTION_MODE_DRIVING_SHOCK_QUARNETIX"},
        {"clip.avi", nullptr},
    };
    for (const auto& [name, key] : names) {
        EXPECT_EQ(CQuorinDlg::TypeCaptionOfName(name), key != nullptr ? LoadCaption(key) : "") << name;
    }
}

TEST_F(Opening, LoadProgressSetsTheBarWithinZeroAndNinetyNine) {
    struct Case {
        int total, done;
        int bar; // -1: the bar keeps its value
    };
    const Case cases[] = {
        {200, 1, 0},         {200, 200, 99},       {200, 100, 49},        {200, 3, 0},
        {200, 4, 1},         {0, 5, -1},           {0, 0, -1},            {INT_MAX, INT_MAX, 99},
        {INT_MAX, 1, 0},     {INT_MAX, INT_MAX / 2, 48}, {1, INT_MAX, 99}, {3, 0, 0},
        {200, 400, 99},
    };
    QProgressBar& bar = m_dlg->m_pProgressDlg->Progress();
    for (const Case& c : cases) {
        bar.setValue(57);
        m_dlg->OnLoadProgress(c.total, c.done);
        EXPECT_EQ(bar.value(), c.bar < 0 ? 57 : c.bar) << c.total << " " << c.done;
        if (c.total != 0) {
            EXPECT_EQ(CQuorinDlg::LoadPercent(c.total, c.done), c.bar) << c.total << " " << c.done;
        }
    }
}
