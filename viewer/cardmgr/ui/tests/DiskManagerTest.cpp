// The disk manager on the offscreen platform: the play list over a generated card with its filters and
// the hand-over of the checked rows; the format options on a FAT32 card image through Start and the
// confirmation (checked afterwards with fsck.fat, fatlabel and mtools); the error check on a clean and
// a damaged image; closing refused while a check runs, and the dialog destroyed during a check; the
// options of a mounted card that does not answer.
// Message boxes are answered by the test; screenshots of every page are kept.

#include "viewer/cardmgr/tests/CardImage.h"
#include "viewer/cardmgr/tests/FakeBlockDevices.h"

#include "platform/posix/UniqueFd.h"
#include "platform/qt/ViewerDialogs.h"
#include "platform/qt/WindowMessage.h"
#include "tools/testsupport/FuseFatMount.h"
#include "tools/testsupport/ScratchDir.h"
#include "tools/testsupport/WidgetTestSupport.h"
#include "viewer/cardmgr/CFat32Format.h"
#include "viewer/cardmgr/CardIdentity.h"
#include "viewer/cardmgr/CardMessages.h"
#include "viewer/cardmgr/CardPlayList.h"
#include "viewer/cardmgr/jobs/FormatJob.h"
#include "viewer/cardmgr/ui/CDlgDiskMgr.h"
#include "viewer/cardmgr/ui/CDlgFormat.h"
#include "viewer/cardmgr/ui/CDlgFormatOption.h"
#include "viewer/cardmgr/ui/CPageChkDisk.h"
#include "viewer/cardmgr/ui/CPagePlayList.h"
#include "viewer/controls/CColoredListCtrl.h"
#include "viewer/controls/CWhiteTabCtrl.h"
#include "viewer/controls/DlgProgress.h"
#include "viewer/recording/Captions.h"
#include "viewer/recording/tests/InstallLanguageTable.h"

#include <gtest/gtest.h>

#include "tools/testsupport/MessageBoxes.h"
#include "tools/testsupport/QtTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace cardtest;
using testsupport::ScratchDir;
using testsupport::WhenModal;

namespace {

[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

constexpr const char* kProgram = "test_card_dialogs";
const std::string kCard = std::string(OSTRAKEL_BINARY_DIR) + "/testcards/playlist";
constexpr int kDeadlineMs = 120000;

using testsupport::MessageBoxes;

template <typename W> W* Find(QWidget& parent, const char* id) {
    W* w = parent.findChild<W*>(QString::fromLatin1(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

// Clicks near the left end, where a check box or radio button has its mark.
void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(std::min(8, button->width() / 2), button->height() / 2));
}

// Sets a check box by clicking it, as the user would (each click may rescan).
void SetChecked(QAbstractButton* box, bool checked) {
    if (box->isChecked() != checked)
        Click(box);
}

std::string Shot(QWidget& widget, const std::string& name) {
    const std::string path = widgettest::SaveScreenshot(widgettest::Grab(widget), kProgram, name);
    std::printf("screenshot: %s\n", path.c_str());
    return path;
}

CardDrive ImageDrive(const std::string& image) {
    CardDrive drive;
    drive.device = image;
    drive.fileSystem = "FAT32";
    drive.hotplugKind = 2;
    return drive;
}

CardDrive PlayListCard() {
    CardDrive drive;
    drive.root = kCard + "/";
    drive.mountPoint = kCard;
    drive.device = "/dev/test-card";
    drive.fileSystem = "FAT32";
    drive.hotplugKind = 2;
    return drive;
}

CardServices TestServices(std::vector<CardDrive> cards, std::vector<CardDrive> removable,
                          const std::string& keep) {
    CardServices services;
    services.listDrives = [cards, removable](CardDriveKind kind) {
        return kind == CardDriveKind::RecorderCards ? cards : removable;
    };
    services.makeMounter = [] { return std::make_unique<ImageMounter>(); };
    services.keepFolder = keep;
    services.volumeId = 0x11EF2128u;
    return services;
}

class DiskManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::InstallLanguageTable(); }
    DiskManager()
        : scratch_("disk-manager-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        UseQuietMtools();
    }
    std::string Keep() const { return scratch_.File("keep"); }

    // Start on the format page opens the options for `drive`; `look` sees them, then the label becomes
    // CARD1 and Start is confirmed. Expects the confirmation and "complete" as the only boxes since.
    void FormatFromPage(CDlgFormat& page, const std::string& drive,
                        const std::function<void(CDlgFormatOption&)>& look) {
        bool sawOptions = false;
        WhenModal([&](QWidget* w) {
            auto* options = qobject_cast<CDlgFormatOption*>(w);
            ASSERT_NE(options, nullptr);
            sawOptions = true;
            look(*options);
            Find<QLineEdit>(*options, "1053")->setText("CARD1");
            boxes_.seen.clear();
            Click(Find<QPushButton>(*options, "1048"));
        });
        Click(Find<QPushButton>(page, "1038"));
        ASSERT_TRUE(sawOptions);
        EXPECT_EQ(page.m_formattedDrive, drive);
        ASSERT_EQ(boxes_.seen.size(), 2u);
        EXPECT_EQ(boxes_.seen[0].type, MB_OKCANCEL | MB_ICONQUESTION);
        EXPECT_EQ(boxes_.seen[1].text.rfind(LoadCaption("IDS_CAPTION_DISK_FORMAT_COMPLETE"), 0), 0u)
            << boxes_.seen[1].text;
        EXPECT_EQ(boxes_.seen[1].type, MB_OK);
    }

    ScratchDir scratch_;
    MessageBoxes boxes_;
};

// Holds a format job on its worker until the test opens it again.
struct JobGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    void Set(bool isOpen) {
        {
            std::lock_guard lock(mutex);
            open = isOpen;
        }
        changed.notify_all();
    }
    void Pass() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
};

