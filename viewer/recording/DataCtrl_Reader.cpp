// The frame-set reader: turns the index into a stream of frame sets for the player.
#include "DataCtrl.h"

#include "BuiltInTables.h"
#include "RecordTime.h"
#include "platform/paths/CardPaths.h"

#include <cstdio>
#include <limits>

namespace {

constexpr char kChannelLetters[4] = {'F', 'B', 'L', 'R'};

// The mode and event letters of a RecordTypeCode, as the file names carry them.
std::string_view TypeLetters(int typeCode) {
    for (std::size_t i = 0; i < g_recordModeCodes.size(); ++i) {
        if (CharCodeTable::Lookup(static_cast<char>('A' + i), g_modeLetterToTypeCode, -1) == typeCode) {
            return g_recordModeCodes[i];
        }
    }
    return g_recordModeCodes[0];
}

// Floor of ms / 1000 and the remainder, for times in milliseconds since 1970.
int64_t SecondOf(int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

} // namespace

std::string DataCtrl::ChannelFilePath(const RecFileInfo& record, int channel) const {
    const std::string folder =
        !m_folder.empty() ? m_folder
                          : paths::HourFolder(m_narrowRoot, record.year, record.month + 1, record.day, record.hour);
    char name[64];
    std::snprintf(name, sizeof name, "/20%02d%02d%02d_%02d%02d%02d_%.2s%c.avi", record.year % 100,
                  (record.month + 1) % 100, record.day % 100, record.hour % 100, record.minute % 100,
                  record.nameSecond[channel] % 100, TypeLetters(record.typeCode[channel]).data(),
                  kChannelLetters[channel & 3]);
    return folder + name;
}

void DataCtrl::OpenChannelFile(FrameCursor& cursor, int channel) {
    cursor.file[channel].Close();
    const int fileIndex = cursor.fileIndex[channel];
    if (!ValidFileIndex(fileIndex)) {
        return;
    }
    const RecFileInfo& record = *m_files[fileIndex];
    if (record.nameSecond[channel] == RecFileInfo::kNoFile) {
        // The recording has no file for this channel.
        m_channelFed[channel] = 0;
        return;
    }
    // The file as the load found it; the recorder's own name for records built elsewhere.
    const std::string& path = record.path[channel];
    if (!cursor.file[channel].Open(path.empty() ? ChannelFilePath(record, channel) : path)) {
        m_channelFed[channel] = 0;
    }
}

int64_t DataCtrl::FrameTimeMs(int fileIndex, int channel, int frameIndex) const {
    const RecFileInfo& record = *m_files[fileIndex];
    return record.minuteStart * 1000 + record.frames[channel][frameIndex].timeMs;
}

bool DataCtrl::AdvanceRecord(FrameCursor& cursor, int channel) {
    if (cursor.fileIndex[channel] + 1 >= m_fileCount) {
        return false;
    }
    ++cursor.fileIndex[channel];
    OpenChannelFile(cursor, channel);
    cursor.frameIndex[channel] = 0;
    if (channel == 0) {
        cursor.audioIndex = 0;
    }
    return true;
}

bool DataCtrl::NextFrameTime(FrameCursor& cursor, int channel, bool keyFramesOnly, bool& crossed) {
    if (!ValidFileIndex(cursor.fileIndex[channel])) {
        return false;
    }
    int& index = cursor.frameIndex[channel];
    if (index < 0) {
        index = 0;
    }
    for (;;) {
        const auto& frames = m_files[cursor.fileIndex[channel]]->frames[channel];
        const int count = static_cast<int>(frames.size());
        if (keyFramesOnly) {
            while (index < count && frames[index].kind != 7) {
                ++index;
            }
        }
        if (index < count) {
            return true;
        }
        if (!AdvanceRecord(cursor, channel)) {
            return false;
        }
        crossed = true;
    }
}

bool DataCtrl::ReadFrameInto(FrameCursor& cursor, FrameSet& set, int channel, const FrameEntry& frame,
                             bool everyFrame) {
    set.size[channel] = 0;
    if (frame.size > static_cast<uint32_t>(FrameSet::kFrameSlotBytes)) {
        return false; // larger than any frame the recorder writes: not delivered
    }
    if (!cursor.file[channel].IsOpen()) {
        OpenChannelFile(cursor, channel);
        if (!cursor.file[channel].IsOpen()) {
            return false;
        }
    }
    // Reading every frame walks the file forward: a read-ahead block serves many frames. Key frames
    // alone lie far apart and are read directly.
    ChannelFile& file = cursor.file[channel];
    const size_t got = everyFrame ? file.ReadAhead(frame.fileOffset, set.data[channel], frame.size)
                                  : file.ReadAt(frame.fileOffset, set.data[channel], frame.size);
    if (got != frame.size) {
        return false; // the file ends inside the frame
    }
    set.size[channel] = static_cast<int>(frame.size);
    return true;
}

void DataCtrl::ReadDueAudio(FrameCursor& cursor, FrameSet& set, int64_t chosenMs) {
    const bool readAudio = m_playSpeed == 1 && m_audioOn != 0;
    const RecFileInfo& record = *m_files[cursor.fileIndex[0]];
    const int count = static_cast<int>(record.audio.size());
    int& index = cursor.audioIndex;
    if (index < 0 || index >= count || record.audio[index].timeMs == AudioEntry::kNoKeyFrame) {
        return; // audio written before the file's first key frame has no time: none is played
    }
    auto due = [&](int i) { return chosenMs >= record.minuteStart * 1000 + record.audio[i].timeMs; };
    if (!HasFramesToRead(record)) {
        // A recording without a frame of any channel read has nothing of its own to show, however
        // playback came to it: none of its sound comes alone, and of the blocks due only the last
        // one comes, beside another recording's pictures of that time. The seconds before those
        // pictures are skipped with their sound rather than heard late.
        while (index + 1 < count && due(index) && due(index + 1)) {
            ++index;
        }
    }
    while (index < count && due(index)) {
        const AudioEntry& entry = record.audio[index];
        if (readAudio && entry.size <= static_cast<uint32_t>(FrameSet::kAudioSlotBytes)) {
            if (set.audioSize + static_cast<int64_t>(entry.size) > FrameSet::kAudioSlotBytes) {
                break; // the slot is full: the block follows with the next set
            }
            if (!cursor.file[0].IsOpen()) {
                OpenChannelFile(cursor, 0);
            }
            if (cursor.file[0].ReadAhead(entry.fileOffset, set.audio + set.audioSize, entry.size) == entry.size) {
                set.audioSize += static_cast<int>(entry.size);
            }
        }
        ++index;
    }
}

bool DataCtrl::HasFramesToRead(const RecFileInfo& record) const {
    for (int c = 0; c < 4; ++c) {
        if (m_channelEnabled[c] && !record.frames[c].empty()) {
            return true;
        }
    }
    return false;
}

bool DataCtrl::AudioBeforeFrame(const FrameCursor& cursor, const FrameSet& set, int64_t frameMs,
                                int64_t& audioMs) const {
    if (m_playSpeed != 1 || m_audioOn == 0 || !ValidFileIndex(cursor.fileIndex[0])) {
        return false;
    }
    const RecFileInfo& record = *m_files[cursor.fileIndex[0]];
    const int index = cursor.audioIndex;
    // Not for a recording without a picture of its own to show (see ReadDueAudio).
    if (!HasFramesToRead(record) || index < 0 || index >= static_cast<int>(record.audio.size())) {
        return false;
    }
    const AudioEntry& entry = record.audio[index];
    if (entry.timeMs == AudioEntry::kNoKeyFrame ||
        entry.size > static_cast<uint32_t>(FrameSet::kAudioSlotBytes)) {
        return false;
    }
    audioMs = record.minuteStart * 1000 + entry.timeMs;
    const int64_t second = SecondOf(audioMs);
    const int millisecond = static_cast<int>(audioMs - second * 1000);
    // Only a time after the last set's: audio an earlier set could not hold (its slot was full) still
    // follows with the next set, so time never goes back.
    const bool afterLastSet = second > set.second || (second == set.second && millisecond > set.millisecond);
    return afterLastSet && second < SecondOf(frameMs);
}

void DataCtrl::SetCalendarFields(FrameSet& set, const RecFileInfo& record, int timeMs) const {
    int year = record.year;
    int month = record.month;
    int day = record.day;
    int hour = record.hour;
    int minute = record.minute;
    int second = timeMs / 1000;
    // A frame 60 s or more after its minute start belongs to a later minute.
    NormalizeTime(hour, month, day, year, minute, second);
    set.year = static_cast<uint8_t>(year);
    set.month = static_cast<uint8_t>(month);
    set.day = static_cast<uint8_t>(day);
    set.hour = static_cast<uint8_t>(hour);
    set.minute = static_cast<uint8_t>(minute);
    set.sec = static_cast<uint8_t>(second);
}

int DataCtrl::ReadFrames(FrameCursor& cursor, FrameSet& set, int keyFramesOnly) {
    set.audioSize = 0;
    m_lastReadAudioOnly = false;
    const bool keyOnly = keyFramesOnly != 0;

    // The earliest next frame over the enabled channels; the lower channel wins a tie.
    int best = -1;
    int64_t chosenMs = 0;
    bool crossed = false;
    for (int c = 0; c < 4; ++c) {
        if (m_channelEnabled[c] && NextFrameTime(cursor, c, keyOnly, crossed)) {
            const int64_t t = FrameTimeMs(cursor.fileIndex[c], c, cursor.frameIndex[c]);
            if (best < 0 || t < chosenMs) {
                best = c;
                chosenMs = t;
            }
        }
    }
    if (best < 0) {
        return -1;
    }

    // The audio of a second that has no picture (a damaged file whose frames of that second are not
    // indexed) comes in a set of its own, without frames, at its own time: bunched with the next
    // picture it would play late, and the sound would lag the pictures until the next seek. In an
    // undamaged file every audio block follows a key frame of channel 0 and comes with that frame.
    int64_t audioMs = 0;
    const bool audioOnly = AudioBeforeFrame(cursor, set, chosenMs, audioMs);
    if (audioOnly) {
        chosenMs = audioMs;
        m_lastReadAudioOnly = true;
    }

    // Disabled channels keep in step, so that enabling one later resumes at the current time; up to
    // the set's own time, so that channel 0, also disabled, stays in its recording while that
    // recording's audio is still due.
    for (int c = 0; c < 4; ++c) {
        if (m_channelEnabled[c] || !ValidFileIndex(cursor.fileIndex[c])) {
            continue;
        }
        if (crossed) {
            cursor.frameIndex[c] = 0;
        }
        for (;;) {
            const int count = static_cast<int>(m_files[cursor.fileIndex[c]]->frames[c].size());
            if (cursor.frameIndex[c] < 0) {
                cursor.frameIndex[c] = 0;
            }
            if (cursor.frameIndex[c] < count) {
                if (FrameTimeMs(cursor.fileIndex[c], c, cursor.frameIndex[c]) > chosenMs) {
                    break;
                }
                ++cursor.frameIndex[c];
            } else if (!AdvanceRecord(cursor, c)) {
                break;
            }
        }
    }

    const int64_t chosenSecond = SecondOf(chosenMs);
    const bool newSecond = chosenSecond != set.second;
    for (int c = 0; c < 4; ++c) {
        set.size[c] = 0;
    }
    for (int c = 0; c < 4; ++c) {
        const int fileIndex = cursor.fileIndex[c];
        if (!ValidFileIndex(fileIndex)) {
            continue;
        }
        const RecFileInfo& record = *m_files[fileIndex];
        const auto& frames = record.frames[c];
        int& index = cursor.frameIndex[c];
        if (index < 0) {
            index = 0;
        }
        while (index < static_cast<int>(frames.size()) && FrameTimeMs(fileIndex, c, index) <= chosenMs) {
            const FrameEntry& frame = frames[index];
            if (m_channelEnabled[c] && FrameTimeMs(fileIndex, c, index) == chosenMs && (!keyOnly || frame.kind == 7)) {
                // A frame that cannot be read is passed over all the same (size 0), so playback goes on.
                ReadFrameInto(cursor, set, c, frame, !keyOnly);
                if (newSecond) {
                    SetCalendarFields(set, record, frame.timeMs);
                }
            }
            ++index;
        }
        if (c == 0) {
            ReadDueAudio(cursor, set, chosenMs);
            if (audioOnly && newSecond) {
                // No frame sets the calendar fields: the audio's own second does.
                SetCalendarFields(set, record, static_cast<int>(chosenMs - record.minuteStart * 1000));
            }
        }
    }

    set.second = chosenSecond;
    set.millisecond = static_cast<int>(chosenMs - chosenSecond * 1000);
    set.newSecond = newSecond ? 1 : 0;
    set.hasGps = 0;
    if (newSecond) {
        // The calendar is looked up level by level: a frame carried into the next minute may lie in an
        // hour that is not indexed.
        const HourData* hour = FindHourData(set.year, set.month, set.day, set.hour);
        set.gps = hour != nullptr && set.minute < 60 && set.sec < 60 ? hour->gps[set.minute * 60 + set.sec].get()
                                                                      : nullptr;
        set.hasGps = set.gps != nullptr ? 1 : 0;
    }
    return 0;
}

int DataCtrl::ReadNextFrames(FrameSet& set) {
    return ReadFrames(set.cursor, set, m_playSpeed > m_keyFrameSpeedLimit ? 1 : 0);
}

int DataCtrl::SeekTo(FrameSet& set, int yearOffset, int month0, int day, int hour, int minute, int second) {
    if (yearOffset < 0 || yearOffset >= kYears) {
        return -1;
    }
    FrameCursor& cursor = set.cursor;
    const int wanted = ((yearOffset * 12 + month0) * 32 + day) * 24 + hour;
    int taken = -1;
    int frameIndex[4] = {0, 0, 0, 0};
    int audioIndex = cursor.audioIndex;

    for (const HourEntry& entry : m_hours) {
        const int at = ((entry.year * 12 + entry.month) * 32 + entry.day) * 24 + entry.hour;
        const HourData& data = *entry.data;
        if (at < wanted) {
            continue;
        }
        if (at > wanted) {
            if (data.firstMinute >= 60) {
                continue; // an hour folder without recordings
            }
            taken = data.firstFile[data.firstMinute];
            audioIndex = 0;
            break;
        }
        // The wanted hour: the first recording of the wanted minute with a key frame at or after the
        // wanted second.
        if (minute >= 0 && minute < 60) {
            for (int i = 0; i < data.fileCount[minute] && taken < 0; ++i) {
                const int fileIndex = data.firstFile[minute] + i;
                const RecFileInfo& record = *m_files[fileIndex];
                bool found = false;
                int found_[4];
                for (int c = 0; c < 4; ++c) {
                    const auto& frames = record.frames[c];
                    int k = 0;
                    while (k < static_cast<int>(frames.size()) &&
                           !(frames[k].kind == 7 && frames[k].timeMs / 1000 >= second)) {
                        ++k;
                    }
                    found_[c] = k;
                    found = found || k < static_cast<int>(frames.size());
                }
                if (found) {
                    taken = fileIndex;
                    for (int c = 0; c < 4; ++c) {
                        frameIndex[c] = found_[c];
                    }
                    for (int a = 0; a < static_cast<int>(record.audio.size()); ++a) {
                        if (record.audio[a].timeMs / 1000 >= second) {
                            audioIndex = a;
                            break;
                        }
                    }
                }
            }
        }
        if (taken < 0) {
            // Otherwise the first recording of a later minute of this hour.
            for (int m = std::max(minute + 1, 0); m < 60; ++m) {
                if (data.fileCount[m] > 0) {
                    taken = data.firstFile[m];
                    audioIndex = 0;
                    break;
                }
            }
        }
        if (taken >= 0) {
            break;
        }
    }
    if (taken < 0) {
        return -1;
    }
    for (int c = 0; c < 4; ++c) {
        cursor.fileIndex[c] = taken;
        cursor.frameIndex[c] = frameIndex[c];
        OpenChannelFile(cursor, c);
    }
    cursor.audioIndex = audioIndex;
    return 0;
}

int DataCtrl::SeekAndRead(int second, int minute, FrameSet& set, int yearOffset, int month0, int day, int hour) {
    NormalizeTime(hour, month0, day, yearOffset, minute, second);
    if (SeekTo(set, yearOffset, month0, day, hour, minute, second) != 0) {
        return -1;
    }
    // What a seek lands on is always a new second to its caller, also when the set already held that
    // second: the texts, the fix and the calendar fields must show where the seek went.
    set.second = std::numeric_limits<int64_t>::min();
    if (ReadFrames(set.cursor, set, 1) != 0) {
        return -1;
    }
    // Channels whose first key frame comes later show it now; the cursor stays on it, so the next read
    // delivers it again at its own time. Not beside audio alone: that set stands for a second without
    // a picture, and a later picture in it would be shown early and then twice.
    if (m_lastReadAudioOnly) {
        return 0;
    }
    FrameCursor& cursor = set.cursor;
    for (int c = 0; c < 4; ++c) {
        if (set.size[c] != 0 || !ValidFileIndex(cursor.fileIndex[c])) {
            continue;
        }
        const auto& frames = m_files[cursor.fileIndex[c]]->frames[c];
        int k = std::max(cursor.frameIndex[c], 0);
        while (k < static_cast<int>(frames.size()) && frames[k].kind != 7) {
            ++k;
        }
        if (k < static_cast<int>(frames.size())) {
            cursor.frameIndex[c] = k;
            if (m_channelEnabled[c]) {
                ReadFrameInto(cursor, set, c, frames[k], false);
            }
        }
    }
    return 0;
}
