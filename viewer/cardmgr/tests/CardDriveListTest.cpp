// The disk manager's drive lists over a fake mount table and sysfs: recorder cards for the play list,
// hot-pluggable FAT32, NTFS and exFAT volumes for the format and check pages, named by mount point.

#include "viewer/cardmgr/CardDriveList.h"
#include "platform/paths/MountTable.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/UniqueFd.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/FuseFatMount.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CardVolumeInfo.h"
#include "viewer/cardmgr/tests/CardImage.h"
#include "viewer/cardmgr/tests/FakeBlockDevices.h"
#include "viewer/recording/RecorderCards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using cardtest::FakeBlockDevices;
using testsupport::ScratchDir;

TEST(CardDriveList, ListsCardsAndRemovableVolumes) {
    ScratchDir scratch("drive-list");
    const fs::path base = scratch.Path();
    FakeBlockDevices devices(base);
    const SystemRoots& roots = devices.Roots();

    const std::string usb = FakeBlockDevices::kUsbReader;
    for (const char* disk : {"sdb", "sdc", "sdd"}) {
        const int minor = 16 * (disk[2] - 'a');
        devices.AddDisk(usb, disk, "8:" + std::to_string(minor), true);
        devices.AddPartition(usb, disk, std::string(disk) + "1", "8:" + std::to_string(minor + 1));
    }
    fs::create_directories(base / "mnt/CARD/vorlanth");
    fs::create_directories(base / "mnt/stick");
    fs::create_directories(base / "mnt/ext");
    const std::string mnt = (base / "mnt").string();
    testsupport::WriteWholeFile(roots.mountInfo, "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                                 "30 22 8:17 / " +
                                                     mnt +
                                                     "/CARD rw - vfat /dev/sdb1 rw\n"
                                                     "31 22 8:33 / " +
                                                     mnt +
                                                     "/stick rw - exfat /dev/sdc1 rw\n"
                                                     "32 22 8:49 / " +
                                                     mnt + "/ext rw - ext4 /dev/sdd1 rw\n");

    const auto cards = ListCardDrives(CardDriveKind::RecorderCards, roots);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].root, mnt + "/CARD/");
    EXPECT_EQ(cards[0].DisplayText(), mnt + "/CARD (/dev/sdb1)");
    EXPECT_EQ(cards[0].fileSystem, "FAT32");
    EXPECT_EQ(cards[0].hotplugKind, 2);

    const auto removable = ListCardDrives(CardDriveKind::Removable, roots);
    ASSERT_EQ(removable.size(), 2u) << "the ext4 stick is no card file system";
    EXPECT_EQ(removable[0].device, "/dev/sdb1");
    EXPECT_EQ(removable[1].mountPoint, mnt + "/stick");
    EXPECT_EQ(removable[1].fileSystem, "exFAT");
}