// Counts the window messages of one kind that reach an object.
class MessageCounter : public QObject {
public:
    explicit MessageCounter(uint32_t message) : m_type(WindowMessage::TypeOf(message)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == m_type)
            ++count;
        return false;
    }
    int count = 0;

private:
    QEvent::Type m_type;
};

std::string TypeCaption(const char* code) {
    return LoadCaption(TypeCaptionKey(code));
}

} // namespace

TEST_F(DiskManager, PlayListFiltersTheCardsRecordings) {
    const CardServices services =
        TestServices({PlayListCard()}, {ImageDrive("/nonexistent/card.img")}, Keep());
    CDlgDiskMgr dialog(services);
    dialog.show();
    CPagePlayList& page = dialog.PlayListPage();
    ASSERT_TRUE(page.isVisible());
    EXPECT_EQ(page.DriveText(), kCard);
    EXPECT_TRUE(page.Progress().isHidden());

    // The card: six recordings of four cameras, one of each type; the driving-motion one is never listed.
    const std::vector<PlayListRow> all = page.Rows();
    ASSERT_EQ(all.size(), 5u);
    std::set<std::string> types;
    for (size_t i = 0; i < all.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%03d", static_cast<int>(i + 1));
        EXPECT_EQ(all[i].number, number);
        EXPECT_TRUE(all[i].checked);
        EXPECT_EQ(all[i].fileName.substr(0, 8),
                  all[i].date.substr(0, 4) + all[i].date.substr(5, 2) + all[i].date.substr(8, 2));
        EXPECT_NE(all[i].fileName.find("F.avi"), std::string::npos) << "the front camera is preferred";
        types.insert(all[i].typeText);
        if (i > 0) {
            EXPECT_LE(all[i - 1].date + all[i - 1].time, all[i].date + all[i].time);
        }
    }
    EXPECT_EQ(types.size(), 5u);
    EXPECT_EQ(types.count(TypeCaption("DM")), 0u);
    QTreeWidget& list = page.List();
    EXPECT_EQ(list.topLevelItemCount(), 5);
    EXPECT_EQ(list.headerItem()->text(0).toStdString(), LoadCaption("IDS_CAPTION_LIST_NUMBER"));
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(list.columnWidth(c), CPagePlayList::kColumnWidths[c]);
    Shot(dialog, "disk-manager-play-list");
    const QImage shot = widgettest::Grab(dialog);
    EXPECT_EQ(widgettest::Rgb(shot, 300, 5), 0x393939u) << "title band";
    EXPECT_EQ(widgettest::Rgb(shot, 3, 540), 0xFFFFFFu) << "body";
    EXPECT_EQ(widgettest::Rgb(shot, 0, 300), 0x000000u) << "outline";

    auto* allBox = Find<QCheckBox>(page, "1377");
    auto* driving = Find<QRadioButton>(page, "1383");
    auto* parking = Find<QRadioButton>(page, "1384");
    auto* normal = Find<QCheckBox>(page, "1380");
    auto* shock = Find<QCheckBox>(page, "1381");
    auto* motion = Find<QCheckBox>(page, "1382");
    EXPECT_FALSE(driving->isEnabled()) << "the filters wait for All to be unchecked";
    SetChecked(allBox, false);
    EXPECT_TRUE(driving->isEnabled());

    struct Case {
        bool driving, normal, motion, shock;
        std::vector<const char*> listed;
    };
    const Case cases[] = {
        {true, true, true, true, {"DN", "DS"}},
        {true, true, false, false, {"DN"}},
        {true, false, false, true, {"DS"}},
        {true, false, true, false, {}}, // driving motion is never listed
        {false, true, true, true, {"PN", "PM", "PS"}},
        {false, false, true, false, {"PM"}},
        {false, false, false, true, {"PS"}},
        {false, false, false, false, {}},
    };
    for (const Case& c : cases) {
        Click(c.driving ? static_cast<QAbstractButton*>(driving) : parking);
        SetChecked(normal, c.normal);
        SetChecked(motion, c.motion);
        SetChecked(shock, c.shock);
        std::multiset<std::string> want, got;
        for (const char* code : c.listed)
            want.insert(TypeCaption(code));
        for (const PlayListRow& row : page.Rows())
            got.insert(row.typeText);
        EXPECT_EQ(got, want) << "driving " << c.driving << " normal " << c.normal << " motion " << c.motion
                             << " shock " << c.shock;
        EXPECT_EQ(list.topLevelItemCount(), static_cast<int>(want.size()));
        if (!want.empty()) {
            EXPECT_EQ(list.topLevelItem(0)->text(0).toStdString(), "001");
        }
    }
    // All again lists everything and keeps the other checks.
    SetChecked(allBox, true);
    EXPECT_EQ(page.Rows().size(), 5u);
    EXPECT_FALSE(normal->isChecked());
    EXPECT_FALSE(normal->isEnabled());
}

