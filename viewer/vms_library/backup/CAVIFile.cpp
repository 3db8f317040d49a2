#include "CAVIFile.h"

#include "viewer/vms_library/control/DebugTrace.h"
#include "viewer/vms_library/stream/FrameKind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

CAVIFile::CAVIFile() = default;

CAVIFile::~CAVIFile() {
    CloseOutputFile();
}

int CAVIFile::OpenOutputFile(const std::string& basePath, int samiFlag) {
    CloseOutputFile();
    m_samiFlag = samiFlag != 0;
    m_aviPath = basePath + "avi";
    m_samiPath = basePath + "smi";
    m_videoChunksWritten = 0;
    m_openError = 0;
    m_open = true;

    m_output = std::make_unique<AviOutput>();
    m_output->file.Reset(::open(m_aviPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!m_output->file) {
        m_openError = errno;
        m_output.reset();
        m_aviPath.clear(); // nothing of ours to remove
        m_samiPath.clear();
        CloseOutputFile();
        return 0;
    }
    // The header is written last, over this placeholder.
    const std::array<uint8_t, kAviHeaderBytes> zeros{};
    errno = 0;
    if (::pwrite(m_output->file.Get(), zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size())) {
        m_openError = errno != 0 ? errno : ENOSPC;
        CloseOutputFile();
        return 0;
    }
    if (m_samiFlag && !m_sami.Open(m_samiPath, basePath)) {
        m_openError = errno;
        if (!m_sami.IsOpen()) {
            m_samiPath.clear();
        }
        CloseOutputFile();
        return 0;
    }
    {
        std::lock_guard lock(m_fifoLock);
        // The queue starts small and grows up to kFifoBytes as a backlog builds: a channel that opens
        // does not take (and clear) 4 MiB it may never need. Only the bytes a record fills are read.
        m_fifo = std::make_unique_for_overwrite<uint8_t[]>(kFifoInitialBytes);
        m_fifoCapacity = kFifoInitialBytes;
        m_fifoRead = m_fifoWrite = 0;
        m_fifoPurged = false;
    }
    m_events.Reset(0);
    m_events.Reset(1);
    m_thread = std::make_unique<win32::Thread>(m_threadName, [this] { return WritePlaybackTProc(); });
    return 1;
}

int CAVIFile::SetVideo(int width, int height, double framesPerSecond, const char* fourcc) {
    if (!m_output) {
        return 0;
    }
    m_output->width = width;
    m_output->height = m_d1 ? height * 2 : height;
    m_output->framesPerSecond = framesPerSecond;
    m_output->videoFourcc = {};
    if (fourcc != nullptr && std::strncmp(fourcc, "RGB ", 4) != 0) {
        std::memcpy(m_output->videoFourcc.data(), fourcc, strnlen(fourcc, 4));
    }
    return 1;
}

int CAVIFile::SetAudio(int channels, int sampleRate, int bitsPerSample, int formatTag, int mp3BitRate) {
    if (!m_output) {
        return 0;
    }
    if (m_output->audioTrackCount >= kAviMaxAudioTracks) {
        DebugTrace("error - only %d audio tracks supported\n", kAviMaxAudioTracks);
        return 0;
    }
    const int index = m_output->audioTrackCount++;
    AviAudioTrack& track = m_output->audioTracks[static_cast<size_t>(index)];
    track = AviAudioTrack{};
    track.formatTag = formatTag;
    track.channels = channels;
    track.sampleRate = sampleRate;
    track.bitsPerSample = bitsPerSample;
    track.mp3BitRate = mp3BitRate;
    track.streamNumber = index + 1;
    track.tag = {static_cast<char>('0' + track.streamNumber / 10),
                 static_cast<char>('0' + track.streamNumber % 10), 'w', 'b'};
    m_output->currentAudioTrack = index;
    return 1;
}

void CAVIFile::SetTimes(int64_t startTime, int64_t endTime) {
    m_startTime = startTime;
    m_endTime = endTime;
}

int64_t CAVIFile::SecondsBudget() const {
    return m_endTime > m_startTime ? m_endTime - m_startTime + 1 : kSecondsWithoutRange;
}

void CAVIFile::Start() {
    {
        std::lock_guard lock(m_fifoLock);
        m_fifoRead = m_fifoWrite = 0;
    }
    if (m_thread && !m_threadResumed) {
        m_threadResumed = true;
        m_thread->Resume();
    }
}

void CAVIFile::CloseOutputFile() {
    if (m_thread) {
        m_events.Set(0);
        if (m_threadResumed) {
            m_thread->Wait(win32::Thread::kInfinite);
        }
        m_thread.reset(); // a thread never resumed is discarded without running
        m_threadResumed = false;
    }
    {
        std::lock_guard lock(m_fifoLock);
        m_fifo.reset();
        m_fifoCapacity = 0;
        m_fifoRead = m_fifoWrite = 0;
        m_fifoPurged = false;
    }
    m_queue.Clear();

    bool failed = false;
    if (m_output) {
        if (AVI_close_output_file(*m_output, m_header) != 0) {
            failed = true;
        }
        const int closed = m_output->file.Reset();
        DebugTrace("libaviFClose ret %d \n", closed);
        if (closed != 0) {
            failed = true;
        }
        m_output.reset();
    }
    if (m_sami.IsOpen() && !m_sami.Close()) {
        failed = true;
    }
    if (m_open) {
        if (m_videoChunksWritten == 0) {
            // Nothing was recorded: leave no empty files behind.
            if (!m_aviPath.empty()) {
                ::unlink(m_aviPath.c_str());
            }
            if (m_samiFlag && !m_samiPath.empty()) {
                ::unlink(m_samiPath.c_str());
            }
        } else if (failed) {
            Post(WM_AVIBACKUP_WRITEFAIL, 0, 0);
        }
    }
    m_open = false;
}

void CAVIFile::AppendRecordLocked(const AviFrameRecord& record, const uint8_t* payload) {
    const size_t pending = m_fifoWrite - m_fifoRead;
    const size_t need = sizeof record + static_cast<size_t>(record.size);
    if (pending + need > m_fifoCapacity) {
        // The backlog outgrows the queue: a larger one (never above kFifoBytes, which the caller
        // checked) takes the pending records at its front.
        const size_t capacity = std::min(kFifoBytes, std::max(2 * m_fifoCapacity, pending + need));
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        std::memcpy(grown.get(), m_fifo.get() + m_fifoRead, pending);
        m_fifo = std::move(grown);
        m_fifoCapacity = capacity;
        m_fifoRead = 0;
        m_fifoWrite = pending;
    } else if (m_fifoWrite + need > m_fifoCapacity) {
        // Room is there in all, but not behind the last record: move the pending records to the front.
        std::memmove(m_fifo.get(), m_fifo.get() + m_fifoRead, pending);
        m_fifoRead = 0;
        m_fifoWrite = pending;
    }
    std::memcpy(m_fifo.get() + m_fifoWrite, &record, sizeof record);
    if (record.size > 0) {
        std::memcpy(m_fifo.get() + m_fifoWrite + sizeof record, payload, static_cast<size_t>(record.size));
    }
    m_fifoWrite += need;
}

int CAVIFile::PushVideo(const AviFrameSlot& slot) {
    const AviFrameRecord& record = slot.record;
    if (record.size < 0 || static_cast<size_t>(record.size) > kSlotBytes ||
        static_cast<size_t>(record.size) > slot.data.size()) {
        return 0;
    }
    const size_t need = sizeof(AviFrameRecord) + static_cast<size_t>(record.size);
    {
        std::lock_guard lock(m_fifoLock);
        if (!m_fifo) {
            return 0;
        }
        const size_t pending = m_fifoWrite - m_fifoRead;
        if (pending + need > kFifoBytes) {
            m_fifoRead = m_fifoWrite = 0;
            m_fifoPurged = true;
            return 0;
        }
        AppendRecordLocked(record, slot.data.data());
        if (m_fifoWrite - m_fifoRead > kFifoPurgeBytes) {
            // The writer has fallen behind: drop the backlog. The frames queued after this point no
            // longer have their references, so the caller answers with a key frame.
            m_fifoRead = m_fifoWrite = 0;
            m_fifoPurged = true;
            return 0;
        }
    }
    m_events.Set(1);
    return 1;
}

int CAVIFile::PushAudio(const uint8_t* data, int length, const win32::SYSTEMTIME& time) {
    if (data == nullptr || length <= 0 || static_cast<size_t>(length) > kSlotBytes) {
        return 0;
    }
    AviFrameRecord record;
    record.audio = 1;
    record.size = length;
    record.calendar = time;
    const size_t need = sizeof record + static_cast<size_t>(length);
    {
        std::lock_guard lock(m_fifoLock);
        const size_t pending = m_fifoWrite - m_fifoRead;
        if (!m_fifo || pending + need > kFifoBytes) {
            return 0;
        }
        AppendRecordLocked(record, data);
    }
    m_events.Set(1);
    return 1;
}

size_t CAVIFile::GetPendingBytes() const {
    std::lock_guard lock(m_fifoLock);
    return m_fifoWrite - m_fifoRead;
}

int CAVIFile::PopRecord(AviFrameSlot& slot, bool* purgedBefore) {
    std::lock_guard lock(m_fifoLock);
    if (purgedBefore != nullptr) {
        *purgedBefore = m_fifoPurged;
    }
    m_fifoPurged = false;
    if (m_fifoWrite == m_fifoRead) {
        return 0;
    }
    std::memcpy(&slot.record, m_fifo.get() + m_fifoRead, sizeof slot.record);
    const size_t size = static_cast<size_t>(slot.record.size);
    if (slot.data.size() < size) {
        slot.data.resize(size);
    }
    std::memcpy(slot.data.data(), m_fifo.get() + m_fifoRead + sizeof slot.record, size);
    m_fifoRead += sizeof slot.record + size;
    if (m_fifoRead == m_fifoWrite) {
        m_fifoRead = m_fifoWrite = 0;
    }
    return 1;
}

int CAVIFile::WriteVideoChunk(const uint8_t* data, uint32_t length, bool key) {
    if (!m_output) {
        return 0;
    }
    if (avi_store_chunk(*m_output, data, length, false, key, m_maximumLength) != 0) {
        Post(WM_AVIBACKUP_WRITEFAIL, 0, 0);
        return 0;
    }
    ++m_output->videoChunks;
    ++m_videoChunksWritten;
    return 1;
}

int CAVIFile::WriteAudioChunk(const uint8_t* data, uint32_t length) {
    if (!m_output || m_output->audioTrackCount == 0) {
        return 0;
    }
    if (avi_store_chunk(*m_output, data, length, true, false, m_maximumLength) != 0) {
        Post(WM_AVIBACKUP_WRITEFAIL, 0, 0);
        return 0;
    }
    AviAudioTrack& track = m_output->audioTracks[static_cast<size_t>(m_output->currentAudioTrack)];
    track.audioBytes += length;
    ++track.audioChunks;
    return 1;
}

std::array<int, CAVIFile::kChunksPerSecond> CAVIFile::PlaceFrames(const std::vector<int>& milliseconds,
                                                                  int& dropped) {
    std::array<int, kChunksPerSecond> place;
    place.fill(-1);
    dropped = 0;
    int position = 0;
    for (size_t i = 0; i < milliseconds.size(); ++i) {
        if (i >= static_cast<size_t>(kChunksPerSecond)) {
            ++dropped;
            continue;
        }
        // Position m covers [m × 1000/30, (m + 1) × 1000/30) milliseconds.
        const int64_t target = std::max<int64_t>(0, milliseconds[i]) * kChunksPerSecond / 1000;
        if (position < target) {
            position = static_cast<int>(std::min<int64_t>(target, kChunksPerSecond));
        }
        if (position >= kChunksPerSecond) {
            ++dropped;
            continue;
        }
        place[static_cast<size_t>(position++)] = static_cast<int>(i);
    }
    return place;
}

unsigned CAVIFile::WritePlaybackTProc() {
    m_slots.assign(kSlotCount, AviFrameSlot{});
    m_slotCount = 0;
    m_work = AviFrameSlot{};
    m_silence.assign(kSilenceBytes, kAudioFill);
    m_audio.assign(kAudioChunkBytes, kAudioFill);
    m_audioLength = 0;
    m_haveFirst = false;
    m_waitKey = true;
    m_secondIndex = 0;
    m_secondsBudget = SecondsBudget();
    m_full = false;
    m_fillLeft = 0;
    m_running = true;

    bool stop = false;
    while (!stop) {
        if (m_events.WaitAny(1) == 0) {
            break;
        }
        for (;;) {
            {
                // One step at a time: a record, or one empty second of a jump. Between steps the lock
                // is free, so the host's data call never waits for more than one step.
                std::lock_guard loop(m_loopLock);
                if (m_fillLeft > 0) {
                    WriteFillerSecond(m_fillTime);
                    if (--m_fillLeft == 0) {
                        FinishSecond(m_work);
                    }
                } else {
                    bool purged = false;
                    if (PopRecord(m_work, &purged) == 0) {
                        break;
                    }
                    if (purged) {
                        m_waitKey = true;
                    }
                    ProcessRecord(m_work);
                }
            }
            if (m_stepObserver) {
                m_stepObserver();
            }
            std::this_thread::yield();
            if (m_events.IsSet(0)) {
                stop = true;
                break;
            }
        }
    }
    // Records still queued, the rest of a jump and the second being collected are not written.
    m_fillLeft = 0;
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_work = AviFrameSlot{};
    m_silence = {};
    m_audio = {};
    m_running = false;
    return 0;
}

void CAVIFile::ProcessRecord(AviFrameSlot& record) {
    if (m_full) {
        return;
    }
    int key = 0;
    get_frame_kind(record.data.data(), static_cast<size_t>(record.record.size), &key);
    record.record.key = key;
    if (record.record.audio != 0) {
        if (m_audioLength < kAudioChunkBytes) {
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(record.record.size),
                                                  kAudioChunkBytes - m_audioLength);
            std::memcpy(m_audio.data() + m_audioLength, record.data.data(), n);
            m_audioLength += n;
        }
        return;
    }
    ProcessVideo(record);
}

