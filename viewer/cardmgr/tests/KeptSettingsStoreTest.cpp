// Kept settings copies and the cards they belong to: which card takes a waiting copy, what a record
// holds after a round trip through its file, and the serials read from real boot sectors.

#include "viewer/cardmgr/KeptSettingsStore.h"
#include "tools/testsupport/AsUser.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CardIdentity.h"
#include "viewer/cardmgr/tests/CardImage.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/HeldFile.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::RunTool;
using testsupport::ScratchDir;
using cardtest::LoopDevice;
using cardtest::MakeCardImage;

namespace {

constexpr uint64_t kSize = 2'201'600'000;

KeptCopy WaitingCopy(KeptCopy::Stage stage) {
    KeptCopy copy;
    copy.copyPath = "/keep/setup-abc123.ini";
    copy.device = "/dev/sdb1";
    copy.sizeBytes = kSize;
    copy.oldSerial = 0x1A2B3C4D;
    copy.newSerials = {0x11EF2128};
    copy.writingSerial = 0x11EF2129;
    copy.stage = stage;
    copy.keptAtNs = 1'781'000'000'000'000'000;
    copy.hasRecord = true;
    return copy;
}

CardIdentity Card(uint64_t size, std::optional<uint32_t> serial,
                  CardIdentity::Volume volume = CardIdentity::Volume::Fat) {
    return CardIdentity{size, serial, volume};
}

} // namespace

// A copy goes back only onto a card carrying a serial a format wrote for it (or set out to write),
// of its size; the old serial alone, which a clone or a recorder's fixed serial shares, never does: it
// only names the copy as maybe the card's while the card was never written. (Which copies a card's own
// file supersedes is the settings plan's table.)
TEST(KeptCopy, BelongsOnlyToTheCardItsFormatWrote) {
    using Stage = KeptCopy::Stage;
    using Volume = CardIdentity::Volume;
    struct Case {
        const char* name;
        Stage stage;
        CardIdentity card;
        bool belongs;
        bool mayBeOf;
    };
    const Case kCases[] = {
        {"the serial the format wrote", Stage::Formatted, Card(kSize, 0x11EF2128), true, true},
        {"the serial a killed format set out to write, in the marker", Stage::Writing,
         Card(kSize, 0x11EF2129, Volume::Marker), true, true},
        {"the same serial on a card of another size", Stage::Formatted, Card(kSize + 512, 0x11EF2128), false,
         false},
        {"another card's serial", Stage::Formatted, Card(kSize, 0x5E6F7081), false, false},
        {"the old serial, the card never written", Stage::Kept, Card(kSize, 0x1A2B3C4D), false, true},
        {"the old serial, the card perhaps written", Stage::Writing, Card(kSize, 0x1A2B3C4D), false, false},
        {"the old serial after writes stopped", Stage::Stopped, Card(kSize, 0x1A2B3C4D), false, false},
        {"no serial: a blank or damaged card of the same size", Stage::Stopped,
         Card(kSize, std::nullopt, Volume::None), false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WaitingCopy(c.stage).BelongsTo(c.card), c.belongs);
        EXPECT_EQ(WaitingCopy(c.stage).MayBeOf(c.card), c.mayBeOf);
    }
    KeptCopy withoutRecord = WaitingCopy(Stage::Stopped);
    withoutRecord.hasRecord = false;
    EXPECT_FALSE(withoutRecord.BelongsTo(Card(kSize, 0x11EF2128))) << "a copy tied to no card goes nowhere";
    // Only a serial known to be on the card is shown.
    KeptCopy planned = WaitingCopy(Stage::Kept);
    planned.newSerials.clear();
    EXPECT_EQ(planned.Describe(), "/keep/setup-abc123.ini (card of 2.1 GiB, serial 1A2B-3C4D, in /dev/sdb1)");
}