TEST_F(DiskManager, OkOnThePlayListHandsOverTheCheckedRowsRenumbered) {
    const CardServices services =
        TestServices({PlayListCard()}, {ImageDrive("/nonexistent/card.img")}, Keep());
    CDlgDiskMgr dialog(services);
    dialog.show();
    CPagePlayList& page = dialog.PlayListPage();
    const std::vector<PlayListRow> all = page.Rows();
    ASSERT_EQ(all.size(), 5u);

    Click(Find<QPushButton>(page, "1034")); // unselect all
    for (const PlayListRow& row : page.Rows())
        EXPECT_FALSE(row.checked);
    page.List().topLevelItem(1)->setCheckState(0, Qt::Checked);
    page.List().topLevelItem(4)->setCheckState(0, Qt::Checked);
    Click(Find<QPushButton>(dialog, "1047"));

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_lastTab, 0);
    EXPECT_EQ(dialog.m_selectedDrive, kCard);
    ASSERT_EQ(dialog.m_recordList.size(), 2u);
    const PlayListRow* chosen[] = {&all[1], &all[4]};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(dialog.m_recordList[i].number, i == 0 ? "001" : "002");
        EXPECT_EQ(dialog.m_recordList[i].date, chosen[i]->date);
        EXPECT_EQ(dialog.m_recordList[i].time, chosen[i]->time);
        EXPECT_EQ(dialog.m_recordList[i].typeText, chosen[i]->typeText);
        EXPECT_EQ(dialog.m_recordList[i].fileName, chosen[i]->fileName);
    }
    const DiskManagerHandOver handOver = dialog.HandOver();
    EXPECT_TRUE(handOver.listHandedOver);
    EXPECT_EQ(handOver.CardRoot(), kCard + "/");
    std::vector<PlayListRow> checked = {*chosen[0], *chosen[1]};
    EXPECT_EQ(handOver.minuteKeys, MinuteKeysOfRows(checked));
    EXPECT_EQ(handOver.minuteKeys.size(), 2u);
    EXPECT_TRUE(boxes_.seen.empty());
}

// When a format or a check ends, the play list is read again: a card that is no longer a recorder card
// (formatted, or gone) leaves no rows behind, and OK then hands over nothing to play.
TEST_F(DiskManager, PlayListIsReadAgainAfterAFormatOrACheck) {
    for (const char* after : {"format", "check"}) {
        SCOPED_TRACE(after);
        auto cards = std::make_shared<std::vector<CardDrive>>(std::vector<CardDrive>{PlayListCard()});
        CardServices services = TestServices({}, {ImageDrive("/nonexistent/card.img")}, Keep());
        services.listDrives = [cards](CardDriveKind kind) {
            return kind == CardDriveKind::RecorderCards ? *cards : std::vector<CardDrive>{};
        };
        CDlgDiskMgr dialog(services);
        dialog.show();
        CPagePlayList& page = dialog.PlayListPage();
        ASSERT_EQ(page.Rows().size(), 5u);
        cards->clear(); // the card holds no recordings any more
        if (std::string(after) == "format") {
            // As the format window tells the format page when its job has ended.
            PostWindowMessage(&dialog.FormatPage(), WM_REFRESH_DRIVES, 0, 0);
        } else {
            PostWindowMessage(&dialog.CheckPage(), WM_CHKDSK_DONE, 1, 0);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.List().topLevelItemCount() == 0; }, kDeadlineMs));
        EXPECT_EQ(page.DriveText(), LoadCaption("IDS_CAPTION_DISK_NONE"));
        EXPECT_TRUE(page.Rows().empty());
        Click(Find<QPushButton>(dialog, "1047"));
        EXPECT_TRUE(dialog.HandOver().rows.empty());
    }
}

