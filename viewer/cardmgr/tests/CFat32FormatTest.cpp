// The FAT32 writer on real volumes: sparse image files of card sizes and loop devices, checked by
// dosfstools' fsck.fat, mtools, and compared with what mkfs.fat lays down for the same size.

#include "CardImage.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CFat32Format.h"
#include "viewer/cardmgr/CardIdentity.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using cardtest::LoopDevice;
using testsupport::RunTool;
using testsupport::ScratchDir;
using testsupport::ScratchDirForUser;

namespace {

constexpr uint32_t kVolumeId = 0x11EF2128;
constexpr uint64_t kSector = 512;

// Bytes the old file system left, so a test sees what the writer zeroed.
constexpr uint8_t kOldContent = 0xA5;

void MakeImage(const std::string& path, uint64_t sectors) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, sectors * kSector);
}

std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t size) {
    std::vector<uint8_t> bytes(size);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void FillBytes(const std::string& path, uint64_t offset, size_t size, uint8_t value) {
    std::vector<char> bytes(size, static_cast<char>(value));
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(size));
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t offset) {
    return uint32_t{b[offset]} | uint32_t{b[offset + 1]} << 8 | uint32_t{b[offset + 2]} << 16 |
           uint32_t{b[offset + 3]} << 24;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t offset, size_t size) {
    return {b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + size)};
}

// What the writer must leave alone when it refuses: the size and the first 16 MiB.
struct Snapshot {
    uint64_t size = 0;
    std::vector<uint8_t> head;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const std::string& path) {
    return {std::filesystem::file_size(path), ReadBytes(path, 0, 16u << 20)};
}

// Runs the writer in a child process, so a test can take away its rights or limit its file size.
template <typename Setup> int FormatInChild(const std::string& path, Setup setup) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        setup();
        _exit(-CFat32Format().FormatFat32(path, kVolumeId));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? -WEXITSTATUS(status) : 1000;
}

// Table cases: the writer's own arithmetic at the sizes the recorder's cards come in, at both ends of
// the accepted range, and where the first estimate of the FAT is a sector short. The low end is set
// by the cluster count: with fewer than 65,525 clusters other systems take the volume for FAT16.
struct PlanCase {
    uint64_t sectors;
    int code;
    uint32_t fatSectors;
    uint32_t clusters;
};