TEST(KeptSettingsStore, RecordsSurviveTheirFileAndDamagedOnesTieNothing) {
    const ScratchDir dir("kept-settings-store");
    const KeptSettingsStore store(dir.File("keep"));
    const std::vector<unsigned char> settings{'A', '=', '1', '\r', '\n'};
    KeptCopy copy = WaitingCopy(KeptCopy::Stage::Writing);
    std::string error;
    ASSERT_TRUE(store.Create(settings, copy, error)) << error;
    EXPECT_EQ(copy.copyPath.rfind(dir.File("keep") + "/setup-", 0), 0u) << copy.copyPath;
    copy.stage = KeptCopy::Stage::Stopped;
    copy.newSerials.push_back(0x11EF212A);
    ASSERT_TRUE(store.Save(copy, error)) << error;

    const auto listed = store.List().copies;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(KeptSettingsStore::RecordText(listed[0]), KeptSettingsStore::RecordText(copy));
    EXPECT_EQ(listed[0].copyPath, copy.copyPath);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(KeptSettingsStore::ReadCopy(listed[0], bytes, error)) << error;
    EXPECT_EQ(bytes, settings);
    EXPECT_TRUE(listed[0].BelongsTo(Card(kSize, 0x11EF212A)));

    // A record cut short or written over: the copy stays listed, tied to no card.
    for (const std::string& damaged :
         {std::string("device=/dev/sdb1\nsize-bytes=12"), std::string("\x01\x02garbage"),
          std::string("size-bytes=99999999999999999999999\nstage=kept\n")}) {
        std::ofstream(copy.RecordPath(), std::ios::binary | std::ios::trunc) << damaged;
        const auto again = store.List().copies;
        ASSERT_EQ(again.size(), 1u);
        EXPECT_FALSE(again[0].hasRecord);
        EXPECT_EQ(again[0].Describe(), copy.copyPath + " (not tied to a card)");
        EXPECT_FALSE(again[0].BelongsTo(Card(kSize, 0x11EF212A)));
    }
    store.Remove(copy);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("keep")));
}

