// The disk service's road, for real: a private system bus, udev and udisksd publish a loop device as a
// UDisks2 object; the card is mounted through the service, and the check and the format take it out
// and put it back through it. ext4 stands in for the card's file system, which this kernel may not be
// able to mount. Skips, naming the reason, where a daemon cannot start; stops every daemon it started.

#include "CardImage.h"
#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/jobs/CardCheckJob.h"
#include "viewer/cardmgr/jobs/FormatJob.h"
#include "viewer/cardmgr/jobs/UDisks2CardMounter.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace cardtest;
using testsupport::ScratchDir;

namespace {

[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QCoreApplication>);

constexpr auto kDeadline = std::chrono::seconds(60);

// Waits for a condition with a generous deadline; true once it holds.
template <typename Condition> bool WaitFor(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string FirstExisting(std::initializer_list<const char*> paths) {
    for (const char* p : paths)
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

// A daemon this test started: its output goes to a log in the scratch folder; it is stopped (TERM,
// then KILL) and reaped when the object goes.
class Daemon {
public:
    Daemon() = default;
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon() { Stop(); }

    bool Start(const std::vector<std::string>& argv, const std::string& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }
    bool Running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    void Stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const bool ended = WaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; });
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

class DiskServiceLoop : public ::testing::Test {
protected:
    DiskServiceLoop()
        : scratch_("udisks-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        UseQuietMtools();
    }

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "loop devices and the disk service's daemons need root";
        const std::string dbus = FirstExisting({"/usr/bin/dbus-daemon", "/bin/dbus-daemon"});
        const std::string udevd =
            FirstExisting({"/lib/systemd/systemd-udevd", "/usr/lib/systemd/systemd-udevd"});
        const std::string udisksd =
            FirstExisting({"/usr/libexec/udisks2/udisksd", "/usr/lib/udisks2/udisksd"});
        if (dbus.empty() || udevd.empty() || udisksd.empty())
            GTEST_SKIP() << "dbus-daemon, systemd-udevd (udev) or udisksd (udisks2) is not installed";

        // A system bus of the test's own, on an abstract socket: nothing of the machine's bus is touched.
        const std::string address = "unix:abstract=ostrakel-test-bus-" + std::to_string(::getpid());
        const std::string config = scratch_.File("bus.conf");
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>"
            << address
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow receive_sender=\"*\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        if (!bus_.Start({dbus, "--config-file=" + config, "--nofork", "--nopidfile"},
                        scratch_.File("dbus.log")))
            GTEST_SKIP() << "dbus-daemon cannot start";
        const bool busUp = WaitFor([&] {
            return RunTool({"busctl", "--address=" + address, "list"}).exitCode == 0 || !bus_.Running();
        });
        if (!busUp || !bus_.Running())
            GTEST_SKIP() << "the private system bus does not answer (see " << scratch_.File("dbus.log")
                         << ")";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

        // udev makes block devices known to the disk service; one that runs already serves.
        if (RunTool({"udevadm", "control", "--ping"}).exitCode != 0) {
            if (!udev_.Start({udevd}, scratch_.File("udevd.log")) || !WaitFor([&] {
                    return RunTool({"udevadm", "control", "--ping"}).exitCode == 0 || !udev_.Running();
                }) ||
                !udev_.Running())
                GTEST_SKIP() << "systemd-udevd cannot start (see " << scratch_.File("udevd.log") << ")";
        }
        if (!udisks_.Start({udisksd}, scratch_.File("udisksd.log")))
            GTEST_SKIP() << "udisksd cannot start";
        if (!WaitFor([&] { return UDisks2CardMounter::IsAvailable() || !udisks_.Running(); }) ||
            !udisks_.Running())
            GTEST_SKIP() << "udisksd does not come up on the private bus (see "
                         << scratch_.File("udisksd.log") << ")";
    }

    void TearDown() override {
        // Nothing of the test's stays mounted; the loop device goes before the daemons.
        if (!loop_.Device().empty()) {
            for (std::string mounted; !(mounted = MountPointOfDevice(loop_.Device())).empty();)
                if (::umount2(mounted.c_str(), MNT_DETACH) != 0)
                    break;
        }
    }

    // An ext4 volume of a card's size on a loop device, published by the disk service and mounted
    // through it; its mount point, or empty (failure recorded).
    std::string MountedCard() {
        const std::string image = scratch_.File("card.img");
        std::ofstream(image, std::ios::binary | std::ios::trunc).close();
        std::filesystem::resize_file(image, kCardSectors * 512);
        if (RunTool({"mkfs.ext4", "-q", "-F", image}).exitCode != 0) {
            ADD_FAILURE() << "mkfs.ext4 failed";
            return {};
        }
        if (!loop_.Attach(image)) {
            ADD_FAILURE() << "losetup does not work here";
            return {};
        }
        RunTool({"udevadm", "settle", "--timeout=60"});
        UDisks2CardMounter mounter;
        std::string mountPoint;
        CardMounter::Result mounted;
        // The service knows the device once udev has told it about the new file system.
        WaitFor([&] { return (mounted = mounter.Mount(loop_.Device(), mountPoint)).ok; });
        EXPECT_TRUE(mounted.ok) << mounted.detail;
        EXPECT_EQ(MountPointOfDevice(loop_.Device()), mountPoint);
        return mountPoint;
    }

    ScratchDir scratch_;
    Daemon bus_;
    Daemon udev_;
    Daemon udisks_;
    LoopDevice loop_; // detached before the daemons stop
};

} // namespace

