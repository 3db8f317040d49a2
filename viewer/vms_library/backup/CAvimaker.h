// The backup manager: up to sixteen channel writers that open their files at the channel's first key
// frame with a readable picture size and then take every packet of the channel.
#pragma once

#include "AviFrameRecord.h"
#include "BackupMessages.h"
#include "CAVIFile.h"
#include "viewer/vms_library/decode/H264Sps.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class CAvimaker {
public:
    static constexpr int kChannelCount = 16;
    static constexpr int kAudioBytesPerPacket = 960;
    static constexpr size_t kStagingBytes = CAVIFile::kSlotBytes;
    // The data call's pause after each packet.
    static constexpr int kDataPauseMs = 5;

    CAvimaker();
    // Closes a backup that is still running, so its files are finished and readable.
    virtual ~CAvimaker();
    CAvimaker(const CAvimaker&) = delete;
    CAvimaker& operator=(const CAvimaker&) = delete;

    // Starts a backup of [startTime, endTime] (seconds since 1970, calendar fields without a time-zone
    // shift) into folder; channel is the start channel, whose file name is the folder text itself when
    // the file-name switch is turned on. 0, or -1 (nothing changed) when the end is not after the start,
    // the channel is outside 0..15 or a backup is already running.
    int StartBackup(BackupPostMessage post, int64_t startTime, int64_t endTime, const std::string& folder,
                    int channel, int decode);
    // One packet of a channel. 0, or -1 when no backup is running or the channel is outside 0..15.
    int AddData(int channel, int64_t time, int milliseconds, const uint8_t* data, int length, int audio,
                int key);
    // Closes every channel's files and ends the backup.
    void CloseOutputFile();
    void UseFileName(int on) { m_useFileName = on != 0; }
    void UseSmi(int on) { m_useSmi = on != 0; }

    // What the data call does after each packet, with channel 0's writer-loop lock released: by
    // default it sleeps kDataPauseMs. An empty function restores that.
    void SetDataPause(std::function<void()> pause);
    void PauseAfterData() const;

    bool IsOpen() const { return m_open; }
    bool IsStopped() const { return m_stopped; }
    CAVIFile& Writer(int channel) { return m_avifile[static_cast<size_t>(channel)]; }

private:
    int QueueVideo(int channel, const uint8_t* data, int length);
    int OpenChannel(int channel, const uint8_t* data, int length);
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) const;
    static void DefaultDataPause();

    // All members: the host's thread only (the control's methods).
    std::array<CAVIFile, kChannelCount> m_avifile;
    BackupPostMessage m_post;
    bool m_open = false;
    bool m_stopped = true;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    win32::SYSTEMTIME m_startCalendar;
    std::string m_folder;
    int64_t m_lastPercent = 0;
    int m_startChannel = 0;
    std::array<int64_t, kChannelCount> m_firstVideoTime{};
    std::array<AviFrameSlot, kChannelCount> m_staging;
    std::array<bool, kChannelCount> m_waitKey{};
    std::array<int, kChannelCount> m_width{};
    std::array<int, kChannelCount> m_height{};
    SpsWork m_sps;
    bool m_decode = false;
    bool m_useFileName = false;
    std::array<std::string, kChannelCount> m_fileNames;
    bool m_useSmi = true;
    std::function<void()> m_dataPause = DefaultDataPause;
};

// The control's data method without its COM frame: holds channel 0's writer-loop lock while the packet
// is queued, so the host waits while channel 0's writer is busy with one step of its loop, then pauses
// (5 ms) with the lock released. -1 without a backup, else 0 (the manager's own answer is not passed on).
int SetLocalAviBackupData(CAvimaker* backup, int channel, int64_t time, int milliseconds, const uint8_t* data,
                          int length, int audio, int key);
