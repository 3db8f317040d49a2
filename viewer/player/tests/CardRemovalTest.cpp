// The main window while the volume of its card goes away: a copy of the generated card on a memory
// file system mounted for the test plays, another mount disappearing changes nothing, and the card's
// mount disappearing resets the player and says so once. The card button leaves the card mounted for
// the disk manager. The watch runs on its own thread and reports
// to the UI thread (run under ThreadSanitizer with the threads-gui tests). Skipped where mounting is
// not permitted.

#include "PlayerTestWindow.h"

#include "platform/paths/MountTable.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CardRemovalWatcher.h"
#include "viewer/cardmgr/ui/CDlgDiskMgr.h"
#include "viewer/recording/Captions.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <atomic>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// A memory file system mounted for one test; detached at its end if still there.
class TestMount {
public:
    explicit TestMount(const fs::path& path) : m_path(path) {
        fs::create_directories(path);
        m_mounted = ::mount("ostrakel-test", path.c_str(), "tmpfs", 0, "size=32m") == 0;
    }
    ~TestMount() { Detach(); }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    bool Mounted() const { return m_mounted; }
    // Takes the volume away at once, as pulling the card does, even while files on it are open.
    bool Detach() {
        if (m_mounted && ::umount2(m_path.c_str(), MNT_DETACH) == 0) {
            m_mounted = false;
        }
        return !m_mounted;
    }

private:
    fs::path m_path;
    bool m_mounted = false;
};

class CardRemoval : public playertest::PlayerWindowTest {
protected:
    // A copy of the test card on a memory file system of its own, in a scratch folder of the given
    // name; false when mounting is not permitted here.
    bool MountCard(const std::string& scratchName) {
        m_scratch = std::make_unique<ScratchDir>(scratchName);
        cardPath = fs::canonical(m_scratch->Path()) / "card";
        card = std::make_unique<TestMount>(cardPath);
        if (!card->Mounted()) {
            return false;
        }
        fs::copy(playertest::CardFolder() / "vorlanth", cardPath / "vorlanth", fs::copy_options::recursive);
        return true;
    }

    std::unique_ptr<ScratchDir> m_scratch; // outlives the mount, which goes first
    fs::path cardPath;
    std::unique_ptr<TestMount> card;
};

} // namespace

