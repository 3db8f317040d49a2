// One channel of a local backup: an AVI file (H.264 or MPEG-4 video at 30 chunks a second, 16-bit PCM
// audio in 3-second chunks) with a SAMI subtitle file beside it, written by the channel's own thread
// from a queue that the backup manager fills.
#pragma once

#include "AviFrameRecord.h"
#include "AviOutput.h"
#include "BackupMessages.h"
#include "CZQueue.h"
#include "SamiFile.h"

#include "platform/win32/CriticalSection.h"
#include "platform/win32/EventSet.h"
#include "platform/win32/Thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAVIFile {
public:
    static constexpr size_t kFifoBytes = 4u << 20;
    static constexpr size_t kFifoInitialBytes = 64u << 10;
    static constexpr size_t kFifoPurgeBytes = 3u << 20;
    static constexpr size_t kSlotBytes = 1u << 20;
    static constexpr int kSlotCount = 100;
    static constexpr int kChunksPerSecond = 30;
    static constexpr uint32_t kAudioChunkBytes = 48000;
    static constexpr uint32_t kSilenceBytes = 16000;
    static constexpr uint8_t kAudioFill = 0x7F;
    static constexpr uint64_t kDefaultMaximumLength = 0xFEFFF7FF;
    // A jump forward in the stream's time is filled with empty seconds up to the backup's range, and
    // never more than an hour; a longer jump (a wild timestamp) just continues with the next second.
    static constexpr int64_t kMaxFillSeconds = 3600;
    // A file holds at most as many seconds (filled or collected, all jumps together) as the backup's
    // range [start, end] spans; without a range, an hour's worth.
    static constexpr int64_t kSecondsWithoutRange = kMaxFillSeconds + 1;

    CAVIFile();
    virtual ~CAVIFile();
    CAVIFile(const CAVIFile&) = delete;
    CAVIFile& operator=(const CAVIFile&) = delete;

    // Creates basePath + "avi" (and basePath + "smi" with samiFlag), both anew; basePath ends in ".".
    // 1, or 0 when anything failed (what was made is closed and removed).
    int OpenOutputFile(const std::string& basePath, int samiFlag);
    // 1, or 0 without an open file. fourcc is four characters; "RGB " is stored as 0.
    int SetVideo(int width, int height, double framesPerSecond, const char* fourcc);
    // Adds an audio track and makes it current: 1, or 0 without an open file or with 8 tracks.
    int SetAudio(int channels, int sampleRate, int bitsPerSample, int formatTag, int mp3BitRate);
    // Empties the queue and lets the writer thread run.
    void Start();
    // Stops the writer, finishes and closes both files; removes them when no video chunk was written.
    void CloseOutputFile();

    // Queues a video packet (slot.record with slot.data). 1 when queued. 0 when it was refused: larger
    // than a slot, no room, or the queue passed 3 MiB and was emptied with it. After a 0 the caller
    // must go on with a key frame; the writer itself drops frames until one comes.
    int PushVideo(const AviFrameSlot& slot);
    // Queues audio bytes; 1, or 0 when they do not fit (they are dropped, the queue is kept).
    int PushAudio(const uint8_t* data, int length, const win32::SYSTEMTIME& time);
    size_t GetPendingBytes() const;
    // Takes the oldest record into slot. 1, or 0 when none is queued. purgedBefore: whether the queue
    // was emptied since the last pop (records were lost before this one).
    int PopRecord(AviFrameSlot& slot, bool* purgedBefore = nullptr);

    // Append one chunk; 1, or 0 (and WM_AVIBACKUP_WRITEFAIL posted) when it was not written.
    int WriteVideoChunk(const uint8_t* data, uint32_t length, bool key);
    int WriteAudioChunk(const uint8_t* data, uint32_t length);

    // One second's frames on the 30 chunk positions: for each position the index of the frame placed
    // there, or -1 for an empty chunk. Frames past the 30th, or with no position left, are dropped and
    // counted in dropped.
    static std::array<int, kChunksPerSecond> PlaceFrames(const std::vector<int>& milliseconds, int& dropped);

    // Set before Start (the writer thread reads them).
    void SetMessageSink(BackupPostMessage post) { m_post = std::move(post); }
    // The backup's range: bounds the seconds the file takes (end - start + 1).
    void SetTimes(int64_t startTime, int64_t endTime);
    // Called by the writer thread after each step of its loop (one record, or one filled second),
    // with the writer-loop lock released. For observing the writer; set before the file is opened.
    void SetStepObserver(std::function<void()> observer) { m_stepObserver = std::move(observer); }
    void SetD1(bool on) { m_d1 = on; }
    void SetMaximumLength(uint64_t bytes) { m_maximumLength = bytes; }
    void SetThreadName(std::string name) { m_threadName = std::move(name); }

    bool IsOpen() const { return m_open.load(); }
    // The system's error number of the last OpenOutputFile that failed.
    int OpenError() const { return m_openError; }
    const std::string& AviPath() const { return m_aviPath; }
    const std::string& SamiPath() const { return m_samiPath; }
    // Held by the writer while it handles one record; the backup's data call holds channel 0's.
    win32::CriticalSection& WriterLoopLock() { return m_loopLock; }
    uint32_t VideoChunksWritten() const { return m_videoChunksWritten.load(); }
    // Whether the writer has work left: records queued, or empty seconds of a jump still to be filled.
    // Exact when asked holding the writer-loop lock.
    bool HasWork() const { return GetPendingBytes() > 0 || m_fillLeft.load() > 0; }
    // Empty seconds of a jump in the stream's time that the writer has still to write.
    int64_t SecondsToFill() const { return m_fillLeft.load(); }
    // Seconds the file can take in all (see SetTimes).
    int64_t SecondsBudget() const;

