// The card-removal watcher on the real mount table: a mount made for the test disappears.

#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CardRemovalWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/mount.h>

using testsupport::ScratchDir;

namespace {

class Signal {
public:
    void Raise() {
        {
            std::lock_guard lock(m_lock);
            ++m_count;
        }
        m_changed.notify_all();
    }
    bool WaitRaised() {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_count > 0; });
    }
    int Count() {
        std::lock_guard lock(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};

// A small memory file system mounted for one test, unmounted at its end if still there.
class TestMount {
public:
    explicit TestMount(const std::string& path) : m_path(path) {
        std::filesystem::create_directories(path);
        m_mounted = ::mount("ostrakel-test", path.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~TestMount() {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    bool Unmount() {
        m_mounted = !(::umount2(m_path.c_str(), 0) == 0);
        return !m_mounted;
    }

private:
    std::string m_path;
    bool m_mounted = false;
};

} // namespace

TEST(CardRemovalWatcher, SeesTheMountDisappear) {
    ScratchDir scratch("removal-watch");
    TestMount card(scratch.File("card"));
    if (!card.Mounted())
        GTEST_SKIP() << "mounting is not permitted here";

    Signal removed;
    CardRemovalWatcher watcher(scratch.File("card") + "/", [&] { removed.Raise(); });
    ASSERT_TRUE(watcher.Start());

    // Another mount coming and going is no removal of the card.
    {
        TestMount other(scratch.File("other"));
        ASSERT_TRUE(other.Mounted());
        ASSERT_TRUE(other.Unmount());
    }
    ASSERT_TRUE(card.Unmount());
    EXPECT_TRUE(removed.WaitRaised());
    watcher.Stop();
    EXPECT_EQ(removed.Count(), 1);
}

TEST(CardRemovalWatcher, StopsWithoutARemovalAndRefusesAnUnmountedFolder) {
    ScratchDir scratch("removal-stop");
    Signal removed;
    CardRemovalWatcher notMounted(scratch.File("nothing"), [&] { removed.Raise(); });
    EXPECT_FALSE(notMounted.Start());

    // The root is always mounted: the watcher runs until stopped, and says nothing.
    CardRemovalWatcher watcher("/", [&] { removed.Raise(); });
    ASSERT_TRUE(watcher.Start());
    watcher.Stop();
    EXPECT_EQ(removed.Count(), 0);
}