// A mounted card is checked and formatted through the disk service: each job takes it out, and the
// check puts it back; the settings file is the recorder's own after every Start.
TEST_F(DiskServiceLoop, ChecksAndFormatsThroughTheDiskService) {
    const std::string mountPoint = MountedCard();
    ASSERT_FALSE(mountPoint.empty());
    const auto settings = SettingsBytes(2185);
    std::filesystem::create_directories(mountPoint + "/setup");
    WriteAll(mountPoint + "/setup/setup.ini", settings);
    ::sync();

    // The check: the stand-in checker fails when it finds the card mounted.
    ToolFolder checker(scratch_.File("tools"));
    checker.Script("fsck.fat",
                   "for a; do d=\"$a\"; done\n"
                   "if grep -q \"^$d \" /proc/self/mounts; then echo \"$d is mounted\"; exit 8; fi\n"
                   "echo \"checked $d\"");
    UDisks2CardMounter mounter;
    CardCheckJob::Options check;
    check.device = loop_.Device();
    check.mountPoint = mountPoint;
    check.toolFolders = {checker.Path()};
    std::vector<std::string> lines;
    const auto checked =
        CardCheckJob(mounter).Run(check, {}, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(checked.success) << checked.detail;
    EXPECT_EQ(lines, std::vector<std::string>{"checked " + loop_.Device()});
    ASSERT_FALSE(checked.mountPoint.empty()) << checked.detail;
    EXPECT_EQ(MountPointOfDevice(loop_.Device()), checked.mountPoint) << "mounted again by the job";
    EXPECT_EQ(ReadAll(checked.mountPoint + "/setup/setup.ini"), settings);

    // The format, from the mount point the drive list showed.
    FormatJob::Options format;
    format.device = loop_.Device();
    format.mountPoint = mountPoint;
    format.label = "CARD1";
    format.keepFolder = scratch_.File("keep");
    const auto formatted = FormatJob(mounter).Run(format);
    ASSERT_EQ(formatted.code, 0) << formatted.detail;
    EXPECT_TRUE(formatted.settingsRestored);
    std::vector<unsigned char> onCard;
    if (!formatted.mountPoint.empty()) {
        EXPECT_EQ(MountPointOfDevice(loop_.Device()), formatted.mountPoint);
        EXPECT_EQ(ReadAll(formatted.mountPoint + "/setup/setup.ini"), settings);
        ASSERT_EQ(::umount2(formatted.mountPoint.c_str(), 0), 0);
    } else {
        // This kernel cannot mount FAT: the service says so, and the outcome passes it on.
        EXPECT_NE(formatted.detail.find("Mount of " + loop_.Device() + " failed"), std::string::npos)
            << formatted.detail;
        EXPECT_EQ(MountPointOfDevice(loop_.Device()), "");
    }
    ASSERT_TRUE(ReadSettingsFromImage(loop_.Device(), scratch_.Path().string(), onCard));
    EXPECT_EQ(onCard, settings);

    // Start again from the same options: the card has left that mount point; its settings are read
    // from the device and come back byte for byte.
    const auto again = FormatJob(mounter).Run(format);
    ASSERT_EQ(again.code, 0) << again.detail;
    ASSERT_TRUE(ReadSettingsFromImage(loop_.Device(), scratch_.Path().string(), onCard));
    EXPECT_EQ(onCard, settings);
    EXPECT_EQ(RunTool({"fsck.fat", "-n", loop_.Device()}).exitCode, 0);
}
