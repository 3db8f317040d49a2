// The raw-volume layer's own rules: how a card's mount point leads to its device, and that an image
// is ours alone while it is open.

#include "RawVolume.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using testsupport::ScratchDir;

namespace {

TEST(RawVolumeMountTable, MountPointToDevice) {
    ScratchDir dir("rawvolume-mounts");
    const std::string table = dir.File("mounts");
    std::ofstream(table) << "/dev/vda / ext4 rw,relatime 0 0\n"
                            "proc /proc proc rw 0 0\n"
                            "/dev/sdb1 /media/user/CARD vfat rw,uid=1000 0 0\n"
                            "/dev/mmcblk0p1 /media/user/MY\\040CARD exfat rw 0 0\n"
                            "/dev/sdc1 /mnt/card vfat rw 0 0\n"
                            "/dev/sdd1 /mnt/card vfat rw 0 0\n";
    struct Case {
        const char* mountPoint;
        const char* device;
    };
    const Case cases[] = {
        {"/media/user/CARD/", "/dev/sdb1"}, // a card root keeps its trailing '/'
        {"/media/user/CARD", "/dev/sdb1"},
        {"/media/user/MY CARD/", "/dev/mmcblk0p1"}, // blanks are escaped in the table
        {"/mnt/card/", "/dev/sdd1"},                // the later mount hides the earlier one
        {"/media/user", ""},                        // a folder above a mount point is none
        {"/media/user/CARD/vorlanth", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawVolume::DeviceOfMountPoint(c.mountPoint, table), c.device) << c.mountPoint;
    EXPECT_EQ(RawVolume::DeviceOfMountPoint("/media/user/CARD", dir.File("no-such-table")), "");
}

TEST(RawVolumeImage, OpenLocksAndWrites) {
    ScratchDir dir("rawvolume-image");
    const std::string image = dir.File("card.img");
    std::ofstream(image).close();
    std::filesystem::resize_file(image, 1 << 20);

    RawVolume volume;
    ASSERT_EQ(volume.Open(image), RawVolume::OpenResult::Opened);
    EXPECT_FALSE(volume.IsBlockDevice());
    EXPECT_FALSE(volume.IsReadOnly());
    RawVolume::Geometry geometry;
    ASSERT_TRUE(volume.ReadGeometry(geometry));
    EXPECT_EQ(geometry.bytesPerSector, 512u);
    EXPECT_EQ(geometry.heads, 255u);
    EXPECT_EQ(geometry.sectorsPerTrack, 63u);
    uint64_t length = 0;
    uint32_t hidden = 1;
    ASSERT_TRUE(volume.ReadLength(length, hidden));
    EXPECT_EQ(length, uint64_t{1} << 20);
    EXPECT_EQ(hidden, 0u);

    RawVolume second;
    EXPECT_EQ(second.Open(image), RawVolume::OpenResult::Busy);

    const char text[] = "card";
    ASSERT_TRUE(volume.WriteAt((uint64_t{1} << 20) - 4, text, 4));
    ASSERT_TRUE(volume.Flush());
    ASSERT_TRUE(volume.Unlock());
    EXPECT_EQ(second.Open(image), RawVolume::OpenResult::Opened) << "free again after Unlock";
    second.Close();
    volume.Close();
    std::ifstream in(image, std::ios::binary);
    in.seekg((1 << 20) - 4);
    char back[4] = {};
    in.read(back, 4);
    EXPECT_EQ(std::string(back, 4), "card");
}

} // namespace