void CAVIFile::ProcessVideo(AviFrameSlot& record) {
    if (!m_haveFirst) {
        CollectFirst(record);
        return;
    }
    const int64_t seconds = record.record.time - m_collectedSecond;
    if (seconds == 0) {
        if (m_slotCount > 0 && record.record.calendar.wMilliseconds <= m_lastMs) {
            // Time went back within the second: the second starts again with this record. The frames
            // collected so far are lost, so later frames that refer to them are not written either.
            m_slotCount = 0;
            m_waitKey = true;
        }
        Collect(record);
        return;
    }

    // The collected second is written now; what the file can still take after it bounds the filling,
    // over all jumps together (time going back and forth cannot make it longer than the range).
    const int64_t room = m_secondsBudget - m_secondIndex - 1;
    if (room < 0) {
        RangeFull();
        return;
    }
    int64_t jumpLimit = kMaxFillSeconds;
    if (m_endTime > m_startTime) {
        jumpLimit = std::min(jumpLimit, m_endTime - m_startTime);
    }
    // A jump back, or further forward than a backup can span, continues with the next second.
    const int64_t filler = (seconds > 1 && seconds - 1 <= jumpLimit) ? std::min(seconds - 1, room) : 0;
    m_fillFrames = std::min(m_slotCount, kChunksPerSecond);
    m_fillTime = m_collectedTime;
    if (filler == 0) {
        FinishSecond(record);
        return;
    }
    // The writer loop writes the empty seconds one step at a time, then finishes with this record.
    m_fillLeft = filler;
}

