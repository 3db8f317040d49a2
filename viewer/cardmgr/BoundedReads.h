#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace bounded_reads_detail {
// Runs work on a detached thread named "cardread"; false when no thread could be had.
bool StartDetached(std::function<void()> work);
} // namespace bounded_reads_detail

// Reads of a card's device that a failing card may hold in the kernel for minutes (an open or a read
// that does not return), made where a caller must not hang: each read runs on a thread of its own,
// all at once, and the caller waits for them together for waitMs at most. A read still running then
// is left to end by itself (it owns everything it works on, and its answer is dropped); its answer is
// empty, as is that of a read for which no thread could be had. Any thread.
template <typename T>
std::vector<std::optional<T>> BoundedReads(std::vector<std::function<T()>> reads, int waitMs) {
    struct Shared {
        std::mutex lock;
        std::condition_variable answered;
        // --- protected by lock
        std::vector<std::optional<T>> answers;
        size_t running = 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto shared = std::make_shared<Shared>();
    shared->answers.resize(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            ++shared->running;
        }
        const bool started = bounded_reads_detail::StartDetached([shared, i, read = std::move(reads[i])] {
            std::optional<T> answer(read());
            {
                std::lock_guard<std::mutex> hold(shared->lock);
                shared->answers[i] = std::move(answer);
                --shared->running;
            }
            shared->answered.notify_all();
        });
        if (!started) {
            std::lock_guard<std::mutex> hold(shared->lock);
            --shared->running;
        }
    }
    std::unique_lock<std::mutex> hold(shared->lock);
    shared->answered.wait_until(hold, deadline, [&] { return shared->running == 0; });
    return shared->answers;
}