TEST_F(DiskManager, NoDriveToFormatClosesTheDiskManager) {
    const CardServices services = TestServices({}, {}, Keep());
    CDlgDiskMgr dialog(services);
    ASSERT_EQ(boxes_.seen.size(), 1u);
    EXPECT_EQ(boxes_.seen[0].text, LoadCaption("IDS_CAPTION_DISK_SD_FAIL_NONMICRO"));
    EXPECT_EQ(boxes_.seen[0].type, MB_ICONERROR);
    EXPECT_EQ(dialog.PlayListPage().DriveText(), LoadCaption("IDS_CAPTION_DISK_NONE"));
    EXPECT_EQ(dialog.PlayListPage().List().topLevelItemCount(), 0);
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

TEST_F(DiskManager, FormatsACardImageKeepingItsSettings) {
    const std::string image = scratch_.File("card.img");
    const std::vector<unsigned char> settings = SettingsBytes(2185);
    MakeCardImage(image, &settings, scratch_.Path().string());
    CardServices services = TestServices({PlayListCard()}, {ImageDrive(image)}, Keep());
    const auto gate = std::make_shared<JobGate>();
    services.beforeFormatJob = [gate] { gate->Pass(); };
    CDlgDiskMgr dialog(services);
    dialog.show();
    dialog.TabCtrl().setCurrentIndex(CDlgDiskMgr::kTabFormat);
    CDlgFormat& page = dialog.FormatPage();
    ASSERT_TRUE(page.isVisible());
    EXPECT_TRUE(dialog.PlayListPage().isHidden());
    Shot(dialog, "disk-manager-format");
    MessageCounter refreshes(WM_REFRESH_DRIVES);
    dialog.PlayListPage().installEventFilter(&refreshes);

    FormatFromPage(page, image, [&](CDlgFormatOption& shown) {
        CDlgFormatOption* const options = &shown;
        EXPECT_EQ(Find<QLineEdit>(*options, "1050")->text(), "FAT32");
        EXPECT_EQ(Find<QLineEdit>(*options, "1049")->text(), "2.1 GB");
        EXPECT_EQ(Find<QLineEdit>(*options, "1051")->text(), "32 KB");
        EXPECT_EQ(Find<QLineEdit>(*options, "1052")->text(), "32 KB");
        EXPECT_EQ(Find<QLineEdit>(*options, "1053")->text(), "Talvorix");
        EXPECT_TRUE(Find<QCheckBox>(*options, "1054")->isChecked());
        EXPECT_EQ(options->windowTitle().toStdString(), LoadCaption("IDS_CAPTION_DISK_FORMAT") + " " + image);
        Shot(*options, "format-options");

        // Cancel at the confirmation changes nothing.
        boxes_.answer = IDCANCEL;
        Click(Find<QPushButton>(*options, "1048"));
        ASSERT_EQ(boxes_.seen.size(), 1u);
        EXPECT_EQ(boxes_.seen[0].type, MB_OKCANCEL | MB_ICONQUESTION);
        EXPECT_EQ(boxes_.seen[0].text, LoadCaption("IDS_CAPTION_DISK_FORMAT_WARNING_1") + "\n" +
                                           LoadCaption("IDS_CAPTION_DISK_FORMAT_WARNING_2"));
        EXPECT_FALSE(options->IsFormatting());
        boxes_.answer = IDOK;

        // A card held by another program is refused: the dialog stays open with its controls enabled.
        {
            UniqueFd held(::open(image.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
            gate->Set(false);
            Click(Find<QPushButton>(*options, "1048"));
            EXPECT_FALSE(Find<QPushButton>(*options, "1048")->isEnabled());
            // Closing is refused while the job runs (held at its start here).
            ASSERT_TRUE(options->IsFormatting());
            EXPECT_EQ(options->ProgressBar().value(), 1);
            options->reject();
            EXPECT_EQ(boxes_.seen.back().text, LoadCaption("IDS_CAPTION_DISK_FORMAT_FORMATTING"));
            EXPECT_EQ(boxes_.seen.back().type, MB_ICONERROR);
            EXPECT_TRUE(options->isVisible());
            gate->Set(true);
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return options->Result() != FormatJob::kStopped; }, kDeadlineMs));
        }
        EXPECT_EQ(options->Result(), CFat32Format::kCannotLock);
        EXPECT_TRUE(options->isVisible());
        EXPECT_TRUE(Find<QPushButton>(*options, "1048")->isEnabled());
        EXPECT_EQ(options->ProgressBar().value(), 0);
        EXPECT_EQ(boxes_.seen.back().text.rfind(LoadCaption("IDS_CAPTION_DISK_FORMAT_FAILED"), 0), 0u);
    });
    // "Complete" alone: the card's own settings file is back, and no copy is named.
    ASSERT_FALSE(boxes_.seen.empty());
    EXPECT_EQ(boxes_.seen.back().text, LoadCaption("IDS_CAPTION_DISK_FORMAT_COMPLETE"));

    EXPECT_EQ(RunTool({"fsck.fat", "-n", image}).exitCode, 0);
    const auto label = RunTool({"fatlabel", image});
    EXPECT_EQ(label.output.substr(0, label.output.find_last_not_of(" \n") + 1), "CARD1");
    std::vector<unsigned char> back;
    ASSERT_TRUE(ReadSettingsFromImage(image, scratch_.Path().string(), back));
    EXPECT_EQ(back, settings);
    const auto root = RunTool({"mdir", "-b", "-i", image, "::/"});
    EXPECT_NE(root.output.find("vorlanth"), std::string::npos) << root.output;
    const auto recordings = RunTool({"mdir", "-b", "-i", image, "::/vorlanth"});
    EXPECT_EQ(recordings.output.find(".avi"), std::string::npos) << "the card's recordings are gone";

    // The play list was told to look again after each of the two jobs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return refreshes.count == 2; }, kDeadlineMs)) << refreshes.count;
    dialog.PlayListPage().removeEventFilter(&refreshes);

    // OK on the format tab hands over the formatted drive and no rows.
    Click(Find<QPushButton>(dialog, "1047"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_lastTab, 1);
    EXPECT_EQ(dialog.m_selectedDrive, "");
    EXPECT_TRUE(dialog.m_recordList.empty());
    const DiskManagerHandOver handOver = dialog.HandOver();
    EXPECT_FALSE(handOver.listHandedOver);
    EXPECT_EQ(handOver.CardRoot(), image);
}

// A card whose format stopped never mounts again: the format page lists it after the mounted drives,
// named by its device, and formatting it again puts its kept settings file back.
TEST_F(DiskManager, FormatsAgainACardWhoseFormatStopped) {
    cardtest::FakeBlockDevices devices(scratch_.Path() / "machine");
    devices.AddDisk(cardtest::FakeBlockDevices::kUsbReader, "sdb", "8:16", true);
    const std::string image = devices.Node("sdb").string();
    const std::vector<unsigned char> settings = SettingsBytes(2185);
    MakeCardImage(image, &settings, scratch_.Path().string());
    std::string keptCopy;
    {
        // A card that takes no more writes past its first 64 KiB: the writer's marker is all it gets.
        FormatJob::Options options;
        options.device = image;
        options.label = "CARD1";
        options.volumeId = 0x0BAD5EEDu;
        options.keepFolder = Keep();
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65'536, saved.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        ImageMounter mounter;
        const FormatJob::Outcome stopped = FormatJob(mounter).Run(options);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);
        ASSERT_EQ(stopped.code, CFat32Format::kWriteStopped) << stopped.detail;
        ASSERT_FALSE(stopped.keptCopy.empty()) << stopped.detail;
        keptCopy = stopped.keptCopy;
        ASSERT_EQ(CardIdentity::ReadBootSector(image).volume, CardIdentity::Volume::Marker);
    }

    CardServices services = TestServices({PlayListCard()}, {}, Keep());
    services.listStoppedFormats = [roots = devices.Roots()] { return ListStoppedFormats(roots); };
    CDlgDiskMgr dialog(services);
    EXPECT_TRUE(boxes_.seen.empty()) << "the stopped card is a drive to format";
    dialog.show();
    dialog.TabCtrl().setCurrentIndex(CDlgDiskMgr::kTabFormat);
    CDlgFormat& page = dialog.FormatPage();
    auto* combo = Find<QComboBox>(page, "1030");
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0).toStdString(), image + " (format stopped)");
    Shot(dialog, "disk-manager-format-stopped");

    FormatFromPage(page, image, [&](CDlgFormatOption& options) {
        EXPECT_EQ(Find<QLineEdit>(options, "1050")->text().toStdString(), CardDrive::kFormatStopped);
        EXPECT_EQ(Find<QLineEdit>(options, "1049")->text(), "2.1 GB");
        EXPECT_EQ(Find<QLineEdit>(options, "1051")->text(), "");
        EXPECT_EQ(Find<QLineEdit>(options, "1052")->text(), "32 KB");
        EXPECT_EQ(options.windowTitle().toStdString(),
                  LoadCaption("IDS_CAPTION_DISK_FORMAT") + " " + image + " (format stopped)");
    });
    ASSERT_FALSE(boxes_.seen.empty());
    EXPECT_NE(boxes_.seen.back().text.find("(" + keptCopy + ") is back on the card"), std::string::npos)
        << boxes_.seen.back().text;

    EXPECT_EQ(RunTool({"fsck.fat", "-n", image}).exitCode, 0);
    std::vector<unsigned char> back;
    ASSERT_TRUE(ReadSettingsFromImage(image, scratch_.Path().string(), back));
    EXPECT_EQ(back, settings) << "the kept copy went back";
    for (const auto& entry : std::filesystem::directory_iterator(Keep()))
        EXPECT_EQ(entry.path().filename(), ".lock") << "no copy waits any more";
    EXPECT_TRUE(ListStoppedFormats(devices.Roots()).empty());
}

