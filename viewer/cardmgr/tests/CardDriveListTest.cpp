// The disk manager's drive lists over a fake mount table and sysfs: recorder cards for the play list,
// hot-pluggable FAT32, NTFS and exFAT volumes for the format and check pages, named by mount point.

#include "viewer/cardmgr/CardDriveList.h"
#include "platform/posix/UniqueFd.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CardVolumeInfo.h"
#include "viewer/cardmgr/tests/CardImage.h"
#include "viewer/cardmgr/tests/FakeBlockDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/stat.h>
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
