// One rule for "the same file or device": a file by its file system and inode, whichever name or
// descriptor reaches it; a block device by its device number; for the card, a partition as its whole
// disk where sysfs says so (tried on a made-up sysfs, as this kernel shows no partitions of loop
// devices).

#include "platform/posix/FileIdentity.h"
#include "platform/posix/UniqueFd.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using posix::FileIdentity;
using testsupport::ScratchDir;

TEST(FileIdentity, AFileIsItsInodeWhateverReachesIt) {
    const ScratchDir dir("file-identity-file");
    const std::string card = dir.File("card.img");
    std::ofstream(card) << "card";
    fs::create_hard_link(card, dir.File("second-name.img"));
    fs::create_symlink(card, dir.File("link.img"));
    fs::copy_file(card, dir.File("copy.img"));
    const UniqueFd held(::open(card.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    const FileIdentity identity = FileIdentity::OfPath(card);
    ASSERT_TRUE(identity.Known());
    EXPECT_EQ(FileIdentity::OfDescriptor(held.Get()), identity);
    EXPECT_EQ(FileIdentity::OfPath(dir.File("second-name.img")), identity);
    EXPECT_EQ(FileIdentity::OfPath(dir.File("link.img")), identity);
    EXPECT_EQ(FileIdentity::CardOf(card), identity);
    EXPECT_NE(FileIdentity::OfPath(dir.File("copy.img")), identity);
    const UniqueFd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(FileIdentity::OfEntry(folder.Get(), "card.img"), identity);
    EXPECT_NE(FileIdentity::OfEntry(folder.Get(), "link.img"), identity) << "an entry is never followed";

    // Another file renamed over the name: the name leads to it, the descriptor still to the first.
    fs::rename(dir.File("copy.img"), card);
    EXPECT_NE(FileIdentity::OfPath(card), FileIdentity::OfDescriptor(held.Get()));
    EXPECT_EQ(FileIdentity::OfDescriptor(held.Get()), identity);
    EXPECT_FALSE(FileIdentity::OfPath(dir.File("missing.img")).Known());
}

// A partition's card is its whole disk where sysfs names it a partition; a whole disk, and a device
// sysfs knows nothing of, is its own. Device nodes made here stand for the disks: only their numbers
// are looked at.
TEST(FileIdentity, APartitionIsTheCardOfItsWholeDisk) {
    const ScratchDir dir("file-identity-partition");
    const std::string sys = dir.File("sys");
    struct Node {
        const char* name;
        unsigned major, minor;
    };
    for (const Node& node : {Node{"disk", 8, 16}, Node{"part", 8, 17}, Node{"unknown", 8, 32}}) {
        if (::mknod(dir.File(node.name).c_str(), S_IFBLK | 0600, makedev(node.major, node.minor)) != 0)
            GTEST_SKIP() << "device nodes cannot be made here: " << std::strerror(errno);
    }
    // The kernel's layout: /sys/dev/block/M:m leads to the device's folder, a partition's inside its disk's.
    fs::create_directories(sys + "/devices/sdb/sdb1");
    fs::create_directories(sys + "/dev/block");
    std::ofstream(sys + "/devices/sdb/dev") << "8:16\n";
    std::ofstream(sys + "/devices/sdb/sdb1/dev") << "8:17\n";
    std::ofstream(sys + "/devices/sdb/sdb1/partition") << "1\n";
    fs::create_directory_symlink("../../devices/sdb", sys + "/dev/block/8:16");
    fs::create_directory_symlink("../../devices/sdb/sdb1", sys + "/dev/block/8:17");

    const FileIdentity disk = FileIdentity::CardOf(dir.File("disk"), sys);
    ASSERT_TRUE(disk.Known());
    EXPECT_TRUE(disk.IsDevice());
    EXPECT_EQ(disk.Key(), "b810") << "the text the keep folder's records hold";
    EXPECT_EQ(FileIdentity::CardOf(dir.File("part"), sys), disk);
    EXPECT_EQ(FileIdentity::CardOf(dir.File("unknown"), sys).Key(), "b820");
    // As a node, the partition is itself.
    EXPECT_NE(FileIdentity::OfPath(dir.File("part")), disk);
}

} // namespace