TEST_F(DiskManager, ChecksACleanAndADamagedCard) {
    const std::string image = scratch_.File("card.img");
    MakeCardImage(image, nullptr, scratch_.Path().string(), /*small=*/true);
    const CardServices services = TestServices({PlayListCard()}, {ImageDrive(image)}, Keep());
    CDlgDiskMgr dialog(services);
    dialog.show();
    dialog.TabCtrl().setCurrentIndex(CDlgDiskMgr::kTabCheck);
    CPageChkDisk& page = dialog.CheckPage();
    ASSERT_TRUE(page.isVisible());
    EXPECT_TRUE(Find<QCheckBox>(page, "1040")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(page, "1041")->isChecked());

    struct Case {
        const char* name;
        bool damage, fix;
        bool success;
        const char* line; // a line the checker must have printed
    };
    const Case cases[] = {
        {"clean", false, false, true, "Checking free cluster summary"},
        {"damaged-check-only", true, false, false, "Free cluster summary wrong"},
        {"damaged-fixed", false, true, true, "Free cluster summary wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.damage)
            DamageFsInfoAndFat(image);
        const std::vector<unsigned char> headBefore = Head(image);
        SetChecked(Find<QCheckBox>(page, "1040"), c.fix);
        const int ended = page.ChecksEnded();
        Click(Find<QPushButton>(page, "1043"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.ChecksEnded() > ended; }, kDeadlineMs));
        EXPECT_FALSE(page.IsChecking());
        EXPECT_EQ(page.LastCheckSucceeded(), c.success);
        QListWidget& output = page.Output();
        bool sawLine = false;
        for (int i = 0; i < output.count(); ++i) {
            const std::string line = output.item(i)->text().toStdString();
            EXPECT_FALSE(line.empty());
            EXPECT_EQ(line, line.substr(line.find_first_not_of(" \t"))) << "trimmed";
            sawLine |= line.find(c.line) != std::string::npos;
        }
        EXPECT_TRUE(sawLine) << c.line;
        if (c.success) {
            EXPECT_EQ(page.ProgressBar().value(), 100);
        } else {
            EXPECT_LT(page.ProgressBar().value(), 100);
        }
        if (!c.fix) {
            EXPECT_EQ(Head(image), headBefore) << "a check only leaves the card as it was";
        }
        Shot(dialog, std::string("disk-manager-check-") + c.name);
    }
    EXPECT_EQ(RunTool({"fsck.fat", "-n", image}).exitCode, 0) << "repaired";
    EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(DiskManager, RefusesToCloseWhileACheckRunsAndClosesWithoutDeadlockAfterwards) {
    const std::string image = scratch_.File("card.img");
    MakeCardImage(image, nullptr, scratch_.Path().string(), /*small=*/true);
    // A checker that takes its time: one line, then it waits until it is ended.
    ToolFolder tools(scratch_.File("tools"));
    tools.Script("fsck.fat", "echo '   checking slowly   '\nexec sleep 600");
    CardServices services = TestServices({PlayListCard()}, {ImageDrive(image)}, Keep());
    services.toolFolders = {tools.Path()};
    auto dialog = std::make_unique<CDlgDiskMgr>(services);
    dialog->show();
    dialog->TabCtrl().setCurrentIndex(CDlgDiskMgr::kTabCheck);
    CPageChkDisk& page = dialog->CheckPage();
    Click(Find<QPushButton>(page, "1043"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Output().count() > 0; }, kDeadlineMs));
    EXPECT_EQ(page.Output().item(0)->text(), "checking slowly");
    ASSERT_TRUE(page.IsChecking());
    Click(Find<QPushButton>(page, "1043")); // a second Start does nothing
    Shot(*dialog, "disk-manager-check-running");

    const std::string checking = LoadCaption("IDS_CAPTION_DISK_SD_CHECKING");
    struct Attempt {
        const char* name;
        std::function<void()> run;
    };
    const Attempt attempts[] = {
        {"close button", [&] { Click(Find<QAbstractButton>(*dialog, "1004")); }},
        {"Cancel", [&] { Click(Find<QPushButton>(*dialog, "2")); }},
        {"Escape", [&] { QTest::keyClick(dialog.get(), Qt::Key_Escape); }},
        {"OK", [&] { Click(Find<QPushButton>(*dialog, "1047")); }},
        {"close message",
         [&] {
             PostWindowMessage(dialog.get(), WM_DISKMGR_CLOSE, 0, 0);
             QCoreApplication::processEvents();
         }},
        {"format Start",
         [&] {
             dialog->TabCtrl().setCurrentIndex(CDlgDiskMgr::kTabFormat);
             Click(Find<QPushButton>(dialog->FormatPage(), "1038"));
         }},
    };
    for (const Attempt& a : attempts) {
        boxes_.seen.clear();
        a.run();
        ASSERT_EQ(boxes_.seen.size(), 1u) << a.name;
        EXPECT_EQ(boxes_.seen[0].text, checking) << a.name;
        EXPECT_EQ(boxes_.seen[0].type, MB_ICONERROR) << a.name;
        EXPECT_TRUE(dialog->isVisible()) << a.name;
        EXPECT_EQ(dialog->result(), 0) << a.name;
    }
    // The check goes on behind another tab.
    EXPECT_TRUE(page.isHidden());
    EXPECT_TRUE(page.IsChecking());

    // Destroying the dialog ends the checker and waits for the worker.
    dialog.reset();
    SUCCEED();
}