void CAVIFile::FinishSecond(AviFrameSlot& record) {
    WriteCollectedSecond();
    const bool hadAudio = m_audioLength > 0;
    WriteAudioGroupIfDue();

    ++m_secondIndex;
    m_firstSecond = record.record.time - m_secondIndex;
    m_collectedSecond = record.record.time;
    m_collectedTime = record.record.calendar;
    m_slotCount = 0;
    Collect(record);
    WriteSamiSecond(record.record.calendar, m_fillFrames, hadAudio);
}

void CAVIFile::RangeFull() {
    // The stream ran on past what the backup's range can hold: the file ends here, and the host
    // hears once that this channel writes no more.
    m_full = true;
    m_slotCount = 0;
    Post(WM_AVIBACKUP_WRITEFAIL, 0, 0);
}

void CAVIFile::CollectFirst(AviFrameSlot& record) {
    if (record.record.key == 0) {
        return; // a file starts with a key frame
    }
    m_haveFirst = true;
    m_firstSecond = record.record.time;
    m_collectedSecond = record.record.time;
    m_collectedTime = record.record.calendar;
    m_secondIndex = 0;
    m_slotCount = 0;
    WriteSamiFirst(record.record.calendar);
    Collect(record);
}

void CAVIFile::Collect(AviFrameSlot& record) {
    if (m_waitKey && record.record.key == 0) {
        return; // its reference frames are not in the file
    }
    if (m_slotCount >= kSlotCount) {
        m_waitKey = true;
        return;
    }
    AviFrameSlot& slot = m_slots[static_cast<size_t>(m_slotCount++)];
    slot.record = record.record;
    std::swap(slot.data, record.data); // the work slot takes over the slot's old buffer
    m_lastMs = record.record.calendar.wMilliseconds;
    if (record.record.key != 0) {
        m_waitKey = false;
    }
}

