#pragma once

#include "platform/posix/UniqueFd.h"
#include "platform/win32/Thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// Watches one card's mount point and calls back once when it is no longer mounted (the card was
// pulled, or unmounted). It sleeps in poll() on the mount table, which the kernel wakes on every
// mount or unmount, so nothing is polled on a timer and the card itself is never touched.
//
// The callback runs on the watcher's own thread ("cardwatch"): a window posts from there to its UI
// thread. Start and Stop are called from the owner's thread.
class CardRemovalWatcher {
public:
    using Callback = std::function<void()>;

    // mountPoint: with or without a trailing '/'. mountInfo: the table to watch (the kernel's).
    CardRemovalWatcher(std::string mountPoint, Callback onRemoved,
                       std::string mountInfo = "/proc/self/mountinfo");
    CardRemovalWatcher(const CardRemovalWatcher&) = delete;
    CardRemovalWatcher& operator=(const CardRemovalWatcher&) = delete;
    ~CardRemovalWatcher();

    // Begins watching; false when the table cannot be opened or nothing is mounted at the mount point.
    bool Start();
    // Ends the watch and waits for the thread; the callback is not called after Stop returns.
    void Stop();

private:
    unsigned Run();
    bool IsMounted(int fd) const;

    const std::string m_mountPoint;
    const Callback m_onRemoved;
    const std::string m_mountInfo;
    UniqueFd m_tableFd; // the mount table, read and polled by the watcher thread only
    UniqueFd m_wakeFd;  // eventfd: Stop wakes the watcher's poll
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<win32::Thread> m_thread;
};
