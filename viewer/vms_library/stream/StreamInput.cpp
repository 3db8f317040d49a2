/*
 * Carries stream packets from a feeding thread to per-site readers, using one byte buffer per site
 * guarded by that site's lock. A push appends a header-plus-payload record and allocates the
 * buffer on first use. A pop copies out the oldest record. After a drop, an overrun or a mode
 * change, the site waits for a key frame, and pops discard packets until GetFrameKind flags one.
 * Readers sleep on the site's condition variable until a push or a raised wake count.
 */
#include "StreamInput.h"

#include "FrameKind.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

// Record order is kept, and the oldest record moves to offset 0. With read at 1000 and write at
// 1500, 500 bytes move to the front and the offsets become 0 and 500.
void StreamInput::Compact(StreamBuffer& b) {
    if (b.readOffset == 0) {
        return;
    }
    int pending = b.PendingBytes();
    std::memmove(b.data.get(), b.data.get() + b.readOffset, static_cast<size_t>(pending));
    b.readOffset = 0;
    b.writeOffset = pending;
}

int StreamInput::PushStreamPacket(int site, const StreamPacketHeader& header, const uint8_t* payload) {
    if (!ValidSite(site)) {
        return kRefused;
    }
    const int size = header.payloadSize;
    // The upper bound keeps recordBytes, which is the payload size plus the header, from
    // overflowing int in PushLocked.
    if (size < 0 || size > INT32_MAX - kStreamPacketHeaderSize || (size > 0 && payload == nullptr)) {
        return kRefused;
    }

    Site& s = m_sites[static_cast<size_t>(site)];
    bool stored = false;
    int result;
    {
        std::lock_guard lock(s.lock);
        result = PushLocked(s, site, header, payload, &stored);
    }
    if (stored) {
        s.arrived.notify_all(); // after the lock, so the woken decode thread does not block on it
    }
    return result;
}

int StreamInput::PushLocked(Site& s, int site, const StreamPacketHeader& header, const uint8_t* payload,
                            bool* stored) {
    const int size = header.payloadSize;
    const int recordBytes = size + kStreamPacketHeaderSize;
    const bool discardMode = m_bufferMode.load(std::memory_order_relaxed) != 0;
    if (!s.open) {
        return kRefused;
    }
    StreamBuffer& b = s.buffer;
    if (!b.data) {
        b.data.reset(new (std::nothrow) uint8_t[StreamBuffer::kCapacityBytes]);
        if (!b.data) {
            std::fprintf(stderr, "site: %d, stBuffer malloc failed.\n", site);
            return kNoMemory;
        }
        b.readOffset = 0;
        b.writeOffset = 0;
    }

    const int pending = b.PendingBytes();
    if (discardMode) {
        // The backlog and this packet go when the append would bring the pending bytes above the
        // threshold (also a packet larger than the whole buffer); the decision is taken before the
        // copy, so nothing is ever written past the buffer.
        if (pending + recordBytes > kDiscardAboveBytes) {
            // Nothing is copied and stored stays false, so no waiter is woken even though kStored
            // is returned. The site then skips packets until the next key frame.
            b.readOffset = 0;
            b.writeOffset = 0;
            s.waitKeyFrame = true;
            return kStored;
        }
    } else {
        // Refused as well: a packet that does not fit the space left.
        if (pending > kRefuseAboveBytes || recordBytes > StreamBuffer::kCapacityBytes - pending) {
            return kRefused;
        }
    }
    // When the record would run past the end, compacting moves the pending bytes to offset 0 so
    // the space before readOffset can be used.
    if (b.writeOffset + recordBytes > StreamBuffer::kCapacityBytes) {
        Compact(b);
    }
    uint8_t* at = b.data.get() + b.writeOffset;
    std::memcpy(at, &header, kStreamPacketHeaderSize);
    if (size > 0) {
        std::memcpy(at + kStreamPacketHeaderSize, payload, static_cast<size_t>(size));
    }
    b.writeOffset += recordBytes;
    *stored = true;
    return kStored;
}

