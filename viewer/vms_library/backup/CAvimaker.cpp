/*
 * Runs a backup over sixteen channel writers. StartBackup resets each channel and records the
 * range. AddData drops a channel's packets until its first key video frame, updates the progress
 * percent, then sends audio straight to the writer's queue and video through the channel's staging
 * slot. A channel's files open at the first key frame whose picture size can be read, which also
 * sets the header and starts that channel's writer thread. A refused video push makes the channel
 * wait for the next key frame, and CloseOutputFile finishes every writer and ends the backup.
 */
#include "CAvimaker.h"

#include "viewer/vms_library/control/DebugTrace.h"
#include "viewer/vms_library/decode/Mpeg4Resolution.h"
#include "viewer/vms_library/stream/FrameKind.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

// Each writer thread gets a name numbered from 1: channel 0 is "avi-writer-01", channel 15
// "avi-writer-16". The names are set here, long before any writer starts.
CAvimaker::CAvimaker() {
    for (int c = 0; c < kChannelCount; ++c) {
        char name[16];
        std::snprintf(name, sizeof name, "avi-writer-%02d", c + 1);
        m_avifile[static_cast<size_t>(c)].SetThreadName(name);
    }
}

CAvimaker::~CAvimaker() {
    CloseOutputFile();
}

int CAvimaker::StartBackup(BackupPostMessage post, int64_t startTime, int64_t endTime,
                           const std::string& folder, int channel, int decode) {
    // The progress percent divides by the range, and the writer bounds its gap filling by it.
    if (m_open || endTime <= startTime || channel < 0 || channel >= kChannelCount) {
        return -1;
    }
    // Clearing the sizes makes every channel reopen its files at its first readable key frame; a
    // width left over from an earlier backup would skip OpenChannel.
    for (int c = 0; c < kChannelCount; ++c) {
        const auto i = static_cast<size_t>(c);
        m_staging[i] = AviFrameSlot{};
        m_waitKey[i] = true;
        m_firstVideoTime[i] = 0;
        m_width[i] = m_height[i] = 0;
        m_fileNames[i].clear();
    }
    m_lastPercent = 0;
    m_folder = folder;
    m_startTime = startTime;
    m_endTime = endTime;
    // The start's calendar supplies the hour, minute and second in each channel's default file
    // name.
    m_startCalendar = AviCalendarFromTime(startTime, 0);
    m_post = std::move(post);
    m_startChannel = channel;
    m_decode = decode != 0;
    m_useFileName = false;
    // Only the start channel gets a name, the folder text, which is used when the file-name switch
    // is on; the other names stay empty, so OpenChannel refuses those channels.
    m_fileNames[static_cast<size_t>(channel)] = folder;
    m_stopped = false;
    m_open = true;
    return 0;
}

int CAvimaker::AddData(int channel, int64_t time, int milliseconds, const uint8_t* data, int length,
                       int audio, int key) {
    if (!m_open || channel < 0 || channel >= kChannelCount) {
        return -1;
    }
    // After an open failure has stopped the backup, packets are still accepted with 0; only -1
    // means no backup or a bad channel.
    if (m_stopped || data == nullptr || length <= 0) {
        return 0;
    }
    const auto c = static_cast<size_t>(channel);
    // Until a key video packet comes, audio and non-key video are dropped. QueueVideo sets the
    // wait again when a packet is lost.
    if (m_waitKey[c]) {
        if (audio != 0 || key == 0) {
            return 0;
        }
        m_waitKey[c] = false;
    }
    if (audio == 0 && m_firstVideoTime[c] == 0) {
        m_firstVideoTime[c] = time;
    }
    // A first video time of 0 leaves the marker unset, so every packet after it is dropped until
    // video with a non-zero time arrives.
    if (m_firstVideoTime[c] == 0) {
        return 0;
    }
    AviFrameRecord& record = m_staging[c].record;
    record.calendar = AviCalendarFromTime(time, milliseconds);
    record.channel = channel;
    record.time = time;
    record.key = key != 0 ? 1 : 0;
    record.audio = audio != 0 ? 1 : 0;

    // Example: start 1000, end 1100. A video packet at 1037 gives 37, which is posted once. At
    // 1500 the difference is capped at 200, so 200 is stored and nothing is posted.
    if (audio == 0 && time > m_startTime) {
        const int64_t range = m_endTime - m_startTime;
        // Past the end the percent only has to differ from 100; bounding it keeps the product in range.
        const int64_t percent = std::min(time - m_startTime, 2 * range) * 100 / range;
        if (percent != m_lastPercent) {
            m_lastPercent = percent;
            if (percent >= 1 && percent <= 100) {
                Post(WM_AVIBACKUP_PROGRESS, 1, static_cast<intptr_t>(percent));
            }
        }
    }
    if (audio != 0) {
        CAVIFile& writer = m_avifile[c];
        if (writer.IsOpen()) {
            // Audio is cut to 960 bytes a packet and dropped until the channel's file is open. A
            // refusal from PushAudio is ignored.
            writer.PushAudio(data, std::min(length, kAudioBytesPerPacket), record.calendar);
        }
        return 0;
    }
    // A zero size means the files are not open yet, so each video packet tries OpenChannel until
    // one gives a readable size.
    if (m_width[c] == 0 || m_height[c] == 0) {
        return OpenChannel(channel, data, length);
    }
    return QueueVideo(channel, data, length);
}