TEST_F(CardRemoval, TheCardsVolumeGoingAwayResetsThePlayerOnceAndNoOtherDoes) {
    if (!MountCard("card-removal")) {
        GTEST_SKIP() << "mounting is not permitted here";
    }
    const fs::path otherPath = fs::canonical(m_scratch->Path()) / "other";
    TestMount other(otherPath);
    ASSERT_TRUE(other.Mounted());

    ASSERT_TRUE(m_dlg->OpenPath(cardPath.string()));
    EXPECT_EQ(m_dlg->m_cardPath, cardPath.string() + "/");
    EXPECT_EQ(m_dlg->WatchedCardMount(), cardPath.string());
    ASSERT_TRUE(WaitForMorePictures());

    // Another volume goes: the player plays on.
    ASSERT_TRUE(other.Detach());
    m_dlg->OnDeviceChange(CQuorinDlg::kDeviceRemoveComplete, otherPath.string());
    m_dlg->OnDeviceChange(CQuorinDlg::kDeviceRemoveComplete, cardPath.string() + "/x");
    ASSERT_TRUE(WaitForMorePictures(8));
    EXPECT_TRUE(m_boxes.seen.empty());
    EXPECT_EQ(m_dlg->m_rowCount, 2);
    EXPECT_EQ(m_dlg->m_cardPath, cardPath.string() + "/");
    EXPECT_EQ(m_dlg->WatchedCardMount(), cardPath.string());
    // Texts of the second that played (set here, so that they are there whatever second it was).
    for (int id : {CQuorinDlg::kIdGx, CQuorinDlg::kIdLatitude, CQuorinDlg::kIdLongitude}) {
        m_dlg->SetStaticText(id, "shown");
    }

    // The card goes: one message, an empty player.
    ASSERT_TRUE(card->Detach());
    const std::string removed = LoadCaption("IDS_CAPTION_COMBO_DRIVE_SELDRIVEREMOVED");
    ASSERT_TRUE(testsupport::WaitFor([&] { return !m_boxes.seen.empty(); }, std::chrono::seconds(30)));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(m_boxes.seen.size(), 1u);
    EXPECT_EQ(m_boxes.seen[0].text, removed);
    EXPECT_EQ(m_boxes.seen[0].type, static_cast<unsigned>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(m_dlg->m_cardPath, "");
    EXPECT_EQ(m_dlg->WatchedCardMount(), "");
    EXPECT_EQ(m_dlg->m_rowCount, 0);
    EXPECT_EQ(m_dlg->m_recordList->topLevelItemCount(), 0);
    EXPECT_EQ(m_dlg->m_playState, kStateIdle);
    EXPECT_EQ(m_dlg->m_playing, 0);
    EXPECT_EQ(m_dlg->m_stopped, 1);
    EXPECT_EQ(m_dlg->m_dataCtrl.m_hourCount, 0);
    EXPECT_FALSE(m_dlg->Button(CQuorinDlg::kIdPlay)->isEnabled());
    EXPECT_FALSE(m_dlg->Button(CQuorinDlg::kIdStop)->isEnabled());
    // No text keeps a second of what played.
    for (int id : mainwin::kTextIds) {
        EXPECT_EQ(TextOf(id), "") << id;
    }

    // A later report of the same card changes nothing and says nothing.
    m_dlg->OnDeviceChange(CQuorinDlg::kDeviceRemoveComplete, cardPath.string());
    EXPECT_EQ(m_boxes.seen.size(), 1u);
}

TEST_F(CardRemoval, TheWindowGoesWhileItWatchesItsCard) {
    if (!MountCard("card-removal-close")) {
        GTEST_SKIP() << "mounting is not permitted here";
    }
    ASSERT_TRUE(m_dlg->OpenPath(cardPath.string()));
    ASSERT_EQ(m_dlg->WatchedCardMount(), cardPath.string());
    // A watch of the test's own sees the card go: once it has, a watch the window had left running
    // would have seen it too and posted its report, which the events let through below would deliver.
    std::atomic<bool> seenGone{false};
    CardRemovalWatcher witness(cardPath.string(), [&seenGone] { seenGone = true; });
    ASSERT_TRUE(witness.Start());
    // The window ends its watch before it goes; the card going afterwards reaches nothing.
    m_dlg.reset();
    ASSERT_TRUE(card->Detach());
    ASSERT_TRUE(testsupport::WaitFor([&] { return seenGone.load(); }, std::chrono::seconds(30)));
    witness.Stop();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(m_boxes.seen.empty());
}

TEST_F(CardRemoval, TheCardStaysMountedAndUsableForTheDiskManager) {
    if (!MountCard("card-kept")) {
        GTEST_SKIP() << "mounting is not permitted here";
    }
    ASSERT_TRUE(m_dlg->OpenPath(cardPath.string()));
    ASSERT_TRUE(WaitForMorePictures());

    bool mountedMeanwhile = false;
    bool readableMeanwhile = false;
    m_dlg->diskManagerHook = [&](DiskManagerHandOver&) {
        mountedMeanwhile = MountTable::Read("/proc/self/mountinfo").MountAt(cardPath.string()).has_value();
        readableMeanwhile = fs::exists(cardPath / "vorlanth" / "16" / "03" / "15" / "12" / "log.txt");
        return false;
    };
    m_dlg->OnBnClickedOpenCard();
    EXPECT_TRUE(mountedMeanwhile);
    EXPECT_TRUE(readableMeanwhile);
    EXPECT_EQ(m_dlg->WatchedCardMount(), "") << "no card is open after a cancel";

    // The release flushes the volume and names its device; a root that is not there gives -1.
    struct stat info {};
    ASSERT_EQ(::stat(cardPath.c_str(), &info), 0);
    EXPECT_EQ(DismountCardVolume(cardPath.string() + "/"), static_cast<int>(info.st_dev));
    EXPECT_EQ(DismountCardVolume((cardPath / "missing/").string()), -1);
    EXPECT_TRUE(MountTable::Read("/proc/self/mountinfo").MountAt(cardPath.string()).has_value());
}