namespace {

// Counts the opens of one file from now on, as the kernel reports them (inotify).
class OpenCounter {
public:
    explicit OpenCounter(const std::string& path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // Closes are watched too: the kernel folds an event into an unread one just like it.
        EXPECT_GE(::inotify_add_watch(m_fd.Get(), path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0) << path;
    }
    int Opens() {
        alignas(inotify_event) std::array<char, 64 * 1024> buffer;
        for (ssize_t n; (n = ::read(m_fd.Get(), buffer.data(), buffer.size())) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                m_opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return m_opens;
    }

private:
    UniqueFd m_fd;
    int m_opens = 0;
};

} // namespace

// A listing reads the mount table once, however many volumes are mounted, and lists the same drives.
TEST(CardDriveList, ReadsTheMountTableOncePerListing) {
    ScratchDir scratch("drive-list-once");
    const fs::path base = scratch.Path();
    FakeBlockDevices devices(base);
    devices.AddDisk(FakeBlockDevices::kUsbReader, "sdb", "8:16", true);
    devices.AddPartition(FakeBlockDevices::kUsbReader, "sdb", "sdb1", "8:17");
    constexpr int kMounts = 60;
    std::string table = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
    for (int i = 0; i < kMounts; ++i) {
        const fs::path mountPoint = base / "mnt" / ("card" + std::to_string(i));
        fs::create_directories(i % 2 == 0 ? mountPoint / "vorlanth" : mountPoint);
        table += std::to_string(30 + i) + " 22 8:17 / " + mountPoint.string() + " rw - vfat /dev/sdb1 rw\n";
    }
    testsupport::WriteWholeFile(devices.Roots().mountInfo, table);

    struct Case {
        CardDriveKind kind;
        size_t listed;
    };
    for (const Case& c :
         {Case{CardDriveKind::RecorderCards, kMounts / 2}, Case{CardDriveKind::Removable, kMounts}}) {
        OpenCounter opens(devices.Roots().mountInfo);
        EXPECT_EQ(ListCardDrives(c.kind, devices.Roots()).size(), c.listed);
        EXPECT_EQ(opens.Opens(), 1) << "kind " << static_cast<int>(c.kind);
    }
}

// A card whose format stopped holds the writer's marker and no file system, so no mount table lists
// it: the format page finds it among the hot-pluggable block devices, disks and partitions alike. A
// card that does not answer (its open hangs, as on a failing card) is left out, and the others are
// listed all the same.
TEST(CardDriveList, ListsTheCardsAFormatStoppedOn) {
    ScratchDir scratch("drive-list-stopped");
    FakeBlockDevices devices(scratch.Path());
    constexpr uint64_t kBytes = 2'000'000'000;
    enum class Holds { Marker, Zeros, ExFat, NoNode, MarkerNoAnswer };
    struct Case {
        const char* bus;
        const char* disk;
        const char* numbers;
        const char* part; // empty: the whole disk holds the volume
        const char* partNumbers;
        bool removable;
        Holds holds;
        int listedKind; // 0: not listed
    };
    const Case kCases[] = {
        {FakeBlockDevices::kUsbReader, "sdb", "8:16", "", "", true, Holds::Marker, 2},
        {FakeBlockDevices::kUsbReader, "sdc", "8:32", "sdc1", "8:33", true, Holds::Marker, 2},
        {FakeBlockDevices::kUsbReader, "sdd", "8:48", "", "", true, Holds::Zeros, 0},
        {FakeBlockDevices::kUsbReader, "sde", "8:64", "", "", true, Holds::ExFat, 0},
        {FakeBlockDevices::kUsbReader, "sdf", "8:80", "", "", true, Holds::NoNode, 0},
        {FakeBlockDevices::kUsbReader, "sdg", "8:96", "", "", false, Holds::Marker, 1}, // a USB disk
        {FakeBlockDevices::kCardSlot, "mmcblk0", "179:0", "", "", false, Holds::Marker, 2},
        {FakeBlockDevices::kInternal, "sda", "8:0", "", "", false, Holds::Marker, 0},
        {FakeBlockDevices::kUsbReader, "sdi", "8:128", "", "", true, Holds::MarkerNoAnswer, 0},
    };
    // Keeps an open of the card waiting: a write lease makes every other open of the file wait until
    // it goes (or, 45 s on, the kernel breaks it). Its break is signalled with SIGURG, which is ignored.
    UniqueFd lease;
    std::vector<std::pair<std::string, int>> want;
    for (const Case& c : kCases) {
        const std::string part = c.part;
        devices.AddDisk(c.bus, c.disk, c.numbers, c.removable);
        if (!part.empty()) {
            devices.AddPartition(c.bus, c.disk, part, c.partNumbers);
            // The disk itself holds a partition table, not the marker.
            testsupport::WriteWholeFile(devices.Node(c.disk), std::string(512, '\0'));
        }
        const fs::path node = devices.Node(part.empty() ? c.disk : part);
        if (c.holds == Holds::Marker || c.holds == Holds::MarkerNoAnswer) {
            FakeBlockDevices::WriteMarkerImage(node, 0x11EF2128u, kBytes);
        }
        if (c.holds == Holds::MarkerNoAnswer) {
            lease = UniqueFd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(lease) << node;
            ASSERT_EQ(::fcntl(lease.Get(), F_SETSIG, SIGURG), 0);
            if (::fcntl(lease.Get(), F_SETLEASE, F_WRLCK) != 0)
                GTEST_SKIP() << "no lease can be taken in " << scratch.Path() << ": " << std::strerror(errno);
        } else if (c.holds == Holds::ExFat) {
            std::string sector(512, '\0');
            sector.replace(3, 8, "EXFAT   ");
            sector[510] = '\x55';
            sector[511] = '\xAA';
            testsupport::WriteWholeFile(node, sector);
        } else if (c.holds == Holds::Zeros) {
            testsupport::WriteWholeFile(node, std::string(4096, '\0'));
        }
        if (c.listedKind != 0)
            want.emplace_back(node.string(), c.listedKind);
    }
    std::sort(want.begin(), want.end());

    const std::vector<CardDrive> stopped = ListStoppedFormats(devices.Roots());
    lease.Reset(); // the read left waiting ends now
    std::vector<std::pair<std::string, int>> got;
    for (const CardDrive& drive : stopped) {
        got.emplace_back(drive.device, drive.hotplugKind);
        EXPECT_TRUE(drive.formatStopped) << drive.device;
        EXPECT_TRUE(drive.mountPoint.empty()) << drive.device;
        EXPECT_TRUE(drive.root.empty()) << drive.device;
        EXPECT_EQ(drive.fileSystem, CardDrive::kFormatStopped) << drive.device;
        EXPECT_EQ(drive.DisplayText(), drive.device + " (format stopped)");
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(ListCardDrives(CardDriveKind::Removable, devices.Roots()).empty()) << "none is mounted";

    // What the format options show of one: no file system, no cluster size, the device's length.
    CardVolumeInfo info;
    ASSERT_TRUE(info.ReadStoppedFormat(devices.Node("sdb").string()));
    EXPECT_EQ(info.fileSystem, CardDrive::kFormatStopped);
    EXPECT_EQ(info.kind, CardVolumeInfo::kKindOther);
    EXPECT_EQ(info.totalBytes, kBytes);
    EXPECT_EQ(info.CapacityText(), "1.9 GB");
    EXPECT_EQ(info.ClusterSizeText(), "");
    for (const char* other : {"sdd", "sde", "sdf"}) {
        CardVolumeInfo left;
        left.fileSystem = "as it was";
        EXPECT_FALSE(left.ReadStoppedFormat(devices.Node(other).string())) << other;
        EXPECT_EQ(left.fileSystem, "as it was") << other;
    }
}

// The same on a real block device: a loop device over the card, under a name the fake sysfs gives it.
TEST(CardDriveList, ListsAStoppedCardOnABlockDevice) {
    ScratchDir scratch("drive-list-loop");
    FakeBlockDevices devices(scratch.Path());
    const fs::path image = scratch.Path() / "card.img";
    constexpr uint64_t kBytes = 2'000'000'000;
    FakeBlockDevices::WriteMarkerImage(image, 0x11EF2128u, kBytes);
    cardtest::LoopDevice loop(image.string());
    if (loop.Device().empty())
        GTEST_SKIP() << "losetup does not work here";
    devices.AddDisk(FakeBlockDevices::kUsbReader, "sdh", "8:112", true);
    fs::create_symlink(loop.Device(), devices.Node("sdh"));

    const std::vector<CardDrive> stopped = ListStoppedFormats(devices.Roots());
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].device, devices.Node("sdh").string());
    CardVolumeInfo info;
    ASSERT_TRUE(info.ReadStoppedFormat(stopped[0].device));
    EXPECT_EQ(info.totalBytes, kBytes);
}

// Only the cards this user may read are listed: the others could not be formatted either.
TEST(CardDriveList, ListsOnlyStoppedCardsTheUserMayRead) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to look as another user";
    constexpr uid_t kNobody = 65534;
    testsupport::ScratchDirForUser scratch("drive-list-access", kNobody, kNobody);
    if (!scratch.SkipReason().empty())
        GTEST_SKIP() << scratch.SkipReason();
    FakeBlockDevices devices(scratch.Path());
    for (const auto& [disk, numbers, mode] :
         {std::tuple{"sdb", "8:16", 0600}, std::tuple{"sdc", "8:32", 0644}}) {
        devices.AddDisk(FakeBlockDevices::kUsbReader, disk, numbers, true);
        FakeBlockDevices::WriteMarkerImage(devices.Node(disk), 0x11EF2128u, 1 << 20);
        ASSERT_EQ(::chmod(devices.Node(disk).c_str(), static_cast<mode_t>(mode)), 0);
    }
    EXPECT_EQ(ListStoppedFormats(devices.Roots()).size(), 2u);
    ASSERT_EQ(::seteuid(kNobody), 0);
    const std::vector<CardDrive> asNobody = ListStoppedFormats(devices.Roots());
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(asNobody.size(), 1u);
    EXPECT_EQ(asNobody[0].device, devices.Node("sdc").string());
}