int CAvimaker::OpenChannel(int channel, const uint8_t* data, int length) {
    const auto c = static_cast<size_t>(channel);
    const AviFrameRecord& record = m_staging[c].record;
    // With the file-name switch only the start channel has a name; another channel would have to
    // write to a name shared with every other such channel, so it gets no files.
    if (m_useFileName && m_fileNames[c].empty()) {
        return 0;
    }
    int width = 0;
    int height = 0;
    // The size is read only from key packets. A non-key packet leaves the size at 0 and is dropped
    // without a trace line.
    if (record.key != 0) {
        int kindKey = 0;
        const int kind = get_frame_kind(data, static_cast<size_t>(length), &kindKey);
        if (kind == kFrameKindH264) {
            h264_get_resolution(m_sps, data, static_cast<size_t>(length), &width, &height);
        } else if (kind == kFrameKindMpeg4) {
            mpeg4_get_resolution(data, static_cast<size_t>(length), &width, &height);
        }
    }
    if (width <= 0 || height <= 0) {
        if (record.key != 0) {
            DebugTrace("Resolution error ch %d\n", channel);
        }
        m_staging[c].record.size = 0;
        m_staging[c].record.audio = 0;
        m_width[c] = m_height[c] = 0;
        return 0;
    }
    m_width[c] = width;
    m_height[c] = height;

    std::string base;
    if (m_useFileName) {
        base = m_fileNames[c] + ".";
    } else {
        // Example: channel 2 with a start at 09:05:07 gives "[CH03]09_05_07." in the folder, with
        // a "/" added when missing; the writer adds "avi" and "smi".
        char name[64];
        std::snprintf(name, sizeof name, "[CH%02d]%02d_%02d_%02d.", channel + 1, m_startCalendar.wHour,
                      m_startCalendar.wMinute, m_startCalendar.wSecond);
        base = m_folder;
        if (base.empty() || base.back() != '/') {
            base += '/';
        }
        base += name;
    }
    CAVIFile& writer = m_avifile[c];
    writer.SetMessageSink(m_post);
    DebugTrace("FILE OPEN %s\n", base.c_str());
    // A failed open stops the whole backup: m_stopped makes AddData drop every later packet on all
    // channels, and the failure is posted only once.
    if (writer.OpenOutputFile(base, m_useSmi ? 1 : 0) == 0) {
        if (!m_stopped) {
            m_stopped = true;
            DebugTrace("+++++++++++++++++++++++++++++++++++++++++++++++OpenOutputFile error %d: %s\n",
                       writer.OpenError(), base.c_str());
            Post(WM_AVIBACKUP_PROGRESS, 0, 1);
        }
        return 0;
    }
    // The start code 00 00 00 01 marks H.264, and anything else is labelled XVID. Audio is mono, 8
    // kHz, 16-bit, format tag 1.
    const bool h264 = length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
    // Decode mode writes the same file as a normal backup: the packets go in as they came, so the
    // header names their real codec and size.
    writer.SetVideo(width, height, 30, h264 ? "H264" : "XVID");
    writer.SetAudio(1, 8000, 16, 1, 0);
    // The times are set before Start because the writer thread reads them.
    writer.SetTimes(m_startTime, m_endTime);
    writer.Start();
    return QueueVideo(channel, data, length);
}

int CAvimaker::QueueVideo(int channel, const uint8_t* data, int length) {
    const auto c = static_cast<size_t>(channel);
    AviFrameSlot& staging = m_staging[c];
    // A cut packet would be a broken picture in the file: drop it and restart at a key frame.
    if (static_cast<size_t>(length) > kStagingBytes) {
        m_waitKey[c] = true;
        return 0;
    }
    // The staging buffer only grows and is reused for every packet. The size limit above keeps a
    // packet within one writer slot.
    if (staging.data.size() < static_cast<size_t>(length)) {
        staging.data.resize(static_cast<size_t>(length));
    }
    std::copy(data, data + length, staging.data.begin());
    staging.record.size = length;
    // A refused push means this packet was lost and the writer drops frames until a key frame.
    // Waiting here keeps non-key packets out of the queue until then.
    if (m_avifile[c].PushVideo(staging) == 0) {
        m_waitKey[c] = true;
    }
    return 0;
}

// Each writer is closed first, which stops its thread and finishes its files, and then the staging
// buffers are freed. m_open false makes AddData return -1 until the next StartBackup.
void CAvimaker::CloseOutputFile() {
    for (int c = 0; c < kChannelCount; ++c) {
        m_avifile[static_cast<size_t>(c)].CloseOutputFile();
        DebugTrace("CloseOutputFile__________ %d\n", c);
    }
    for (AviFrameSlot& staging : m_staging) {
        staging = AviFrameSlot{};
    }
    m_open = false;
    m_stopped = true;
    m_post = nullptr;
    m_useFileName = false;
}

void CAvimaker::SetDataPause(std::function<void()> pause) {
    m_dataPause = pause ? std::move(pause) : DefaultDataPause;
}

void CAvimaker::PauseAfterData() const {
    m_dataPause();
}

void CAvimaker::DefaultDataPause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kDataPauseMs));
}

// Messages are dropped when there is no sink, as after CloseOutputFile clears it.
void CAvimaker::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
    if (m_post) {
        m_post(message, wParam, lParam);
    }
}

int SetLocalAviBackupData(CAvimaker* backup, int channel, int64_t time, int milliseconds, const uint8_t* data,
                          int length, int audio, int key) {
    if (backup == nullptr) {
        return -1;
    }
    {
        // Every channel's packet takes channel 0's writer-loop lock. The host therefore waits
        // while channel 0's writer handles one record.
        std::lock_guard loop(backup->Writer(0).WriterLoopLock());
        backup->AddData(channel, time, milliseconds, data, length, audio, key);
    }
    // The pause comes after the lock is released: slept inside it, back-to-back calls would keep
    // channel 0's writer from its loop until its queue overflowed and frames were thrown away.
    backup->PauseAfterData();
    return 0;
}
