#pragma once

#include "FrameSet.h"
#include "HourData.h"
#include "HourEntry.h"
#include "NaEvent.h"
#include "RecFileInfo.h"
#include "RecFileList.h"
#include "splay_tree.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Progress of a long load: total steps and steps done. The loaders call it on the caller's thread;
// the main window shows it as it would a WM_LOAD_PROGRESS message (wParam total, lParam done).
using LoadProgress = std::function<void(int total, int done)>;
inline constexpr unsigned WM_LOAD_PROGRESS = 0x159;

// The index of the recordings the viewer can play (the chosen minutes of one card, or one recording
// and its sibling channel files) and the reader of frame sets from it. UI thread only.
class DataCtrl {
public:
    static constexpr int kYears = 50; // year offsets 0-49: 2000 to 2049

    DataCtrl();
    DataCtrl(const DataCtrl&) = delete;
    DataCtrl& operator=(const DataCtrl&) = delete;
    virtual ~DataCtrl();

    // Frees every record, hour and event. Keeps m_folder, m_root, the timeline values, the steering
    // members and the frame cursor's open files.
    void ClearIndex();

    // The record of an hour, created (with its day and hour tables) when missing; null when a field is
    // outside year 0-49, month 0-11, day 0-31, hour 0-23.
    HourData* GetHourData(int yearOffset, int month0, int day, int hour);
    // The record of an hour when it exists; null otherwise (also for fields out of range).
    const HourData* FindHourData(int yearOffset, int month0, int day, int hour) const;

    // Per-second lookups by TimelineSecond; null outside the index.
    const GSensorSample* GetGSensorSample(int t) const;
    const GpsFix* GetGpsFix(int t) const;
    // Writes minute and second of t, and year, month, day, hour of its hour when t lies in the index.
    void GetTimeOfSecond(int t, NaEvent& out) const;

    // Builds the index from the record list of a folder walk (shared by both loaders): file array,
    // hour list, per-minute tables, timeline and one event per recording. 1 when anything was indexed.
    int BuildIndex(RecFileList& records);

    // Card loader: indexes the recordings of the chosen minutes (ascending, distinct MinuteKeys;
    // keyCount 0 takes every valid file) below root (the card's mount point). 1 when anything was
    // indexed. progress gets (hour folders counted, 0), then (total, n) per accepted hour folder.
    int LoadCard(const int* minuteKeys, const std::string& root, const LoadProgress& progress, int keyCount);
    // Single-recording loader: indexes the chosen file and the other channel files of the same
    // recording start in its folder. 1 when anything was indexed.
    int LoadAroundFile(const std::string& path, const LoadProgress& progress);

    // Parses an hour's log.txt into the hour's G-sensor and GPS slots and the event tree
    // (DataCtrl_HourLog.cpp).
    static void LoadHourLog(DataCtrl& data, const std::string& path, HourData& hour, int hourIndex,
                            ostd::tree::splay_tree<NaEvent>& events);

    // Frame-set reader. Results are 0 for success and -1 otherwise.
    int SeekAndRead(int second, int minute, FrameSet& set, int yearOffset, int month0, int day, int hour);
    int ReadNextFrames(FrameSet& set);
    int ReadFrames(FrameCursor& cursor, FrameSet& set, int keyFramesOnly);
    int SeekTo(FrameSet& set, int yearOffset, int month0, int day, int hour, int minute, int second);
    void OpenChannelFile(FrameCursor& cursor, int channel);
    // The path of a channel file of a record, as the recorder names it.
    std::string ChannelFilePath(const RecFileInfo& record, int channel) const;

    // --- the index (UI thread only)
    std::string m_folder; // folder of a single chosen recording; empty in card mode
    std::string m_root; // the card root as passed to LoadCard
    std::array<int, 3> m_avgGOffset{}; // averages of the samples stored by the last LoadHourLog
    int64_t m_firstTime = 0; // time of the first recording with frames (minute start + first second)
    int64_t m_lastTime = 0; // minute start + last second of the last recording with frames
    int m_hourCount = 0;
    std::vector<HourEntry> m_hours; // indexed hours in calendar order
    int m_timelineStart = 0; // first TimelineSecond of the index
    int m_timelineEnd = 0; // last TimelineSecond of the index
    ostd::tree::splay_tree<NaEvent> m_events;
    std::string m_narrowRoot; // the card's recording folder, ending in '/' (card mode)
    int m_fileCount = 0;
    std::vector<std::unique_ptr<RecFileInfo>> m_files; // every record in time order
    std::array<int, 4> m_channelFed{1, 1, 1, 1}; // 0 once a channel's file could not be opened
    std::array<double, 3> m_gBaseline{-1000.0, 0.0, 0.0}; // running G-sensor baselines

    // --- steering, written by the player
    int m_playSpeed = 1;
    int m_keyFrameSpeedLimit = 1; // above this speed only key frames are read
    int m_audioOn = 0;
    std::array<int, 4> m_channelEnabled{1, 1, 1, 1};

private:
    using HourTable = std::array<std::unique_ptr<HourData>, 24>;
    using DayTable = std::array<std::unique_ptr<HourTable>, 32>;

    bool NextFrameTime(FrameCursor& cursor, int channel, bool keyFramesOnly, bool& crossed);
    bool AdvanceRecord(FrameCursor& cursor, int channel);
    int64_t FrameTimeMs(int fileIndex, int channel, int frameIndex) const;
    bool ReadFrameInto(FrameCursor& cursor, FrameSet& set, int channel, const FrameEntry& frame, bool everyFrame);
    void ReadDueAudio(FrameCursor& cursor, FrameSet& set, int64_t chosenMs);
    // Whether the recording has frames of a channel that is read.
    bool HasFramesToRead(const RecFileInfo& record) const;
    // True when the next audio block, read at normal speed, lies after the last set and in a second
    // before the frame at frameMs, in a recording that has frames to read; audioMs is then its time.
    bool AudioBeforeFrame(const FrameCursor& cursor, const FrameSet& set, int64_t frameMs,
                          int64_t& audioMs) const;
    void SetCalendarFields(FrameSet& set, const RecFileInfo& record, int timeMs) const;
    bool ValidFileIndex(int index) const { return index >= 0 && index < m_fileCount; }

    std::array<std::array<std::unique_ptr<DayTable>, 12>, kYears> m_calendar;
    bool m_lastReadAudioOnly = false; // the last ReadFrames delivered the audio of a second alone
};