TEST(CardVolumeInfo, ShowsTheCardAndAsksAsTheRecorderToolsDo) {
    struct Case {
        const char* fileSystem;
        int kind;
    };
    for (const Case& c :
         {Case{"FAT32", 0}, Case{"NTFS", 1}, Case{"exFAT", 2}, Case{"FAT", 0}, Case{"ext4", 0}})
        EXPECT_EQ(CardVolumeInfo::KindOf(c.fileSystem), c.kind) << c.fileSystem;

    CardVolumeInfo info;
    info.totalBytes = 31914983424ull; // a "32 GB" card
    info.clusterBytes = 32768;
    EXPECT_EQ(info.CapacityText(), "29.7 GB");
    EXPECT_EQ(info.ClusterSizeText(), "32 KB");
    EXPECT_EQ(CardVolumeInfo::NewClusterSizeText(), "32 KB");

    const auto key = [](const std::string& k) { return k; };
    EXPECT_EQ(FormatWarningText(CardVolumeInfo::kKindNtfs, key),
              "IDS_CAPTION_DISK_FORMAT_WARNING_1\nIDS_CAPTION_DISK_FORMAT_WARNING_2");
    EXPECT_EQ(FormatWarningText(CardVolumeInfo::kKindExfat, key),
              "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_1\nIDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_2\n"
              "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_3\nIDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_4\n"
              "IDS_CAPTION_DISK_FORMAT_WARNING_EXFAT_5");

    // The volume behind a mounted folder: the root file system stands in for a card.
    CardVolumeInfo root;
    ASSERT_TRUE(root.Read("/"));
    EXPECT_GT(root.totalBytes, 0u);
    EXPECT_GT(root.clusterBytes, 0u);
    EXPECT_FALSE(CardVolumeInfo().Read("/nonexistent-mount-point"));
}

