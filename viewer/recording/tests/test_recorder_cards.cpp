#include "viewer/recording/RecorderCards.h"

#include "tools/testsupport/FileBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// A machine with a fake mount table, sysfs and udev database over real folders:
//   MY CARD  USB card reader, FAT32, vorlanth folder         -> a card (hot-plug kind 2)
//   exfat    USB card reader, exFAT, vorlanth folder         -> not a card (file system)
//   fat16    USB card reader, FAT16, vorlanth folder         -> not a card (file system)
//   usbdisk  USB hard disk, NTFS through fuseblk, vorlanth file -> a card (kind 1)
//   internal SATA disk, FAT32, vorlanth folder               -> not a card (not hot-pluggable)
//   mmc      built-in SD slot, FAT32, vorlanth folder        -> a card (kind 2)
//   nocard   USB card reader, FAT32, no vorlanth             -> not a card
//   gone     USB card reader, FAT32, mount point missing     -> not a card
//   net      NFS share with vorlanth                         -> not a card
class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "cards_test_XXXXXX").string();
        base_ = ::mkdtemp(pattern.data());
        roots_.mountInfo = (base_ / "mountinfo").string();
        roots_.sys = (base_ / "sys").string();
        roots_.udevData = (base_ / "udev").string();

        const std::string usbHost =
            "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
        AddPartition("8:17", usbHost + "/block/sdb", "sdb1", "1");
        AddPartition("8:33", usbHost + "/block/sdc", "sdc1", "1");
        AddPartition("8:49", usbHost + "/block/sdd", "sdd1", "1");
        AddPartition("8:65",
                     "devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0/block/sde",
                     "sde1", "0");
        AddPartition("8:1", "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda",
                     "sda1", "0");
        AddPartition("179:1", "devices/platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0", "mmcblk0p1", "0");
        AddPartition("8:81", usbHost + "/block/sdf", "sdf1", "1");
        AddPartition("8:97", usbHost + "/block/sdg", "sdg1", "1");
        testsupport::WriteWholeFile(base_ / "udev" / "b8:49",
                                    "S:disk/by-uuid/1234\nE:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT16\n");
        testsupport::WriteWholeFile(base_ / "udev" / "b8:17", "E:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32\n");
        testsupport::WriteWholeFile(base_ / "udev" / "b8:65", "E:ID_FS_TYPE=ntfs\n");

        for (const char* name : {"MY CARD", "exfat", "fat16", "internal", "mmc", "net"})
            fs::create_directories(base_ / "mnt" / name / "vorlanth");
        fs::create_directories(base_ / "mnt" / "nocard" / "DCIM");
        testsupport::WriteWholeFile(base_ / "mnt" / "usbdisk" / "vorlanth", "");

        const std::string mnt = (base_ / "mnt").string();
        std::string table;
        table += "22 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw\n";
        table += "30 22 8:17 / " + mnt + "/MY\\040CARD rw - vfat /dev/sdb1 rw\n";
        table += "31 22 8:33 / " + mnt + "/exfat rw - exfat /dev/sdc1 rw\n";
        table += "32 22 8:49 / " + mnt + "/fat16 rw - vfat /dev/sdd1 rw\n";
        table += "33 22 8:65 / " + mnt + "/usbdisk rw - fuseblk /dev/sde1 rw\n";
        table += "34 22 8:1 / " + mnt + "/internal rw - vfat /dev/sda1 rw\n";
        table += "35 22 179:1 / " + mnt + "/mmc rw - vfat /dev/mmcblk0p1 rw\n";
        table += "36 22 8:81 / " + mnt + "/nocard rw - vfat /dev/sdf1 rw\n";
        table += "37 22 8:97 / " + mnt + "/gone rw - vfat /dev/sdg1 rw\n";
        table += "38 22 0:50 / " + mnt + "/net rw - nfs4 server:/export rw\n";
        testsupport::WriteWholeFile(roots_.mountInfo, table);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // sysfs: the disk folder with its removable flag, the partition below it, and the
    // dev/block/<major:minor> link to the partition.
    void AddPartition(const std::string& dev, const std::string& diskPath, const std::string& part,
                      const std::string& removable) {
        const fs::path disk = base_ / "sys" / diskPath;
        testsupport::WriteWholeFile(disk / "removable", removable + "\n");
        testsupport::WriteWholeFile(disk / part / "partition", "1\n");
        fs::create_directories(base_ / "sys" / "dev" / "block");
        fs::create_directory_symlink(fs::path("../..") / diskPath / part,
                                     base_ / "sys" / "dev" / "block" / dev);
    }

    std::string Root(const std::string& name) const { return (base_ / "mnt" / name).string() + "/"; }

    fs::path base_;
    SystemRoots roots_;
};

TEST_F(FakeMachine, FindsOnlyRecorderCardsInNameOrder) {
    std::vector<std::string> cards{"kept"};
    FindRecorderCards(cards, roots_);
    const std::vector<std::string> want{"kept", Root("MY CARD"), Root("mmc"), Root("usbdisk")};
    EXPECT_EQ(cards, want);
}

TEST_F(FakeMachine, HotplugKindAndFileSystemOfEachVolume) {
    struct Case {
        std::string name;
        int kind;
        std::string fsName;
    };
    const Case cases[] = {
        {"MY CARD", 2, "FAT32"},  {"exfat", 2, "exFAT"}, {"fat16", 2, "FAT"}, {"usbdisk", 1, "NTFS"},
        {"internal", 0, "FAT32"}, {"mmc", 2, "FAT32"},   {"net", 0, "nfs4"},  {"unmounted", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetHotplugKind(Root(c.name), roots_), c.kind) << c.name;
        EXPECT_EQ(VolumeFileSystemName(Root(c.name), roots_), c.fsName) << c.name;
    }
}

TEST_F(FakeMachine, ListsEveryMountedVolume) {
    std::vector<std::string> drives;
    ListLogicalDrives(drives, roots_);
    ASSERT_EQ(drives.size(), 10u);
    EXPECT_EQ(drives.front(), "/");
    EXPECT_EQ(drives[1], Root("MY CARD"));
}

TEST(RecorderCards, MissingSystemTablesFindNothing) {
    SystemRoots roots;
    roots.mountInfo = "/nonexistent/mountinfo";
    roots.sys = "/nonexistent/sys";
    std::vector<std::string> cards;
    FindRecorderCards(cards, roots);
    EXPECT_TRUE(cards.empty());
    EXPECT_EQ(GetHotplugKind("/", roots), 0);
}

} // namespace
