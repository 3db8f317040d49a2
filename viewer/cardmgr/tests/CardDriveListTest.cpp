// The disk manager's drive lists over a fake mount table and sysfs: recorder cards for the play list,
// hot-pluggable FAT32, NTFS and exFAT volumes for the format and check pages, named by mount point.

#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CardDriveList.h"
#include "viewer/cardmgr/CardVolumeInfo.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::ScratchDir;

TEST(CardDriveList, ListsCardsAndRemovableVolumes) {
    ScratchDir scratch("drive-list");
    const fs::path base = scratch.Path();
    SystemRoots roots;
    roots.mountInfo = (base / "mountinfo").string();
    roots.sys = (base / "sys").string();
    roots.udevData = (base / "udev").string();

    const std::string usb = "devices/pci0000:00/usb2/2-1/host6/target6:0:0/6:0:0:0/block/";
    const auto addPartition = [&](const std::string& dev, const std::string& disk, const std::string& part) {
        testsupport::WriteWholeFile(base / "sys" / usb / disk / "removable", "1\n");
        testsupport::WriteWholeFile(base / "sys" / usb / disk / part / "partition", "1\n");
        fs::create_directories(base / "sys/dev/block");
        fs::create_directory_symlink(fs::path("../..") / usb / disk / part, base / "sys/dev/block" / dev);
    };
    addPartition("8:17", "sdb", "sdb1");
    addPartition("8:33", "sdc", "sdc1");
    addPartition("8:49", "sdd", "sdd1");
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