namespace {

// The threads of this process that read a card for a list (BoundedReads names them so).
int CardReadThreads() {
    int count = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec))
        count += posix::ReadFileUpTo((task.path() / "comm").string(), 64) == "cardread\n" ? 1 : 0;
    return count;
}

// Waits, 60 s at most, until as many card readers run as given; true when they did.
bool CardReadThreadsBecome(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CardReadThreads() != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// How long a list waits for a card in these tests, and how long the test waits for a list, which ends
// within that wait unless it hangs on a mount.
constexpr int kListWaitMs = 1000;
constexpr auto kListEnds = std::chrono::seconds(30);

std::vector<std::string> MountPoints(const std::vector<CardDrive>& drives) {
    std::vector<std::string> points;
    for (const CardDrive& drive : drives)
        points.push_back(drive.mountPoint);
    return points;
}

} // namespace

// A read of a card that does not answer is made once, however often its page opens: a listing while
// it runs waits on it rather than start another reader, and every listing after it ends gets the card.
TEST(CardDriveList, ReadsACardThatDoesNotAnswerOnce) {
    ASSERT_TRUE(CardReadThreadsBecome(0)) << "card readers of an earlier test still run";
    ScratchDir scratch("drive-list-once-read");
    FakeBlockDevices devices(scratch.Path());
    devices.AddDisk(FakeBlockDevices::kUsbReader, "sdb", "8:16", true);
    const fs::path node = devices.Node("sdb");
    FakeBlockDevices::WriteMarkerImage(node, 0x11EF2128u, 1 << 20);
    // Every open of the card waits while the lease is held (see ListsTheCardsAFormatStoppedOn).
    UniqueFd lease(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(lease) << node;
    ASSERT_EQ(::fcntl(lease.Get(), F_SETSIG, SIGURG), 0);
    if (::fcntl(lease.Get(), F_SETLEASE, F_WRLCK) != 0)
        GTEST_SKIP() << "no lease can be taken in " << scratch.Path() << ": " << std::strerror(errno);

    for (int opened = 1; opened <= 2; ++opened) {
        EXPECT_TRUE(ListStoppedFormats(devices.Roots(), 200).empty()) << "opened " << opened;
        EXPECT_EQ(CardReadThreads(), 1) << "opened " << opened;
    }
    const auto list = [&devices] { return ListStoppedFormats(devices.Roots(), 60'000); };
    std::future<std::vector<CardDrive>> first = std::async(std::launch::async, list);
    std::future<std::vector<CardDrive>> second = std::async(std::launch::async, list);
    lease.Reset();
    for (std::future<std::vector<CardDrive>>* listing : {&first, &second}) {
        const std::vector<CardDrive> drives = listing->get();
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0].device, node.string());
    }
    EXPECT_TRUE(CardReadThreadsBecome(0));
}

// The drive lists over mounts whose FUSE server has stopped, as a dead sshfs or a hung network server
// leaves them: two FAT images served by fusefat, one whose server is stopped and one that answers and
// holds the recorder's folder. The mount table given to the lists names them as each case needs.
class DriveListsBesideAStoppedMount : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [mount, name] : {std::pair{&m_stopped, "stopped"}, std::pair{&m_card, "card"}}) {
            fs::create_directories(m_scratch.Path() / name);
            *mount = std::make_unique<testsupport::FuseFatMount>(m_scratch.Path() / name, 1024);
            if (!(*mount)->SkipReason().empty())
                GTEST_SKIP() << (*mount)->SkipReason();
            ASSERT_TRUE((*mount)->Error().empty()) << (*mount)->Error();
        }
        fs::create_directories(m_card->Root() / "vorlanth");
        m_serverPid = m_stopped->ServerPid();
        ASSERT_GT(m_serverPid, 0) << "the fusefat server of " << m_stopped->Root() << " is not found";
        ASSERT_EQ(::kill(m_serverPid, SIGSTOP), 0);
    }

    void TearDown() override {
        // Whatever failed, the server goes on, so that every read left on its mount ends, and the mount
        // can be taken down.
        if (m_serverPid > 0)
            ::kill(m_serverPid, SIGCONT);
        for (std::thread& listing : m_listings)
            listing.join();
        EXPECT_TRUE(CardReadThreadsBecome(0));
    }

    // The mount point's line of this process's mount table, as the kernel gives it.
    static std::string RealMountLine(const fs::path& mountPoint) {
        std::string field = mountPoint.string();
        field.insert(field.begin(), ' ');
        field.push_back(' ');
        std::ifstream table("/proc/self/mountinfo");
        for (std::string line; std::getline(table, line);)
            if (line.find(field) != std::string::npos) {
                line.push_back('\n');
                return line;
            }
        return {};
    }

    // A mount table line that puts the mount on a card reader's device through fuseblk, as a card's
    // own FUSE driver mounts it, with udev's record of the device saying FAT.
    std::string CardMountLine(int id, const std::string& numbers, const fs::path& mountPoint,
                              const std::string& device) {
        testsupport::WriteWholeFile(fs::path(m_devices.Roots().udevData) / ("b" + numbers),
                                    "E:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32\n");
        return std::to_string(id) + " 22 " + numbers + " / " + mountPoint.string() + " rw - fuseblk " +
               device + " rw,user_id=0,group_id=0\n";
    }

    // Runs a listing on a thread of its own and waits for it kListEnds at most: its mount points, or
    // nothing when it did not end (the thread is joined at the teardown, once the server goes on).
    std::optional<std::vector<std::string>> ListWithin(std::function<std::vector<std::string>()> listing) {
        auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
        std::future<std::vector<std::string>> listed = answer->get_future();
        m_listings.emplace_back([answer, listing = std::move(listing)] { answer->set_value(listing()); });
        if (listed.wait_for(kListEnds) != std::future_status::ready)
            return std::nullopt;
        return listed.get();
    }

    ScratchDir m_scratch{"drive-list-fuse"};
    FakeBlockDevices m_devices{m_scratch.Path() / "machine"};
    std::unique_ptr<testsupport::FuseFatMount> m_stopped;
    std::unique_ptr<testsupport::FuseFatMount> m_card;
    pid_t m_serverPid = 0;
    std::vector<std::thread> m_listings;
};