// What killed jobs leave is taken away or found again; FIFOs and links named like records and copies
// are never opened (a FIFO would block) and are named as passed over.
TEST(KeptSettingsStore, LeftoversGoAndStrangeEntriesArePassedOver) {
    const ScratchDir dir("kept-settings-leftovers");
    const std::string keep = dir.File("keep");
    const KeptSettingsStore store(keep);
    KeptCopy kept = WaitingCopy(KeptCopy::Stage::Writing);
    std::string error;
    ASSERT_TRUE(store.Create({'A'}, kept, error)) << error;
    const auto touch = [&](const std::string& name) { std::ofstream(keep + "/" + name) << "x"; };
    touch("setup-killed.part");        // a copy before its record
    touch("setup-killed2.card.new");   // a record being replaced
    touch("setup-gone.card");          // a record whose copy is gone
    touch("read-abc123.ini");          // temporary files of earlier versions
    touch("check-abc123.ini");
    touch("tmp-999999999-default-abc.ini"); // of a process that is gone
    // Named, as earlier versions named them, after a process that runs (pid 1 always does), but held by
    // no one: a job that ended, whose process id another process has now.
    touch("tmp-1-card-b801");
    touch("tmp-1-serial-11EF2128");
    touch("job-killed");               // a job's lock file that its job no longer holds
    // A job's files that a running job holds.
    const UniqueFd keepFd(::open(keep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string mine = "tmp-default-abc.ini";
    const UniqueFd held = posix::CreateHeldFile(keepFd.Get(), mine);
    ASSERT_TRUE(held);
    ASSERT_EQ(::mkfifo((keep + "/setup-fifo.ini").c_str(), 0600), 0);
    touch("setup-linked.ini");
    ASSERT_EQ(::mkfifo((keep + "/setup-linked.card").c_str(), 0600), 0);
    std::filesystem::create_symlink(kept.RecordPath(), keep + "/setup-link.card");
    touch("setup-link.ini");

    store.RemoveLeftovers();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(keep))
        names.insert(entry.path().filename().string());
    const std::string keptName = std::filesystem::path(kept.copyPath).filename().string();
    const std::string keptRecord = std::filesystem::path(kept.RecordPath()).filename().string();
    EXPECT_EQ(names, (std::set<std::string>{keptName, keptRecord, mine, "setup-fifo.ini", "setup-linked.ini",
                                            "setup-linked.card", "setup-link.card", "setup-link.ini"}));

    const auto listing = store.List();
    ASSERT_EQ(listing.copies.size(), 3u);
    EXPECT_EQ(listing.copies[0].copyPath, kept.copyPath) << "the copy with its record is found again";
    EXPECT_FALSE(listing.copies[1].hasRecord);
    EXPECT_FALSE(listing.copies[2].hasRecord);
    EXPECT_EQ(std::set<std::string>(listing.passedOver.begin(), listing.passedOver.end()),
              (std::set<std::string>{keep + "/setup-fifo.ini is no regular file",
                                     keep + "/setup-linked.card is no regular file",
                                     keep + "/setup-link.card is no regular file"}));
}

// Jobs in several processes choose serials against one keep folder at once, each with the folder's
// lock: no two get the same one, though all start from the same clock value.
TEST(KeptSettingsStore, SerialsChosenAtOnceDiffer) {
    const ScratchDir dir("kept-settings-serials");
    const KeptSettingsStore store(dir.File("keep"));
    constexpr int kJobs = 8;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int release[2]; // closed by the test once every job has chosen
    ASSERT_EQ(::pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kJobs; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ::close(release[1]);
            std::string error;
            KeptSettingsStore::JobLockFile job;
            uint32_t serial = 0;
            {
                const auto lock = store.TakeLock(error);
                if (!lock.Held())
                    _exit(1);
                store.RemoveLeftovers();
                bool busy = false;
                job = store.ReserveCard("card-" + std::to_string(i), busy, error);
                serial = KeptSettingsStore::ChooseSerial(0x11EF2128, store.List(), std::nullopt);
                if (!job.Held() || !store.ReserveSerial(job, serial, error))
                    _exit(2);
            }
            [[maybe_unused]] const ssize_t n = ::write(fds[1], &serial, sizeof serial);
            ::close(fds[1]);
            // The job runs on, and its serial stays reserved, until all have chosen.
            char done = 0;
            [[maybe_unused]] const ssize_t m = ::read(release[0], &done, 1);
            _exit(0);
        }
        children.push_back(pid);
    }
    ::close(fds[1]);
    ::close(release[0]);
    std::set<uint32_t> serials;
    uint32_t serial = 0;
    for (int i = 0; i < kJobs && ::read(fds[0], &serial, sizeof serial) == sizeof serial; ++i)
        serials.insert(serial);
    ::close(fds[0]);
    ::close(release[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(serials.size(), static_cast<size_t>(kJobs));
}

// One job per card: a card reserved by a running job (of this process or another) cannot be reserved
// again, and the copies the reservation names are held; a dead job's reservation is a leftover.
TEST(KeptSettingsStore, ACardIsReservedByOneRunningJob) {
    const ScratchDir dir("kept-settings-card");
    const KeptSettingsStore store(dir.File("keep"));
    std::string error;
    KeptCopy copy;
    copy.sizeBytes = kSize;
    copy.stage = KeptCopy::Stage::Kept;
    {
        const auto lock = store.TakeLock(error);
        ASSERT_TRUE(lock.Held()) << error;
        ASSERT_TRUE(store.Create({'A', '=', '1'}, copy, error)) << error;
    }
    const std::string image = dir.File("card.img");
    std::ofstream(image).close();
    const std::string key = KeptSettingsStore::CardKey(image);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(KeptSettingsStore::CardKey(dir.File("missing.img")), "");

    bool busy = false;
    KeptSettingsStore::JobLockFile job = store.ReserveCard(key, busy, error);
    ASSERT_TRUE(job.Held()) << error;
    EXPECT_FALSE(busy);
    ASSERT_TRUE(store.HoldCopies(job, {copy.copyPath}, error)) << error;
    EXPECT_TRUE(store.List().copies.at(0).held);
    EXPECT_FALSE(store.ReserveCard(key, busy, error).Held());
    EXPECT_TRUE(busy) << "another job of this process holds the card";
    const std::string otherCard = KeptSettingsStore::CardKey(dir.File("keep"));
    KeptSettingsStore::JobLockFile other = store.ReserveCard(otherCard, busy, error);
    EXPECT_TRUE(other.Held()) << "another card is free";
    other.End();
    job.End();
    EXPECT_FALSE(store.List().copies.at(0).held);

    // A job that was killed: however its process ended, its hold is gone with it, even where another
    // process has its process id since (a reservation of an earlier version, named after pid 1, which
    // always runs, is held by no one either).
    std::ofstream(store.Folder() + "/tmp-1-card-" + key) << copy.copyPath.substr(copy.copyPath.rfind('/') + 1) << "\n";
    const pid_t child = ::fork();
    if (child == 0) {
        bool childBusy = false;
        std::string childError;
        KeptSettingsStore::JobLockFile held = store.ReserveCard(key, childBusy, childError);
        if (!held.Held() || !store.HoldCopies(held, {copy.copyPath}, childError))
            _exit(1);
        ::kill(::getpid(), SIGKILL); // its lock file stays, held by no one
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(store.List().copies.at(0).held);
    KeptSettingsStore::JobLockFile again = store.ReserveCard(key, busy, error);
    EXPECT_TRUE(again.Held()) << error;
    EXPECT_FALSE(busy);
    again.End();
    store.RemoveLeftovers();
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(store.Folder())) {
        const std::string name = entry.path().filename().string();
        entries += name.rfind("tmp-", 0) == 0 || name.rfind("job-", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(entries, 0u) << "the killed job's lock file is a leftover";
}

// A loop device is the card of the image behind it, and a partition the card of its disk: a job on one
// name of a card holds it under every other.
TEST(KeptSettingsStore, EveryNameOfACardHasOneKey) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    const ScratchDir dir("kept-settings-card-key");
    const std::string image = dir.File("card.img");
    MakeCardImage(image, nullptr, dir.Path().string());
    LoopDevice loop(image);
    if (loop.Device().empty())
        GTEST_SKIP() << "losetup does not work here";
    EXPECT_EQ(KeptSettingsStore::CardKey(loop.Device()), KeptSettingsStore::CardKey(image));
    const std::string copy = dir.File("copy.img");
    std::filesystem::copy_file(image, copy);
    EXPECT_NE(KeptSettingsStore::CardKey(copy), KeptSettingsStore::CardKey(image));
}

// A partition is its whole disk's card: a disk with a partition table, behind a loop device that shows
// its partitions. (The rule itself is tried on any machine with a made-up sysfs in FileIdentityTest.)
TEST(KeptSettingsStore, APartitionIsTheCardOfItsWholeDisk) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    const ScratchDir dir("kept-settings-partition-key");
    const std::string disk = dir.File("disk.img");
    {
        // One FAT32 partition from sector 2048 to the end, in a master boot record.
        std::array<unsigned char, 512> mbr{};
        constexpr uint32_t kStart = 2048;
        constexpr uint32_t kSectors = (64u << 20) / 512 - kStart;
        mbr[446 + 4] = 0x0C;
        for (int i = 0; i < 4; ++i) {
            mbr[446 + 8 + i] = static_cast<unsigned char>(kStart >> (8 * i));
            mbr[446 + 12 + i] = static_cast<unsigned char>(kSectors >> (8 * i));
        }
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        std::ofstream out(disk, std::ios::binary);
        out.write(reinterpret_cast<const char*>(mbr.data()), mbr.size());
    }
    std::filesystem::resize_file(disk, 64 << 20);
    LoopDevice partitioned;
    // Where the kernel shows no partitions of loop devices, the loop device and its image were the test.
    if (!partitioned.Attach(disk, {"-P"}))
        GTEST_SKIP() << "losetup -P does not work here";
    // The system shows the partition; a node for it is made here where no device manager makes one.
    const std::string name = partitioned.Device().substr(partitioned.Device().rfind('/') + 1) + "p1";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string numbers;
    while ((numbers = posix::ReadFileUpTo("/sys/class/block/" + name + "/dev", 32)).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2)
        GTEST_SKIP() << "the system shows no partitions of loop devices here";
    const std::string partition = dir.File(name);
    ASSERT_EQ(::mknod(partition.c_str(), S_IFBLK | 0600, makedev(major, minor)), 0) << std::strerror(errno);
    EXPECT_EQ(KeptSettingsStore::CardKey(partition), KeptSettingsStore::CardKey(partitioned.Device()));
    EXPECT_EQ(KeptSettingsStore::CardKey(partition), KeptSettingsStore::CardKey(disk));
}

// The keep folder is the user's alone, and a folder that cannot be made says why.
TEST(KeptSettingsStore, MakesItsFolderForTheUserAloneOrSaysWhyNot) {
    const ScratchDir dir("kept-settings-folder");
    std::string error;
    const KeptSettingsStore store(dir.File("state/Talvorix"));
    ASSERT_TRUE(store.TakeLock(error).Held()) << error;
    struct stat st {};
    ASSERT_EQ(::stat(store.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(dir.File("state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    std::ofstream(dir.File("file")).close();
    const KeptSettingsStore underFile(dir.File("file/Talvorix"));
    EXPECT_FALSE(underFile.TakeLock(error).Held());
    EXPECT_EQ(error, "Cannot create the folder " + dir.File("file/Talvorix") + ": " + dir.File("file") +
                         " is a file, not a folder");
    const KeptSettingsStore isFile(dir.File("file"));
    EXPECT_FALSE(isFile.TakeLock(error).Held());
    EXPECT_EQ(error, "Cannot create the folder " + dir.File("file") + ": " + dir.File("file") +
                         " is a file, not a folder");

    // A folder this user may enter but not write: the reason is the refused creation's.
    const bool asRoot = ::geteuid() == 0;
    const testsupport::ScratchDirForUser shared("kept-settings-closed", asRoot ? 65534 : ::geteuid(),
                                                asRoot ? 65534 : ::getegid());
    if (shared.Path().empty())
        GTEST_SKIP() << shared.SkipReason();
    const std::string closed = shared.File("closed");
    std::filesystem::create_directory(closed);
    ::chmod(closed.c_str(), 0555);
    const KeptSettingsStore underClosed(closed + "/Talvorix");
    const std::string expected = "Cannot create the folder " + closed + "/Talvorix: Permission denied";
    if (!asRoot) {
        EXPECT_FALSE(underClosed.TakeLock(error).Held());
        EXPECT_EQ(error, expected);
        return;
    }
    const int status = testsupport::AsUser(65534, [&] {
        std::string childError;
        return !underClosed.TakeLock(childError).Held() && childError == expected ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "as nobody: " << expected;
}

// Serials as the volumes' own tools write them: mkfs.fat for FAT16 and FAT32, and hand-made exFAT and
// NTFS boot sectors; nothing from a sector that is no boot sector.
TEST(CardIdentity, ReadsTheVolumeSerialOfTheBootSector) {
    const ScratchDir dir("card-identity");
    struct Case {
        const char* name;
        std::vector<std::string> mkfs;
        std::optional<uint32_t> serial;
    };
    const Case kCases[] = {
        {"FAT32", {"mkfs.fat", "-F", "32", "-i", "1A2B3C4D"}, 0x1A2B3C4D},
        {"FAT16", {"mkfs.fat", "-F", "16", "-i", "5E6F7081"}, 0x5E6F7081},
        {"zeros", {}, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.File(std::string(c.name) + ".img");
        std::ofstream(image, std::ios::binary).close();
        std::filesystem::resize_file(image, uint64_t{300} << 20);
        if (!c.mkfs.empty()) {
            auto argv = c.mkfs;
            argv.push_back(image);
            ASSERT_EQ(RunTool(argv).exitCode, 0);
        }
        EXPECT_EQ(CardIdentity::ReadVolumeSerial(image), c.serial);
    }
    struct Sector {
        const char* name;
        const char* oem;
        size_t serialAt;
    };
    for (const Sector& s : {Sector{"exFAT", "EXFAT   ", 100}, Sector{"NTFS", "NTFS    ", 72}}) {
        SCOPED_TRACE(s.name);
        std::array<unsigned char, 512> boot{};
        std::copy_n(s.oem, 8, boot.begin() + 3);
        const unsigned char serial[4] = {0x81, 0x70, 0x6F, 0x5E};
        std::copy_n(serial, 4, boot.begin() + static_cast<long>(s.serialAt));
        boot[510] = 0x55;
        boot[511] = 0xAA;
        const std::string image = dir.File(std::string(s.name) + ".img");
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(boot.data()), 512);
        EXPECT_EQ(CardIdentity::ReadVolumeSerial(image), 0x5E6F7081u);
    }
    EXPECT_EQ(CardIdentity::ReadVolumeSerial(dir.File("missing.img")), std::nullopt);
    EXPECT_EQ(CardIdentity::SerialText(0x11EF2128), "11EF-2128");
}