void CAVIFile::WriteCollectedSecond() {
    std::vector<int> milliseconds;
    milliseconds.reserve(static_cast<size_t>(m_slotCount));
    for (int i = 0; i < m_slotCount; ++i) {
        milliseconds.push_back(m_slots[static_cast<size_t>(i)].record.calendar.wMilliseconds);
    }
    int dropped = 0;
    const auto place = PlaceFrames(milliseconds, dropped);
    // After a frame that did not reach the file, the frames that refer to it are written as empty
    // chunks until a key frame comes.
    bool broken = false;
    for (int index : place) {
        const AviFrameSlot* slot = index < 0 ? nullptr : &m_slots[static_cast<size_t>(index)];
        if (slot != nullptr && slot->record.key != 0) {
            broken = false;
        }
        if (slot == nullptr || broken) {
            WriteVideoChunk(nullptr, 0, false);
        } else if (WriteVideoChunk(slot->data.data(), static_cast<uint32_t>(slot->record.size),
                                   slot->record.key != 0) == 0) {
            broken = true;
        }
    }
    if (dropped > 0 || broken) {
        m_waitKey = true;
    }
}

void CAVIFile::WriteFillerSecond(const win32::SYSTEMTIME& collectedTime) {
    for (int i = 0; i < kChunksPerSecond; ++i) {
        WriteVideoChunk(nullptr, 0, false);
    }
    if ((m_secondIndex + 1) % 3 == 0) {
        for (int i = 0; i < 3; ++i) {
            WriteAudioChunk(m_silence.data(), kSilenceBytes);
        }
    }
    ++m_secondIndex;
    WriteSamiSecond(collectedTime, 0, false);
}

void CAVIFile::WriteAudioGroupIfDue() {
    if ((m_secondIndex + 1) % 3 != 0) {
        return;
    }
    WriteAudioChunk(m_audio.data(), kAudioChunkBytes);
    std::fill(m_audio.begin(), m_audio.end(), kAudioFill);
    m_audioLength = 0;
}

void CAVIFile::WriteSamiFirst(const win32::SYSTEMTIME& time) {
    if (m_samiFlag && m_sami.IsOpen() && !m_sami.WriteFirstLine(0, time)) {
        Post(WM_AVIBACKUP_WRITEFAIL, 0, 0);
    }
}

void CAVIFile::WriteSamiSecond(const win32::SYSTEMTIME& time, int frames, bool audio) {
    if (m_samiFlag && m_sami.IsOpen() && m_open &&
        !m_sami.WriteSecondLine(static_cast<int>(m_secondIndex), time, frames, audio)) {
        Post(WM_AVIBACKUP_WRITEFAIL, 0, 0);
    }
}

void CAVIFile::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
    if (m_post) {
        m_post(message, wParam, lParam);
    }
}