// A check that took the card out with the plain unmount call says that the card stays out, and the
// line wraps inside the list instead of running past its right edge.
TEST_F(DiskManager, TheCheckSaysInAWrappedLineThatTheCardStaysUnmounted) {
    const std::string image = scratch_.File("card.img");
    MakeCardImage(image, nullptr, scratch_.Path().string(), /*small=*/true);
    CardServices services = TestServices({PlayListCard()}, {ImageDrive(image)}, Keep());
    services.makeMounter = [] { return std::make_unique<ImageMounter>(false, "/media/test/CARD"); };
    CDlgDiskMgr dialog(services);
    dialog.show();
    dialog.TabCtrl().setCurrentIndex(CDlgDiskMgr::kTabCheck);
    CPageChkDisk& page = dialog.CheckPage();
    Click(Find<QPushButton>(page, "1043"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.ChecksEnded() > 0; }, kDeadlineMs));
    EXPECT_TRUE(page.LastCheckSucceeded());
    QListWidget& output = page.Output();
    ASSERT_GT(output.count(), 0);
    QListWidgetItem* last = output.item(output.count() - 1);
    EXPECT_EQ(last->text().toStdString(), image + " is not mounted now: mount it again in the file manager.");
    QCoreApplication::processEvents();
    const QRect shown = output.visualItemRect(last);
    EXPECT_LE(shown.right(), output.viewport()->width()) << "no sideways scrolling";
    EXPECT_GE(shown.height(), 2 * output.fontMetrics().height()) << "wrapped onto more lines";
    Shot(dialog, "disk-manager-check-advice");
}

