#pragma once

#include "StreamBuffer.h"
#include "StreamPacketHeader.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The four site buffers of one control: the host's thread pushes video packets, the decode thread of
// the pane that owns a site pops them, oldest first.
//
// Discard mode (the default): when a push brings a site's pending bytes above 1,179,648, the site's
// backlog and the new packet are dropped, and pops then drop packets until a key frame. Refuse mode:
// a push is refused while more than 1,048,576 bytes are pending.
//
// Threads: Push/SetBufferMode/Release on the control's thread, Pop and WaitForPacket on the decode
// threads, WakeWaiters on any. Each site lock guards that site's buffer, wait flag and open flag; it is
// never held together with another lock.
class StreamInput {
public:
    static constexpr int kSiteCount = 4;
    static constexpr int kRefuseAboveBytes = 1048576;
    static constexpr int kDiscardAboveBytes = 1179648;

    enum Result : int {
        kStored = 0,
        kRefused = -1,   // refuse mode full, a bad site or size, or the control's window is gone
        kNoMemory = -28, // the site buffer could not be allocated
        kDelivered = 0,
        kNothing = -1, // nothing to deliver (empty, no buffer, or dropped while waiting for a key frame)
    };

    StreamInput() = default;
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Copies header and payload (header.payloadSize bytes) into the site's buffer.
    int PushStreamPacket(int site, const StreamPacketHeader& header, const uint8_t* payload);
    // Copies the oldest record out. payloadCapacity bounds what the caller's area takes: a record
    // larger than that is dropped and the site waits for its next key frame.
    int PopStreamPacket(int site, StreamPacketHeader* header, uint8_t* payload, size_t payloadCapacity);

    // A decode thread with nothing to pop waits here instead of polling: until the site holds a packet,
    // WakeWaiters is called after `wakes` was read from Wakes(), or timeout passes. True when the site holds
    // a packet.
    bool WaitForPacket(int site, uint64_t wakes, std::chrono::milliseconds timeout);
    // Ends every wait begun with an older Wakes() value (what the waiting thread looks at changed).
    void WakeWaiters();
    uint64_t Wakes() const { return m_wakes.load(); }

    // 0 = refuse mode; any other value = discard mode. A change makes site 0 wait for a key frame.
    void SetBufferMode(int isDelete);
    int BufferMode() const { return m_bufferMode.load(std::memory_order_relaxed); }

    // The control's window is gone: free every site buffer; later pushes are refused and pops find
    // nothing until Reopen (a new window).
    void Release();
    void Reopen();

    // For tests and diagnostics.
    int PendingBytes(int site) const;
    bool WaitsForKeyFrame(int site) const;
    bool HasBuffer(int site) const;

private:
    struct Site {
        // --- guarded by lock
        mutable std::mutex lock;
        StreamBuffer buffer;
        bool waitKeyFrame = false;
        bool open = true;
        std::condition_variable arrived; // a packet was stored, or WakeWaiters
    };

    static bool ValidSite(int site) { return site >= 0 && site < kSiteCount; }
    static void Compact(StreamBuffer& b);
    int PushLocked(Site& s, int site, const StreamPacketHeader& header, const uint8_t* payload, bool* stored);

    std::array<Site, kSiteCount> m_sites;
    // Read by pushes without a site lock; a push that overlaps a mode change may use either mode.
    std::atomic<int> m_bufferMode{1};
    // Raised by WakeWaiters before it notifies the sites, so a waiter that read the old value never
    // sleeps through the wake.
    std::atomic<uint64_t> m_wakes{0};
};
