#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

// Plays the control's one mono audio stream on the default SDL audio device. The host's bytes are
// gathered into a ring of fixed-size blocks; a full block is queued to the device, and the device
// hands it back once it has been played. When every block is queued, new bytes are dropped rather
// than waited for (the host's thread never waits more than 1 ms per block).
//
// Formats: tag 1 is PCM at 16 kHz (8- or 16-bit), tag 6 A-law and tag 7 mu-law at 8 kHz (8-bit), and
// any other tag plays its bytes as 8- or 16-bit PCM at 8 kHz; the device is opened for exactly that
// rate, so the bytes play at it whatever rate they were recorded at. Other sample sizes are refused.
//
// Threads: Open, Write, SetVolume and Close run on the control's (UI) thread; the device callback
// runs on SDL's audio thread and only takes played blocks off the queue.
class CWaveOut {
public:
    static constexpr int kBlockCount = 26;

    CWaveOut();
    ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    // Opens the default device; on any failure the player stays closed (and holds no device).
    void Open(int formatTag, int bitsPerSample);
    bool IsOpen() const { return m_open; }
    // Queues audio bytes; nothing happens when the player is closed.
    void Write(const uint8_t* data, size_t size);
    // volume 0..15 (values outside are clamped) -> 1, or 0 when no device is open.
    int SetVolume(int volume);
    // The 16-bit output level for a volume (15 gives 0xFFFF, 0 silence).
    static uint16_t LevelOfVolume(int volume);
    void Close();

    int BlockBytes() const { return m_blockBytes; }
    int SamplesPerSecond() const { return m_samplesPerSecond; }
    // Blocks queued to the device and not yet played back.
    int BlocksInFlight() const;

private:
    struct Device; // the open SDL device (RAII)
    // One block of the ring: its bytes and how far it is filled.
    struct WaveBlock {
        std::unique_ptr<uint8_t[]> data;
        int fillOffset = 0;
    };

    static void WaveOutProc(void* user, uint8_t* stream, int length);
    void FillDevice(uint8_t* stream, int length);

    bool m_open = false;
    std::counting_semaphore<kBlockCount> m_freeBlocks{kBlockCount};
    int m_blockCount = 0;
    int m_currentBlock = 0;
    bool m_needBlock = false;
    int m_blockBytes = 0;
    int m_formatTag = 0;
    int m_bitsPerSample = 0;
    int m_samplesPerSecond = 0;
    std::vector<WaveBlock> m_blocks;
    std::atomic<uint32_t> m_level{0xFFFF};

    // --- guarded by m_queueLock (UI thread and audio thread)
    mutable std::mutex m_queueLock;
    std::deque<int> m_queued; // full blocks in play order
    int m_playOffset = 0;     // bytes of the front block already played

    std::unique_ptr<Device> m_device; // last: closed first
};
