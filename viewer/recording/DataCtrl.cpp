/*
 * Holds the index of playable recordings: a sparse calendar of hour records whose month, day and
 * hour tables are made on demand, a time-ordered array of recording records, a list of indexed
 * hours and an event tree. The folder walks fill the calendar through GetHourData and hand their
 * record list to BuildIndex, which takes ownership of the records, numbers the hours in calendar
 * order and links each minute of an hour to its run of records. Lookups by TimelineSecond then go
 * through the hour list: second t lies in hour t / 3600 of that list.
 */
#include "DataCtrl.h"

#include "RecordTime.h"

#include <algorithm>

DataCtrl::DataCtrl() = default;

DataCtrl::~DataCtrl() {
    ClearIndex();
    m_events.clear();
}

void DataCtrl::ClearIndex() {
    m_files.clear();
    m_fileCount = 0;
    // Resetting a month's day table frees its hour tables and hour records along with it.
    for (auto& year : m_calendar) {
        for (auto& month : year) {
            month.reset();
        }
    }
    m_hours.clear();
    m_hourCount = 0;
    m_events.clear();
}

HourData* DataCtrl::GetHourData(int yearOffset, int month0, int day, int hour) {
    // Checked first because the tables are fixed arrays; day keeps a slot 0 that no calendar day
    // uses.
    if (yearOffset < 0 || yearOffset >= kYears || month0 < 0 || month0 > 11 || day < 0 || day > 31 || hour < 0 ||
        hour > 23) {
        return nullptr;
    }
    auto& days = m_calendar[yearOffset][month0];
    // Tables are made lazily, so a month with no indexed hour costs one null pointer.
    if (!days) {
        days = std::make_unique<DayTable>();
    }
    auto& hours = (*days)[day];
    if (!hours) {
        hours = std::make_unique<HourTable>();
    }
    auto& data = (*hours)[hour];
    if (!data) {
        data = std::make_unique<HourData>();
    }
    return data.get();
}

const HourData* DataCtrl::FindHourData(int yearOffset, int month0, int day, int hour) const {
    if (yearOffset < 0 || yearOffset >= kYears || month0 < 0 || month0 > 11 || day < 0 || day > 31 || hour < 0 ||
        hour > 23) {
        return nullptr;
    }
    const auto& days = m_calendar[yearOffset][month0];
    // Unlike GetHourData, nothing is created here; a missing day or hour table gives null.
    if (!days || !(*days)[day]) {
        return nullptr;
    }
    return (*(*days)[day])[hour].get();
}

const GSensorSample* DataCtrl::GetGSensorSample(int t) const {
    // t / 60 % 60 and t % 60 pick one of the hour's 3600 per-second slots. Example: t = 7265 is
    // list hour 2, minute 1, second 5, slot 65.
    if (t < 0 || t / 3600 >= m_hourCount || m_hours[t / 3600].data == nullptr) {
        return nullptr;
    }
    return m_hours[t / 3600].data->gsensor[(t / 60 % 60) * 60 + t % 60].get();
}

const GpsFix* DataCtrl::GetGpsFix(int t) const {
    if (t < 0 || t / 3600 >= m_hourCount || m_hours[t / 3600].data == nullptr) {
        return nullptr;
    }
    return m_hours[t / 3600].data->gps[(t / 60 % 60) * 60 + t % 60].get();
}

void DataCtrl::GetTimeOfSecond(int t, NaEvent& out) const {
    // For t of 0 or more this equals t / 60 % 60; minute and second are written for any t, the
    // date fields only when t lies in the index.
    out.minute = static_cast<uint8_t>(t / 60 - (t / 3600) * 60);
    out.second = static_cast<uint8_t>(t % 60);
    if (t >= 0 && t / 3600 < m_hourCount) {
        const HourEntry& entry = m_hours[t / 3600];
        out.year = entry.year;
        out.month = entry.month;
        out.day = entry.day;
        out.hour = entry.hour;
    }
}

namespace {

bool HasFrames(const RecFileInfo& record) {
    return std::any_of(record.frames.begin(), record.frames.end(), [](const auto& f) { return !f.empty(); });
}

// The type of a recording as its event shows it: the first channel that has a file (all channel files
// of one recording carry the same type letters).
int RecordingType(const RecFileInfo& record) {
    for (int channel = 0; channel < 4; ++channel) {
        if (record.nameSecond[channel] != RecFileInfo::kNoFile) {
            return record.typeCode[channel];
        }
    }
    // When no channel has a file, the type stored for channel 0 is returned.
    return record.typeCode[0];
}

} // namespace