private:
    unsigned WritePlaybackTProc();
    void ProcessRecord(AviFrameSlot& record);
    void ProcessVideo(AviFrameSlot& record);
    void FinishSecond(AviFrameSlot& record);
    void RangeFull();
    void CollectFirst(AviFrameSlot& record);
    void WriteCollectedSecond();
    void WriteFillerSecond(const win32::SYSTEMTIME& collectedTime);
    void WriteAudioGroupIfDue();
    void Collect(AviFrameSlot& record);
    void WriteSamiFirst(const win32::SYSTEMTIME& time);
    void WriteSamiSecond(const win32::SYSTEMTIME& time, int frames, bool audio);
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) const;

    // --- set by the owner while no writer thread runs (open, set-up, close)
    std::unique_ptr<AviOutput> m_output;
    std::array<uint8_t, kAviHeaderBytes> m_header{};
    SamiFile m_sami;
    std::string m_aviPath;
    std::string m_samiPath;
    std::unique_ptr<win32::Thread> m_thread;
    bool m_threadResumed = false;
    CZQueue<AviFrameSlot> m_queue; // stays empty; cleared at close
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    BackupPostMessage m_post;
    uint64_t m_maximumLength = kDefaultMaximumLength;
    bool m_d1 = false;
    bool m_samiFlag = true;
    int m_openError = 0;
    std::string m_threadName = "avi-writer";
    std::function<void()> m_stepObserver;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_running{false};
    std::atomic<uint32_t> m_videoChunksWritten{0};

    // Index 0: stop (manual reset), 1: data queued (auto reset).
    win32::EventSet m_events{win32::EventReset::Manual, win32::EventReset::Auto};
    win32::CriticalSection m_loopLock;

    // --- guarded by m_fifoLock (taken inside m_loopLock by the writer)
    mutable std::mutex m_fifoLock;
    std::unique_ptr<uint8_t[]> m_fifo; // m_fifoCapacity bytes, or null while closed
    size_t m_fifoCapacity = 0; // from kFifoInitialBytes up to kFifoBytes
    size_t m_fifoRead = 0;
    size_t m_fifoWrite = 0;
    bool m_fifoPurged = false;
    // Copies a record and its payload behind the pending ones; the caller holds m_fifoLock and has
    // checked that the queue has room for it.
    void AppendRecordLocked(const AviFrameRecord& record, const uint8_t* payload);

    // --- writer thread only (from Start to the end of its loop)
    std::vector<AviFrameSlot> m_slots;
    int m_slotCount = 0;
    AviFrameSlot m_work;
    std::vector<uint8_t> m_silence;
    std::vector<uint8_t> m_audio;
    uint32_t m_audioLength = 0;
    bool m_haveFirst = false;
    bool m_waitKey = true;
    int64_t m_firstSecond = 0;
    int64_t m_collectedSecond = 0;
    win32::SYSTEMTIME m_collectedTime;
    int m_lastMs = 0;
    int64_t m_secondIndex = 0; // L: seconds from the first one, as written (= seconds in the file)
    int64_t m_secondsBudget = kSecondsWithoutRange;
    bool m_full = false; // the file holds all the seconds it may: nothing more is written
    // A jump in progress: empty seconds still to write (one per loop step, so the writer-loop lock is
    // released between them), then the collected second and the record in m_work that ended it.
    // Written under m_loopLock; read by HasWork from any thread.
    std::atomic<int64_t> m_fillLeft{0};
    win32::SYSTEMTIME m_fillTime;
    int m_fillFrames = 0;
};
