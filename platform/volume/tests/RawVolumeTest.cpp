// The raw-volume layer's own rules: how a card's mount point leads to its device, and that an image
// is ours alone while it is open.

#include "platform/paths/MountTable.h"
#include "platform/volume/RawVolume.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using testsupport::ScratchDir;

namespace {

// Any block device node of this machine, to stand for a card in a made-up mount table.
std::filesystem::path SomeBlockDevice(struct stat& st) {
    for (const auto& entry : std::filesystem::directory_iterator("/dev"))
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            return entry.path();
    return {};
}

TEST(RawVolumeMountTable, MountPointToDevice) {
    struct stat st {};
    const std::string device = SomeBlockDevice(st).string();
    if (device.empty())
        GTEST_SKIP() << "no block device here";
    const std::string numbers = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    ScratchDir dir("rawvolume-mounts");
    const std::string table = dir.File("mountinfo");
    std::ofstream(table) << "22 1 0:21 / /proc rw - proc proc rw\n"
                            "30 1 " +
                                numbers + " / /media/user/MY\\040CARD rw,nosuid - vfat " + device +
                                " rw\n"
                                "31 1 0:44 / /media/user/RAM rw - tmpfs tmpfs rw\n"
                                "32 1 " +
                                numbers + " / /media/user/WRONG rw - vfat /dev/null rw\n";
    struct Case {
        std::string mountPoint;
        std::string device;
    };
    const Case cases[] = {
        {"/media/user/MY CARD/", device}, // a card root, with its trailing '/'
        {"/media/user/MY CARD", device},
        {"/media/user/RAM/", ""}, // no block device behind it
        {"/media/user/", ""},     // a folder above a mount point is none
        {"/media/user/MY CARD/vorlanth", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawVolume::DeviceOfMountPoint(c.mountPoint, table), c.device) << c.mountPoint;
    // A source that is not the mounted device is not trusted: only the device numbers count.
    const std::string byNumbers = RawVolume::DeviceOfMountPoint("/media/user/WRONG", table);
    struct stat found {};
    if (!byNumbers.empty()) {
        ASSERT_EQ(::stat(byNumbers.c_str(), &found), 0);
        EXPECT_EQ(found.st_rdev, st.st_rdev);
    }
    EXPECT_EQ(RawVolume::DeviceOfMountPoint("/media/user/MY CARD", dir.File("no-such-table")), "");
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

namespace {

// A mounted volume is refused as busy. Only opened, never written: whatever is mounted here.
TEST(RawVolumeMounted, AMountPointIsBusy) {
    std::string mounted;
    for (const auto& entry : MountTable::Read("/proc/self/mountinfo").VisibleMounts())
        if (!RawVolume::DeviceOfMountPoint(entry.mountPoint).empty()) {
            mounted = entry.mountPoint;
            break;
        }
    if (mounted.empty())
        GTEST_SKIP() << "nothing is mounted from a block device here";
    RawVolume volume;
    const RawVolume::OpenResult result = volume.Open(mounted + "/");
    EXPECT_FALSE(volume.IsOpen()) << mounted;
    // Where the device may be opened at all, the kernel answers that it is in use; a sandbox may
    // refuse the node itself first.
    if (volume.LastError() != EPERM && volume.LastError() != EACCES) {
        EXPECT_EQ(result, RawVolume::OpenResult::Busy)
            << mounted << ": " << std::strerror(volume.LastError());
    }
}

} // namespace