TEST_F(DriveListsBesideAStoppedMount, ListTheCardThatAnswersAndWaitOnNoOther) {
    const SystemRoots& roots = m_devices.Roots();
    const std::string usb = FakeBlockDevices::kUsbReader;
    m_devices.AddDisk(usb, "sdb", "8:16", true);
    m_devices.AddPartition(usb, "sdb", "sdb1", "8:17");
    m_devices.AddDisk(usb, "sdc", "8:32", true);
    m_devices.AddPartition(usb, "sdc", "sdc1", "8:33");
    const std::string card = CardMountLine(40, "8:33", m_card->Root(), "/dev/sdc1");

    struct Listing {
        const char* name;
        std::function<std::vector<std::string>(const SystemRoots&)> list;
    };
    const Listing kListings[] = {
        {"play-list drives",
         [](const SystemRoots& r) {
             return MountPoints(ListCardDrives(CardDriveKind::RecorderCards, r, kListWaitMs));
         }},
        {"format and check drives",
         [](const SystemRoots& r) {
             return MountPoints(ListCardDrives(CardDriveKind::Removable, r, kListWaitMs));
         }},
        {"recorder cards",
         [](const SystemRoots& r) {
             std::vector<std::string> cards;
             FindRecorderCards(cards, MountTable::Read(r.mountInfo), r, kListWaitMs);
             for (std::string& root : cards)
                 root.pop_back();
             return cards;
         }},
    };
    struct Case {
        const char* stoppedIs;
        std::string stoppedLine;
        int readersLeft; // card readers still waiting on the stopped mount after every listing
    };
    const Case kCases[] = {
        // What it is: a FUSE mount of an image, on no block device. Never looked at, so no reader is left.
        {"no card", RealMountLine(m_stopped->Root()), 0},
        // What a card's own driver would make of it: one reader waits on it for all the listings.
        {"a card", CardMountLine(41, "8:17", m_stopped->Root(), "/dev/sdb1"), 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("the stopped mount is ") + c.stoppedIs);
        ASSERT_FALSE(c.stoppedLine.empty());
        testsupport::WriteWholeFile(roots.mountInfo,
                                    "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n" + c.stoppedLine + card);
        for (const Listing& listing : kListings) {
            const auto listed = ListWithin([&roots, list = listing.list] { return list(roots); });
            ASSERT_TRUE(listed) << listing.name << " did not end";
            EXPECT_EQ(*listed, std::vector<std::string>{m_card->Root().string()}) << listing.name;
        }
        EXPECT_TRUE(CardReadThreadsBecome(c.readersLeft)) << CardReadThreads() << " card readers run";
    }
}
