/*
 * Runs a thread that sleeps in poll on the open mount table and on an eventfd, and calls the
 * removal callback once when the watched mount point leaves the table. Start opens both
 * descriptors, checks that something is mounted there now, and starts the thread. Stop sets the
 * stop flag, writes the eventfd to wake poll, waits for the thread and closes both descriptors.
 * Each check rewinds and rereads the whole table.
 */
#include "CardRemovalWatcher.h"

#include "platform/paths/MountTable.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>

namespace {

// Reading stops once the text reaches 4 MiB (4 << 20), which bounds the string for an oversized
// table.
constexpr size_t kMaxTableBytes = 4u << 20;

// Reads the whole table from the start of fd; reading it also re-arms the kernel's change signal.
std::string ReadTable(int fd) {
    std::string text;
    // The descriptor stays open between checks, so each read must start again from offset 0.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char buffer[8192];
    while (text.size() < kMaxTableBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

} // namespace

CardRemovalWatcher::CardRemovalWatcher(std::string mountPoint, Callback onRemoved, std::string mountInfo)
    : m_mountPoint(std::move(mountPoint)), m_onRemoved(std::move(onRemoved)),
      m_mountInfo(std::move(mountInfo)) {}

CardRemovalWatcher::~CardRemovalWatcher() {
    Stop();
}

bool CardRemovalWatcher::IsMounted(int fd) const {
    return MountTable::Parse(ReadTable(fd)).MountAt(m_mountPoint).has_value();
}

bool CardRemovalWatcher::Start() {
    // Stopping first means a second Start never leaves an earlier thread running on descriptors
    // that are about to be replaced.
    Stop();
    m_tableFd = UniqueFd(::open(m_mountInfo.c_str(), O_RDONLY | O_CLOEXEC));
    m_wakeFd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_tableFd || !m_wakeFd || !IsMounted(m_tableFd.Get()))
        return false;
    m_stopping = false;
    m_thread = std::make_unique<win32::Thread>("cardwatch", [this] { return Run(); });
    m_thread->Resume();
    return true;
}

void CardRemovalWatcher::Stop() {
    if (m_thread) {
        m_stopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd.Get(), &one, sizeof one);
        m_thread->Wait(win32::Thread::kInfinite);
        m_thread.reset();
    }
    m_tableFd.Reset();
    m_wakeFd.Reset();
}

unsigned CardRemovalWatcher::Run() {
    pollfd fds[2] = {{m_tableFd.Get(), POLLPRI, 0}, {m_wakeFd.Get(), POLLIN, 0}};
    while (!m_stopping) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        // A stop request wins over a table change seen in the same wake-up, so the callback is not
        // run once Stop has begun.
        if (m_stopping || (fds[1].revents & POLLIN) != 0)
            return 0;
        // Any mount or unmount anywhere wakes poll with POLLPRI or POLLERR. The table is reread,
        // and the callback runs only when this mount point is gone; it runs at most once, since
        // the thread then ends.
        if ((fds[0].revents & (POLLPRI | POLLERR)) != 0 && !IsMounted(m_tableFd.Get())) {
            m_onRemoved();
            return 0;
        }
    }
    return 0;
}
