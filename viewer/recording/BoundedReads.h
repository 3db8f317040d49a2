// Reads of a card that may not answer, made where a caller must not hang. No Qt.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// How long a list of the cards waits for a card to answer. A reader gives a sector, and a mounted
// card its volume's figures, in milliseconds; a card that has not answered in 5 s is failing (or a
// disk still spinning up, or a file system whose server has stopped), and the page that lists it
// stays frozen while it waits.
constexpr int kCardAnswerWaitMs = 5000;

// One read of a card, named by what it reads (its device node or its mount point).
template <typename T>
struct BoundedRead {
    std::string key;
    std::function<T()> read;
};

namespace bounded_reads_detail {

// Runs work on a detached thread named "cardread"; false when no thread could be had.
bool StartDetached(std::function<void()> work);

template <typename T>
struct Pending {
    std::mutex lock;
    std::condition_variable answered;
    // --- protected by lock
    bool done = false;
    std::optional<T> answer; // empty when the read gave none (no thread could be had)
};

// The reads of one type still running, by key: where a caller finds a read another caller started.
template <typename T>
struct Running {
    std::mutex lock;
    // --- protected by lock
    std::map<std::string, std::shared_ptr<Pending<T>>> byKey;
};

template <typename T>
Running<T>& RunningReads() {
    // Never destroyed: a read left running may end after the program's statics are gone.
    static auto* running = new Running<T>;
    return *running;
}

template <typename T>
void Forget(const std::string& key, const std::shared_ptr<Pending<T>>& pending) {
    Running<T>& running = RunningReads<T>();
    std::lock_guard<std::mutex> hold(running.lock);
    const auto it = running.byKey.find(key);
    if (it != running.byKey.end() && it->second == pending)
        running.byKey.erase(it);
}

template <typename T>
void Answer(const std::shared_ptr<Pending<T>>& pending, std::optional<T> answer) {
    {
        std::lock_guard<std::mutex> hold(pending->lock);
        pending->answer = std::move(answer);
        pending->done = true;
    }
    pending->answered.notify_all();
}

} // namespace bounded_reads_detail

// Reads that a failing card may hold in the kernel for minutes (an open, a read or a statfs that does
// not return), made where a caller must not hang: each read runs on a thread of its own, all at once,
// and the caller waits for them together for waitMs at most. A read still running then is left to end
// by itself (it owns everything it works on); its answer is empty, as is that of a read for which no
// thread could be had. While a read of a key is running, a read of the same type and key (a page
// opened again on a card that has not answered) starts no other thread: it waits on the running one
// and gets its answer. Reads of one type and key must therefore read the same thing. Any thread.
template <typename T>
std::vector<std::optional<T>> BoundedReads(std::vector<BoundedRead<T>> reads, int waitMs) {
    using namespace bounded_reads_detail;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::vector<std::shared_ptr<Pending<T>>> pendings;
    for (BoundedRead<T>& read : reads) {
        std::shared_ptr<Pending<T>> pending;
        {
            Running<T>& running = RunningReads<T>();
            std::lock_guard<std::mutex> hold(running.lock);
            std::shared_ptr<Pending<T>>& slot = running.byKey[read.key];
            if (slot) {
                pendings.push_back(slot);
                continue;
            }
            slot = pending = std::make_shared<Pending<T>>();
        }
        pendings.push_back(pending);
        // Forgotten before it answers: a caller that comes after the answer reads the card afresh.
        const bool started = StartDetached([pending, key = read.key, work = std::move(read.read)] {
            std::optional<T> answer(work());
            Forget(key, pending);
            Answer(pending, std::move(answer));
        });
        if (!started) {
            Forget(read.key, pending);
            Answer<T>(pending, std::nullopt);
        }
    }
    std::vector<std::optional<T>> answers(pendings.size());
    for (size_t i = 0; i < pendings.size(); ++i) {
        std::unique_lock<std::mutex> hold(pendings[i]->lock);
        if (pendings[i]->answered.wait_until(hold, deadline, [&] { return pendings[i]->done; }))
            answers[i] = pendings[i]->answer;
    }
    return answers;
}
