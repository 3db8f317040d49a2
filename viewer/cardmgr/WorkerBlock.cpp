/*
 * Starts, stops and waits for the single worker thread: Start joins a finished thread before
 * creating the next one, and Stop waits for it without a timeout.
 */
#include "WorkerBlock.h"

WorkerBlock::~WorkerBlock() {
    Stop();
}

bool WorkerBlock::Start(const std::string& name, std::function<void()> body) {
    if (IsRunning())
        return false;
    m_thread.reset(); // an ended job's thread: joined here
    m_stop.Reset();
    // Set before the thread exists, so IsRunning never reads false between Start returning and the
    // body beginning.
    m_running.store(1, std::memory_order_release);
    m_thread = std::make_unique<win32::Thread>(name, [this, job = std::move(body)]() -> unsigned {
        job();
        m_running.store(0, std::memory_order_release);
        return 0;
    });
    m_thread->Resume();
    return true;
}

void WorkerBlock::Stop() {
    if (!m_thread)
        return;
    RequestStop();
    m_thread->Wait(win32::Thread::kInfinite);
    m_thread.reset();
}

bool WorkerBlock::Wait(uint32_t timeoutMs) {
    if (!m_thread)
        return true;
    return m_thread->Wait(timeoutMs);
}