// A Start that formatted the card but could not put the settings back names the kept copy. The disk
// manager is closed and opened again (nothing passes from one to the other but the keep folder): the
// next Start finds the copy by the card, puts it back, not a default file, says so, and lets it go.
TEST_F(DiskManager, AStartInAReopenedDiskManagerPutsBackTheCopyAFailedStartKept) {
    const std::string image = scratch_.File("card.img");
    const std::vector<unsigned char> settings = SettingsBytes(2185);
    MakeCardImage(image, &settings, scratch_.Path().string());
    ToolFolder failingWrite(scratch_.File("tools-nowrite"));
    failingWrite.Script("mcopy", "case \"$1\" in -o) echo \"mcopy: Disk full\" >&2; exit 1;; esac\n"
                                 "exec mcopy \"$@\"");
    std::string keptCopy;
    {
        CardServices services = TestServices({PlayListCard()}, {ImageDrive(image)}, Keep());
        services.toolFolders = {failingWrite.Path(), "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
        CDlgDiskMgr dialog(services);
        dialog.show();
        dialog.TabCtrl().setCurrentIndex(CDlgDiskMgr::kTabFormat);
        WhenModal([&](QWidget* w) {
            auto* options = qobject_cast<CDlgFormatOption*>(w);
            ASSERT_NE(options, nullptr);
            Find<QLineEdit>(*options, "1053")->setText("CARD1");
            Click(Find<QPushButton>(*options, "1048"));
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return options->Result() != FormatJob::kStopped; }, kDeadlineMs));
            EXPECT_EQ(options->Result(), FormatJob::kRestoreFailed);
            keptCopy = options->KeptCopy();
            Click(Find<QPushButton>(*options, "2"));
        });
        Click(Find<QPushButton>(dialog.FormatPage(), "1038"));
        ASSERT_FALSE(keptCopy.empty());
        EXPECT_NE(boxes_.seen.back().text.find(keptCopy), std::string::npos) << boxes_.seen.back().text;
        EXPECT_EQ(ReadAll(keptCopy), settings);
    }

    boxes_.seen.clear();
    const CardServices fresh = TestServices({PlayListCard()}, {ImageDrive(image)}, Keep());
    CDlgDiskMgr reopened(fresh);
    reopened.show();
    reopened.TabCtrl().setCurrentIndex(CDlgDiskMgr::kTabFormat);
    WhenModal([&](QWidget* w) {
        auto* options = qobject_cast<CDlgFormatOption*>(w);
        ASSERT_NE(options, nullptr);
        Click(Find<QPushButton>(*options, "1048"));
    });
    Click(Find<QPushButton>(reopened.FormatPage(), "1038"));
    ASSERT_EQ(boxes_.seen.size(), 2u);
    EXPECT_EQ(boxes_.seen.back().text,
              LoadCaption("IDS_CAPTION_DISK_FORMAT_COMPLETE") +
                  "\n\nThe settings file kept when this card was formatted before (" + keptCopy +
                  ") is back on the card.");
    std::vector<unsigned char> back;
    ASSERT_TRUE(ReadSettingsFromImage(image, scratch_.Path().string(), back));
    EXPECT_EQ(back, settings);
    EXPECT_FALSE(std::filesystem::exists(keptCopy)) << "let go once the settings are back";
}