int StreamInput::PopStreamPacket(int site, StreamPacketHeader* header, uint8_t* payload,
                                 size_t payloadCapacity) {
    if (!ValidSite(site) || header == nullptr) {
        return kNothing;
    }
    Site& s = m_sites[static_cast<size_t>(site)];
    std::lock_guard lock(s.lock);
    StreamBuffer& b = s.buffer;
    if (!b.data || b.PendingBytes() <= 0) {
        return kNothing;
    }
    const uint8_t* record = b.data.get() + b.readOffset;
    std::memcpy(header, record, kStreamPacketHeaderSize);
    const auto size = static_cast<size_t>(header->payloadSize); // checked by the push
    b.readOffset += header->payloadSize + kStreamPacketHeaderSize;
    // When reads catch up with writes, both offsets return to 0, so later pushes start at the
    // front without a memmove.
    if (b.readOffset == b.writeOffset) {
        b.readOffset = 0;
        b.writeOffset = 0;
    }
    // The record is already consumed by now, so a caller buffer that is too small loses the packet
    // for good.
    if (size > payloadCapacity || (size > 0 && payload == nullptr)) {
        // The caller could not take it; what follows depends on it, so restart at a key frame.
        s.waitKeyFrame = true;
        return kNothing;
    }
    std::memcpy(payload, record + kStreamPacketHeaderSize, size);
    if (s.waitKeyFrame) {
        int key = 0;
        // An unclassifiable payload leaves key at 0, so unknown kinds are also dropped while
        // waiting.
        GetFrameKind(payload, size, &key);
        if (key == 0) {
            return kNothing;
        }
        s.waitKeyFrame = false;
    }
    return kDelivered;
}

bool StreamInput::WaitForPacket(int site, uint64_t wakes, std::chrono::milliseconds timeout) {
    if (!ValidSite(site)) {
        return false;
    }
    Site& s = m_sites[static_cast<size_t>(site)];
    std::unique_lock lock(s.lock);
    // A WakeWaiters call made after the caller read wakes changes m_wakes and ends the wait. The
    // result is still false if nothing is pending.
    s.arrived.wait_for(lock, timeout, [&] { return s.buffer.PendingBytes() > 0 || m_wakes.load() != wakes; });
    return s.buffer.PendingBytes() > 0;
}

void StreamInput::WakeWaiters() {
    ++m_wakes;
    for (Site& s : m_sites) {
        // Taking the lock orders the raise before any waiter's next look at it.
        { std::lock_guard lock(s.lock); }
        s.arrived.notify_all();
    }
}

void StreamInput::SetBufferMode(int isDelete) {
    const int mode = isDelete != 0 ? 1 : 0;
    if (mode == m_bufferMode.load(std::memory_order_relaxed)) {
        return;
    }
    {
        // Only site 0 is made to resume at a key frame when the mode changes.
        std::lock_guard lock(m_sites[0].lock);
        m_sites[0].waitKeyFrame = true;
    }
    m_bufferMode.store(mode, std::memory_order_relaxed);
}

void StreamInput::Release() {
    for (Site& s : m_sites) {
        std::lock_guard lock(s.lock);
        // A closed site refuses pushes. The buffer is freed here, so the first push after Reopen
        // allocates a fresh one.
        s.open = false;
        s.buffer = StreamBuffer{};
        s.waitKeyFrame = false;
    }
}

void StreamInput::Reopen() {
    for (Site& s : m_sites) {
        std::lock_guard lock(s.lock);
        s.open = true;
    }
}

int StreamInput::PendingBytes(int site) const {
    if (!ValidSite(site)) {
        return 0;
    }
    const Site& s = m_sites[static_cast<size_t>(site)];
    std::lock_guard lock(s.lock);
    return s.buffer.PendingBytes();
}

bool StreamInput::WaitsForKeyFrame(int site) const {
    if (!ValidSite(site)) {
        return false;
    }
    const Site& s = m_sites[static_cast<size_t>(site)];
    std::lock_guard lock(s.lock);
    return s.waitKeyFrame;
}

bool StreamInput::HasBuffer(int site) const {
    if (!ValidSite(site)) {
        return false;
    }
    const Site& s = m_sites[static_cast<size_t>(site)];
    std::lock_guard lock(s.lock);
    return s.buffer.data != nullptr;
}