TEST(CFat32FormatPlan, SizesCodesAndFatSizes) {
    const PlanCase cases[] = {
        {62'333'952, 0, 7'608, 973'729}, // a 32 GB card; the FAT needs no growing here
        {4'194'656, 0, 512, 65'525},     // the smallest volume: 65,525 clusters
        {4'194'655, CFat32Format::kTooSmall, 0, 0}, // 65,524 clusters: FAT16 by its count
        {4'195'296, 0, 513, 65'534},     // the first size where the estimate (512) leaves the last cluster out
        {65'536, CFat32Format::kTooSmall, 0, 0}, // enough sectors, far too few clusters (1,023)
        {15'527'661, 0, 1'896, 242'559}, // the estimate (1895) is one short here too
        {65'535, CFat32Format::kTooSmall, 0, 0},
        {0, CFat32Format::kTooSmall, 0, 0},
        {0xFFFFFFFF, CFat32Format::kTooLarge, 0, 0},
        {uint64_t{1} << 32, CFat32Format::kTooLarge, 0, 0},
        {uint64_t{1} << 40, CFat32Format::kTooLarge, 0, 0},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.sectors);
        CFat32Format::Layout layout;
        EXPECT_EQ(CFat32Format::PlanLayout(c.sectors, layout), c.code);
        EXPECT_EQ(layout.fatSectors, c.fatSectors);
        EXPECT_EQ(layout.clusters, c.clusters);
    }
    CFat32Format::Layout layout;
    ASSERT_EQ(CFat32Format::PlanLayout(62'333'952, layout), 0);
    EXPECT_EQ(layout.ZeroedSectors(), 15'312u);
}

// Over the whole accepted range: every cluster has its FAT entry after the two reserved ones, the
// clusters fill the volume, and no smaller FAT would have held them.
TEST(CFat32FormatPlan, EveryClusterHasAnEntryAndTheFatIsNoLargerThanNeeded) {
    std::vector<uint64_t> sizes;
    for (uint64_t t = 4'194'656; t < 0xFFFFFFFF; t += 1'048'573)
        sizes.push_back(t);
    for (uint64_t fat : {513u, 600u, 1'896u, 7'608u, 524'000u}) // around the band where the estimate is short
        for (uint64_t t = 8'194 * fat - 80 + 32; t < 8'194 * fat + 32 + 16; ++t)
            sizes.push_back(t);
    sizes.push_back(0xFFFFFFFE);
    for (uint64_t t : sizes) {
        CFat32Format::Layout l;
        ASSERT_EQ(CFat32Format::PlanLayout(t, l), 0) << t;
        ASSERT_LE((uint64_t{l.clusters} + 2) * 4, uint64_t{l.fatSectors} * 512) << t;
        ASSERT_LE(32 + 2 * uint64_t{l.fatSectors} + 64 * uint64_t{l.clusters}, t) << t;
        ASSERT_GT(32 + 2 * uint64_t{l.fatSectors} + 64 * (uint64_t{l.clusters} + 1), t) << t;
        const uint64_t clustersWithSmallerFat = (t - 2 * (l.fatSectors - 1) - 32) / 64;
        ASSERT_GT((clustersWithSmallerFat + 2) * 4, uint64_t{l.fatSectors - 1} * 512) << t;
        ASSERT_GE(l.clusters, CFat32Format::kMinClusters) << t;
    }
    // Below the smallest volume every size is refused, never planned with too few clusters.
    for (uint64_t t = 0; t < 4'194'656; t += t < 4'194'000 ? 65'521 : 1) {
        CFat32Format::Layout l;
        ASSERT_EQ(CFat32Format::PlanLayout(t, l), CFat32Format::kTooSmall) << t;
    }
}

TEST(CFat32FormatVolumeId, FromLocalTime) {
    struct Case {
        CFat32Format::LocalTime time;
        uint32_t id;
    };
    const Case cases[] = {
        {{2016, 3, 15, 10, 15, 30, 250}, 0x11EF2128},
        {{2000, 1, 1, 0, 0, 0, 0}, 0x07D00101},
        {{2049, 12, 31, 23, 59, 59, 999}, 0x1F3C4782},
        {{2016, 3, 15, 10, 15, 30, 9}, 0x11EF210F}, // milliseconds count in tens
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFat32Format::MakeVolumeId(c.time), c.id) << std::hex << c.id;
}

class CFat32FormatImage : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ::setenv("MTOOLSRC", "/dev/null", 1);
    }
    ScratchDir m_dir{"fat32-image"};
};

// The boot sector, FSInfo sector and FAT heads of the writer's volume against mkfs.fat's for the same
// size, given the same geometry, hidden sectors and volume id. Intended differences: the jump's
// second byte and the boot code (mkfs.fat writes a small boot program; the recorder's cards carry
// none), the OEM name ("MSWIN4.1" is what the recorder's own formatter writes), the FSInfo's next
// free cluster (3, after the root directory, rather than mkfs.fat's 2: both are hints) and FAT entry
// 2 (the root directory's end of chain, 0x0FFFFFFF here, 0x0FFFFFF8 there; both end the chain).
void ExpectSameLayoutAsMkfs(const std::string& ours, const std::string& reference, uint32_t fatSectors) {
    const auto a = ReadBytes(ours, 0, 1024);
    const auto b = ReadBytes(reference, 0, 1024);
    EXPECT_EQ(Slice(a, 11, 90 - 11), Slice(b, 11, 90 - 11)) << "boot sector parameters";
    EXPECT_EQ(Slice(a, 510, 2), Slice(b, 510, 2));
    EXPECT_EQ(Slice(a, 512, 4), Slice(b, 512, 4)) << "FSInfo lead signature";
    EXPECT_EQ(Slice(a, 512 + 484, 8), Slice(b, 512 + 484, 8)) << "FSInfo signature and free count";
    EXPECT_EQ(Slice(a, 512 + 508, 4), Slice(b, 512 + 508, 4));
    for (uint64_t fat : {32u, 32u + fatSectors}) {
        EXPECT_EQ(ReadBytes(ours, fat * kSector, 8), ReadBytes(reference, fat * kSector, 8))
            << "FAT at " << fat;
    }
}

TEST_F(CFat32FormatImage, CardSizesPassFsckAndMatchMkfs) {
    const uint64_t sizes[] = {
        4'194'656,  // the smallest accepted volume: 65,525 clusters, FAT32 by its count
        4'195'296,  // in the band where the first FAT estimate is short
        4'196'000,  // an odd size just above
        7'744'512,  // a 4 GB card
        8'193'968,  // in the short band again
        15'527'661, // in the short band, an odd size
        62'333'952, // a 32 GB card
    };
    for (uint64_t sectors : sizes) {
        SCOPED_TRACE(sectors);
        const std::string image = m_dir.File("card.img");
        const std::string reference = m_dir.File("mkfs.img");
        MakeImage(image, sectors);
        CFat32Format::Layout layout;
        ASSERT_EQ(CFat32Format::PlanLayout(sectors, layout), 0);
        const uint64_t zeroedBytes = uint64_t{layout.ZeroedSectors()} * kSector;
        FillBytes(image, 0, zeroedBytes + 4096, kOldContent);

        ASSERT_EQ(CFat32Format().FormatFat32(image, kVolumeId), 0);

        const auto fsck = RunTool({"fsck.fat", "-n", image});
        EXPECT_EQ(fsck.exitCode, 0) << fsck.output;

        MakeImage(reference, sectors);
        const auto mkfs =
            RunTool({"mkfs.fat", "-F", "32", "-s",     "64", "-R", "32", "-f",       "2",       "-S",
                     "512",      "-a", "-g", "255/63", "-h", "0",  "-i", "11EF2128", "--mbr=n", reference});
        ASSERT_EQ(mkfs.exitCode, 0) << mkfs.output;
        ExpectSameLayoutAsMkfs(image, reference, layout.fatSectors);

        // Everything the writer zeroed is zero but its own sectors; what lies beyond it is untouched.
        auto head = ReadBytes(image, 0, zeroedBytes + 4096);
        EXPECT_EQ(Slice(head, 0, 512), Slice(head, 6 * 512, 512)) << "backup boot sector";
        EXPECT_EQ(Slice(head, 512, 512), Slice(head, 7 * 512, 512)) << "backup FSInfo";
        EXPECT_EQ(Le32(head, 512 + 488), layout.clusters - 1);
        EXPECT_EQ(Le32(head, 512 + 492), 3u);
        for (uint64_t fat : {32u, 32u + layout.fatSectors})
            EXPECT_EQ(Le32(head, fat * kSector + 8), 0x0FFFFFFFu);
        for (uint64_t s : {0u, 1u, 6u, 7u, 32u, 32u + layout.fatSectors})
            std::memset(head.data() + s * kSector, 0, kSector);
        const size_t nonZero =
            static_cast<size_t>(std::find_if(head.begin(), head.begin() + static_cast<long>(zeroedBytes),
                                             [](uint8_t b) { return b; }) -
                                head.begin());
        EXPECT_EQ(nonZero, zeroedBytes) << "stray byte at " << nonZero;
        EXPECT_EQ(head[zeroedBytes], kOldContent);
        EXPECT_EQ(head.back(), kOldContent);

        // mtools goes by the cluster count: every accepted volume is FAT32 to it too.
        const auto info = RunTool({"minfo", "-i", image, "::"});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_NE(info.output.find("serial number: 11EF2128"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("disk type=\"FAT32   \""), std::string::npos) << info.output;
        const auto dir = RunTool({"mdir", "-i", image, "::"});
        EXPECT_EQ(dir.exitCode, 0) << dir.output;
        std::filesystem::remove(image);
        std::filesystem::remove(reference);
    }
}

TEST_F(CFat32FormatImage, RefusesWithoutWritingAByte) {
    struct Case {
        const char* name;
        uint64_t sectors; // 0: no image
        int code;
    };
    const Case cases[] = {
        {"one sector short of 65,536", 65'535, CFat32Format::kTooSmall},
        {"65,536 sectors: 1,023 clusters", 65'536, CFat32Format::kTooSmall},
        {"65,524 clusters", 4'194'655, CFat32Format::kTooSmall},
        {"two TiB", uint64_t{1} << 32, CFat32Format::kTooLarge},
        {"empty file", 0, CFat32Format::kTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = m_dir.File("card.img");
        MakeImage(image, c.sectors);
        const Snapshot before = Take(image);
        // The same answer before anything is unmounted or opened for writing.
        uint64_t lengthBytes = 1;
        EXPECT_EQ(CFat32Format::CheckVolume(image, lengthBytes), c.code);
        EXPECT_EQ(lengthBytes, c.sectors * kSector);
        EXPECT_EQ(CFat32Format().FormatFat32(image, kVolumeId), c.code);
        EXPECT_TRUE(Take(image) == before);
        std::filesystem::remove(image);
    }
    uint64_t lengthBytes = 0;
    EXPECT_EQ(CFat32Format::CheckVolume(m_dir.File("missing.img"), lengthBytes), CFat32Format::kCannotOpen);
    EXPECT_EQ(CFat32Format().FormatFat32(m_dir.File("missing.img"), kVolumeId), CFat32Format::kCannotOpen);
    EXPECT_EQ(CFat32Format().FormatFat32(m_dir.Path().string() + "/", kVolumeId), CFat32Format::kCannotOpen)
        << "a folder that is no mount point";
    EXPECT_EQ(CFat32Format().FormatFat32("/dev/null", kVolumeId), CFat32Format::kCannotOpen);
}

TEST_F(CFat32FormatImage, ABusyImageIsRefused) {
    const std::string image = m_dir.File("card.img");
    MakeImage(image, 4'194'656);
    FillBytes(image, 0, 1 << 20, kOldContent);
    const Snapshot before = Take(image);
    const int holder = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(CFat32Format().FormatFat32(image, kVolumeId), CFat32Format::kCannotLock);
    EXPECT_TRUE(Take(image) == before);
    ::close(holder);
    EXPECT_EQ(CFat32Format().FormatFat32(image, kVolumeId), 0);
}

// A volume that cannot be written is reported, never formatted "successfully": a read-only image is
// refused before its first write, and a write that fails or comes up short half-way ends the format.
TEST_F(CFat32FormatImage, WriteFailuresAreReported) {
    // Root may write anything: the read-only image is then formatted as nobody, who must reach it.
    const bool asNobody = ::geteuid() == 0;
    const ScratchDirForUser dir("fat32-write-failures", asNobody ? 65534 : ::geteuid(),
                                asNobody ? 65534 : ::getegid());
    if (dir.Path().empty())
        GTEST_SKIP() << dir.SkipReason();
    const std::string image = dir.File("card.img");
    MakeImage(image, 4'196'000); // its FATs span several 64 KiB writes
    FillBytes(image, 0, 1 << 20, kOldContent);
    const Snapshot before = Take(image);

    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    EXPECT_EQ(FormatInChild(image,
                            [asNobody] {
                                if (asNobody && (::setresgid(65534, 65534, 65534) != 0 ||
                                                 ::setresuid(65534, 65534, 65534) != 0))
                                    _exit(99);
                            }),
              CFat32Format::kWriteFailed);
    EXPECT_TRUE(Take(image) == before);
    ASSERT_EQ(::chmod(image.c_str(), 0644), 0);

    // A file-size limit makes the kernel fail writes past it: after the first sector, at the start of
    // a later 64 KiB write, and inside one (a short write, then a failure). The card has been written to
    // by then, and the caller must know it: the code differs from the refusal above. Its first sector
    // names the new serial in a sector no FAT reader mounts. Under a limit of 0 not even the first write
    // is taken: the card is unchanged, and the code says so.
    const auto formatUnder = [&](rlim_t limitBytes) {
        return FormatInChild(image, [limitBytes] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{limitBytes, limitBytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    };
    EXPECT_EQ(formatUnder(0), CFat32Format::kNothingWritten);
    EXPECT_FALSE(CFat32Format::ChangedVolume(CFat32Format::kNothingWritten));
    EXPECT_TRUE(Take(image) == before);
    for (rlim_t limitBytes : {rlim_t{512}, rlim_t{65'536}, rlim_t{70'000}}) {
        SCOPED_TRACE(limitBytes);
        FillBytes(image, 0, 1 << 20, kOldContent);
        const int code = formatUnder(limitBytes);
        EXPECT_EQ(code, CFat32Format::kWriteStopped);
        EXPECT_TRUE(CFat32Format::ChangedVolume(code));
        EXPECT_FALSE(Take(image) == before);
        const CardIdentity::BootSector boot = CardIdentity::ReadBootSector(image);
        EXPECT_EQ(boot.volume, CardIdentity::Volume::Marker);
        EXPECT_EQ(boot.serial, kVolumeId);
        EXPECT_NE(RunTool({"minfo", "-i", image, "::"}).exitCode, 0) << "no reader takes it for a volume";
        EXPECT_EQ(RunTool({"blkid", "-p", image}).output.find("vfat"), std::string::npos);
    }
    EXPECT_FALSE(CFat32Format::ChangedVolume(CFat32Format::kWriteFailed));
}

// A loop device is a real block device: exclusive open, logical sector size, length, no geometry.
class CFat32FormatLoop : public CFat32FormatImage {
protected:
    // A fresh image with old contents, attached as a loop device; skips the test where loop devices
    // cannot be made (no privilege, no /dev/loop*).
    bool Attach(LoopDevice& loop, const std::vector<std::string>& options = {}) {
        m_image = m_dir.File("card-" + std::to_string(m_images++) + ".img");
        MakeImage(m_image, 4'194'656);
        FillBytes(m_image, 0, 1 << 20, kOldContent);
        return loop.Attach(m_image, options);
    }
    std::string m_image;
    int m_images = 0;
};

TEST_F(CFat32FormatLoop, FormatsABlockDevice) {
    LoopDevice loop;
    if (!Attach(loop))
        GTEST_SKIP() << "no loop device here";
    ASSERT_EQ(CFat32Format().FormatFat32(loop.Device(), kVolumeId), 0);
    const auto fsck = RunTool({"fsck.fat", "-n", loop.Device()});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    const auto boot = ReadBytes(loop.Device(), 0, 512);
    EXPECT_EQ(Le32(boot, 32), 4'194'656u);
    EXPECT_EQ(Le32(boot, 28), 0u) << "a whole device has no hidden sectors";
    EXPECT_EQ(Le32(boot, 67), kVolumeId);
}

TEST_F(CFat32FormatLoop, RefusesWrongSectorsBusyAndReadOnlyDevices) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool hold;
        int code;
    };
    const Case cases[] = {
        {"4096-byte sectors", {"--sector-size", "4096"}, false, CFat32Format::kBadSectorSize},
        {"held by another user", {}, true, CFat32Format::kCannotLock},
        {"read-only", {"-r"}, false, CFat32Format::kWriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDevice loop;
        if (!Attach(loop, c.options))
            GTEST_SKIP() << "no loop device here";
        const Snapshot before = Take(m_image);
        int holder = -1;
        if (c.hold)
            holder = ::open(loop.Device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        // The check before the unmount sees everything but the holder, which only the exclusive open can.
        uint64_t lengthBytes = 0;
        EXPECT_EQ(CFat32Format::CheckVolume(loop.Device(), lengthBytes), c.hold ? CFat32Format::kOk : c.code);
        EXPECT_EQ(CFat32Format().FormatFat32(loop.Device(), kVolumeId), c.code);
        if (holder >= 0)
            ::close(holder);
        EXPECT_TRUE(Take(m_image) == before);
    }
}

} // namespace