// Between the job's end and its outcome reaching the dialog, the options cannot be closed: the outcome
// (and a copy the job may have kept) is never lost to a quick Close.
TEST_F(DiskManager, TheOptionsStayOpenUntilTheJobsOutcomeIsTaken) {
    const std::string image = scratch_.File("card.img");
    const std::vector<unsigned char> settings = SettingsBytes(2185);
    MakeCardImage(image, &settings, scratch_.Path().string());
    const CardServices services = TestServices({PlayListCard()}, {ImageDrive(image)}, Keep());
    CDlgDiskMgr dialog(services);
    dialog.show();
    dialog.TabCtrl().setCurrentIndex(CDlgDiskMgr::kTabFormat);
    bool checked = false;
    WhenModal([&](QWidget* w) {
        auto* options = qobject_cast<CDlgFormatOption*>(w);
        ASSERT_NE(options, nullptr);
        Click(Find<QPushButton>(*options, "1048"));
        // The UI thread does not look at its queue while the job ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (options->WorkerRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_FALSE(options->WorkerRunning());
        ASSERT_EQ(options->Result(), FormatJob::kStopped) << "the outcome has not been taken yet";
        Click(Find<QPushButton>(*options, "2"));
        EXPECT_EQ(boxes_.seen.back().text, LoadCaption("IDS_CAPTION_DISK_FORMAT_FORMATTING"));
        EXPECT_TRUE(options->isVisible());
        checked = true;
        ASSERT_TRUE(QTest::qWaitFor([&] { return options->Result() != FormatJob::kStopped; }, kDeadlineMs));
        EXPECT_EQ(options->Result(), 0);
    });
    Click(Find<QPushButton>(dialog.FormatPage(), "1038"));
    EXPECT_TRUE(checked);
    EXPECT_EQ(boxes_.seen.back().text, LoadCaption("IDS_CAPTION_DISK_FORMAT_COMPLETE"));
}

// The options of a mounted card whose file system does not answer (its FUSE server has stopped) show
// nothing rather than freeze the disk manager: the volume is waited for as the drive lists wait.
TEST_F(DiskManager, TheOptionsOfAMountedCardThatDoesNotAnswerDoNotFreeze) {
    testsupport::FuseFatMount card(scratch_.Path(), 1024);
    if (!card.SkipReason().empty())
        GTEST_SKIP() << card.SkipReason();
    ASSERT_TRUE(card.Error().empty()) << card.Error();
    const pid_t server = card.ServerPid();
    ASSERT_GT(server, 0) << "the fusefat server of " << card.Root() << " is not found";
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    // Whatever happens below, the server goes on 60 s on at the latest, so that a read left waiting
    // ends and the mount can be taken down.
    std::mutex lock;
    std::condition_variable filledIn;
    bool filled = false;   // guarded by lock
    bool timedOut = false; // written by the watchdog, read after it is joined
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        timedOut = !filledIn.wait_for(hold, std::chrono::seconds(60), [&] { return filled; });
        ::kill(server, SIGCONT);
    });
    CardDrive drive;
    drive.mountPoint = card.Root().string();
    drive.root = drive.mountPoint + "/";
    drive.device = "/dev/sdz1";
    drive.fileSystem = "FAT32";
    drive.hotplugKind = 2;
    CDlgFormatOption options(CardServices{}, drive, nullptr);
    const bool read = options.OnInitDialog();
    {
        std::lock_guard<std::mutex> hold(lock);
        filled = true;
    }
    filledIn.notify_all();
    watchdog.join();
    EXPECT_FALSE(timedOut) << "the options waited on the stopped mount";
    EXPECT_FALSE(read) << "a card that does not answer has no capacity to show";
}