int DataCtrl::BuildIndex(RecFileList& records) {
    // The file array, and the times of the first and last recordings that have frames.
    m_files.clear();
    // records is consumed: each record moves into m_files in list order, and the emptied list is
    // cleared afterwards.
    m_files.reserve(records.size());
    const RecFileInfo* first = nullptr;
    const RecFileInfo* last = nullptr;
    m_firstTime = 0;
    m_lastTime = 0;
    for (auto& record : records) {
        // Only records with frames set the first and last times; a record without frames gets
        // firstSecond 0, where its event then starts.
        if (HasFrames(*record)) {
            if (first == nullptr) {
                first = record.get();
                m_firstTime = record->minuteStart + record->firstSecond;
            }
            last = record.get();
            // last is overwritten each time, so it ends on the last record with frames in list
            // order.
            m_lastTime = record->minuteStart + record->lastSecond;
        } else {
            record->firstSecond = 0;
        }
        m_files.push_back(std::move(record));
    }
    records.clear();
    m_fileCount = static_cast<int>(m_files.size());

    // Nothing else is built for an empty index.
    m_timelineStart = 0;
    m_timelineEnd = 0;
    // An empty index returns 0 with the timeline start and end at 0.
    if (m_fileCount == 0) {
        return 0;
    }

    // The G-sensor baselines restart with every load.
    m_gBaseline = {-1000.0, 0.0, 0.0};

    // The hour list in calendar order, and the recordings of each minute. The files are in time
    // order, so an hour's recordings are one run of the array.
    m_hours.clear();
    // Visiting years, months, days and hours in ascending order gives m_hours calendar order.
    for (int year = 0; year < kYears; ++year) {
        for (int month = 0; month < 12; ++month) {
            const auto& days = m_calendar[year][month];
            if (!days) {
                continue;
            }
            for (int day = 0; day < 32; ++day) {
                const auto& hours = (*days)[day];
                if (!hours) {
                    continue;
                }
                for (int hour = 0; hour < 24; ++hour) {
                    HourData* data = (*hours)[hour].get();
                    if (data == nullptr) {
                        continue;
                    }
                    // ordinal is the hour's position in m_hours plus one; timelineSecondOf takes
                    // the one away again.
                    data->ordinal = static_cast<int>(m_hours.size()) + 1;
                    m_hours.push_back(HourEntry{static_cast<uint8_t>(year), static_cast<uint8_t>(month),
                                                static_cast<uint8_t>(day), static_cast<uint8_t>(hour), data});
                    const int64_t hourStart = MakeTime(year, month, day, hour, 0, 0);
                    // The records are in time order, so a binary search finds the first one at or
                    // after the hour's start, and the run ends before hourStart + 3600.
                    auto it = std::lower_bound(m_files.begin(), m_files.end(), hourStart,
                                               [](const auto& r, int64_t t) { return r->minuteStart < t; });
                    for (; it != m_files.end() && (*it)->minuteStart < hourStart + 3600; ++it) {
                        // Example: a minute start 300 seconds after hourStart falls in minute 5.
                        const int m = static_cast<int>(((*it)->minuteStart - hourStart) / 60);
                        const int fileIndex = static_cast<int>(it - m_files.begin());
                        // firstFile is set only by a minute's first record; the minute's fileCount
                        // records follow it in m_files.
                        if (data->fileCount[m] == 0) {
                            data->firstFile[m] = fileIndex;
                        }
                        ++data->fileCount[m];
                        // firstMinute and lastMinute are narrowed by min and max, so they start
                        // from the values HourData gives them.
                        data->firstMinute = static_cast<uint8_t>(std::min<int>(data->firstMinute, m));
                        data->lastMinute = static_cast<uint8_t>(std::max<int>(data->lastMinute, m));
                    }
                }
            }
        }
    }
    m_hourCount = static_cast<int>(m_hours.size());

    // The timeline runs from the first to the last recording with frames, placed in their hours.
    auto timelineSecondOf = [this](const RecFileInfo& record, int second) {
        // The record's own calendar fields find its hour; a record whose hour is not in the
        // calendar is placed in hour 0.
        const HourData* data = FindHourData(record.year, record.month, record.day, record.hour);
        const int hourIndex = data != nullptr ? data->ordinal - 1 : 0;
        // Example: the third indexed hour (ordinal 3), minute 10, second 5 gives 2 * 3600 + 600 +
        // 5 = 7805.
        return hourIndex * 3600 + record.minute * 60 + second;
    };
    if (first != nullptr) {
        m_timelineStart = timelineSecondOf(*first, first->firstSecond);
        m_timelineEnd = timelineSecondOf(*last, last->lastSecond);
    }

    // One event per recording.
    m_events.clear();
    // Events are made through the per-minute runs, hour by hour, so each record in an indexed hour
    // gets one event.
    for (int h = 0; h < m_hourCount; ++h) {
        const HourEntry& entry = m_hours[h];
        const HourData& data = *entry.data;
        for (int m = 0; m < 60; ++m) {
            for (int i = 0; i < data.fileCount[m]; ++i) {
                const RecFileInfo& record = *m_files[data.firstFile[m] + i];
                NaEvent event;
                // The loaders made minuteStart with MakeTime from the same fields.
                event.time = record.minuteStart + record.firstSecond;
                event.year = entry.year;
                event.month = entry.month;
                event.day = entry.day;
                event.hour = entry.hour;
                event.minute = static_cast<uint8_t>(m);
                event.second = static_cast<uint8_t>(record.firstSecond);
                event.type = RecordingType(record);
                // start and end are TimelineSeconds: the hour's list position times 3600, plus the
                // minute, plus the record's first or last second.
                event.start = h * 3600 + m * 60 + record.firstSecond;
                event.end = h * 3600 + m * 60 + record.lastSecond;
                m_events.insert(event);
            }
        }
    }
    // 7.
    return 1;
}
