#pragma once

#include "platform/win32/Event.h"
#include "platform/win32/Thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// The control block of a card-management worker (the format job, the error check): one named thread
// that runs one job, its running flag and its stop event. The dialogs read IsRunning() from the UI
// thread while the worker clears it; the flag is atomic, so nothing else is locked.
//
// Start, RequestStop and Stop are called from one thread (the UI thread); the job's body runs on the
// worker and asks StopRequested() between its steps.
class WorkerBlock {
public:
    WorkerBlock() = default;
    WorkerBlock(const WorkerBlock&) = delete;
    WorkerBlock& operator=(const WorkerBlock&) = delete;
    // Asks the job to stop and waits for it.
    ~WorkerBlock();

    // Runs body on a new thread named `name` (at most 15 characters show). Refused (false) while a job
    // runs; a worker whose job has ended is joined first. Running is set before the thread exists and
    // cleared by the worker when body returns.
    bool Start(const std::string& name, std::function<void()> body);

    // True from Start until the job's body has returned.
    bool IsRunning() const { return m_running.load(std::memory_order_acquire) != 0; }

    // Signals the stop event; the job sees it through StopRequested and ends early.
    void RequestStop() { m_stop.Set(); }
    bool StopRequested() const { return m_stop.IsSet(); }

    // RequestStop, then waits for the thread to end and forgets it. The job's callbacks must not wait
    // for the calling thread, or this would never return (they post, they do not send).
    void Stop();
    // Waits for the job to end without asking it to stop. True when no job runs afterwards.
    bool Wait(uint32_t timeoutMs);

private:
    std::atomic<int> m_running{0};
    win32::Event m_stop{win32::EventReset::Manual};
    std::unique_ptr<win32::Thread> m_thread; // touched by the owning thread only
};
