/*
 * Loads a generated three-hour card under three time zones and checks the index DataCtrl builds
 * from it: hour entries against FindHourData, each record's epoch start against a value computed
 * without the loader, the timeline and event positions, lookups at and past the edges, and that
 * ClearIndex empties it all. The remaining tests need no card: they pin the calendar bounds
 * GetHourData accepts, how NormalizeTime carries overflowing or negative fields across minute,
 * day, month and year, and the results of CompareFrameTime and MinuteKeyOf.
 */
#include "TestSupport.h"
#include "viewer/recording/DataCtrl.h"
#include "viewer/recording/EventOverlapTraversaler.h"
#include "viewer/recording/RecordTime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Seconds since 1970 of a local calendar time in a zone of fixed offset, computed without mktime.
int64_t LocalToEpoch(int year, int month0, int day, int hour, int minute, int second, int offsetSeconds) {
    // timegm reads the fields as UTC whatever TZ says, so subtracting the zone's offset gives the
    // epoch of that local time: 22:00 in Asia/Kolkata is 22:00 UTC minus 19800 seconds, 16:30 UTC.
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month0;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t)) - offsetSeconds;
}

// Every hour on the card falls in late February or early March, before daylight saving starts in
// Europe/Berlin, so one fixed offset per zone covers every record.
struct Zone {
    const char* name;
    int offsetSeconds; // in winter
};

// rec_multi: hours 2016-02-29 22:00, 23:00 and 2016-03-01 00:00; recordings at minutes 0, 1, 2 of
// each hour from second 5, four seconds long at 10 frames a second, types DN, PS, DM in turn.
TEST(RecordingIndex, IndexOfAMultiHourCard) {
    // The card is reloaded for each zone, because the loader turns folder and file names into
    // epoch seconds using whatever zone is pinned at load time.
    for (const Zone zone : {Zone{"UTC", 0}, Zone{"Asia/Kolkata", 19800}, Zone{"Europe/Berlin", 3600}}) {
        SCOPED_TRACE(zone.name);
        testsupport::ScopedTimeZone tz(zone.name);
        DataCtrl data;
        ASSERT_EQ(data.LoadCard(nullptr, testsupport::CardRoot("rec_multi"), {}, 0), 1);
        // A whole-card load leaves m_folder empty; LoaderTest shows a single-recording load
        // setting it.
        EXPECT_TRUE(data.m_folder.empty());
        EXPECT_EQ(data.m_narrowRoot, testsupport::CardRoot("rec_multi") + "vorlanth/");

        const struct {
            int month0, day, hour;
        } hours[3] = {{1, 29, 22}, {1, 29, 23}, {2, 1, 0}};
        ASSERT_EQ(data.m_hourCount, 3);
        ASSERT_EQ(data.m_fileCount, 9);
        const int types[3] = {0, 5, 2};
        for (int h = 0; h < 3; ++h) {
            const HourEntry& entry = data.m_hours[h];
            EXPECT_EQ(entry.year, 16);
            EXPECT_EQ(entry.month, hours[h].month0);
            EXPECT_EQ(entry.day, hours[h].day);
            EXPECT_EQ(entry.hour, hours[h].hour);
            // Ordinals count from 1, in the order the hours were loaded.
            EXPECT_EQ(entry.data->ordinal, h + 1);
            EXPECT_EQ(entry.data, data.FindHourData(16, hours[h].month0, hours[h].day, hours[h].hour));
            EXPECT_EQ(entry.data->firstMinute, 0);
            EXPECT_EQ(entry.data->lastMinute, 2);
            for (int m = 0; m < 60; ++m) {
                EXPECT_EQ(entry.data->fileCount[m], m < 3 ? 1 : 0);
            }
            for (int m = 0; m < 3; ++m) {
                // m_files is ordered hour by hour, then minute by minute, so hour 2, minute 1 is
                // file 7.
                const int fileIndex = h * 3 + m;
                EXPECT_EQ(entry.data->firstFile[m], fileIndex);
                const RecFileInfo& record = *data.m_files[fileIndex];
                EXPECT_EQ(record.minuteStart,
                          LocalToEpoch(2016, hours[h].month0, hours[h].day, hours[h].hour, m, 0, zone.offsetSeconds));
                EXPECT_EQ(record.firstSecond, 5);
                EXPECT_EQ(record.lastSecond, 9); // key frames at seconds 5 to 8
                for (int c = 0; c < 4; ++c) {
                    EXPECT_EQ(record.nameSecond[c], 5);
                    EXPECT_EQ(record.typeCode[c], types[fileIndex % 3]);
                    // 40 frames per channel is four seconds at 10 frames a second; all four
                    // channels hold one.
                    EXPECT_EQ(record.frames[c].size(), 40u);
                }
                EXPECT_EQ(record.audio.size(), 4u);
            }
        }
        // These are epoch seconds: the first file's minute start plus its first second, 5, and the
        // last file's plus its last second, 9.
        EXPECT_EQ(data.m_firstTime, data.m_files[0]->minuteStart + 5);
        EXPECT_EQ(data.m_lastTime, data.m_files[8]->minuteStart + 9);
        // The timeline runs from the first recording's start to the last one's end, by hour position.
        EXPECT_EQ(data.m_timelineStart, 5);
        // Timeline positions count seconds from the first indexed hour, by hour order rather than
        // by epoch: hour index 2, minute 2, second 9 gives 7329 in every zone.
        EXPECT_EQ(data.m_timelineEnd, 2 * 3600 + 2 * 60 + 9);

        // One event per recording, in (start, end) order.
        EXPECT_EQ(data.m_events.count, 9);
        std::vector<NaEvent> events;
        // Collection order is not under test; after sorting, event i belongs to hour i/3, minute
        // i%3. For example, i = 7 starts at 7265 with type 5, from the PS file.
        CollectOverlappingEvents(events, data, 0, 3 * 3600);
        ASSERT_EQ(events.size(), 9u);
        std::sort(events.begin(), events.end());
        for (int i = 0; i < 9; ++i) {
            const int h = i / 3;
            const int m = i % 3;
            EXPECT_EQ(events[i].start, h * 3600 + m * 60 + 5);
            EXPECT_EQ(events[i].end, h * 3600 + m * 60 + 9);
            EXPECT_EQ(events[i].type, types[i % 3]);
            EXPECT_EQ(events[i].time, data.m_files[i]->minuteStart + 5);
        }

        // Lookups outside the index yield nothing; inside they name the hour's calendar fields.
        EXPECT_EQ(data.GetGpsFix(-1), nullptr);
        // 3*3600 is the first position past the last hour, and -1 lies before the first.
        EXPECT_EQ(data.GetGpsFix(3 * 3600), nullptr);
        EXPECT_EQ(data.GetGSensorSample(3 * 3600 + 5), nullptr);
        NaEvent when;
        // Position 7261 lies in the third hour (March 1, 00:00), one minute and one second in.
        data.GetTimeOfSecond(2 * 3600 + 61, when);
        EXPECT_EQ(when.month, 2);
        EXPECT_EQ(when.day, 1);
        EXPECT_EQ(when.hour, 0);
        EXPECT_EQ(when.minute, 1);
        EXPECT_EQ(when.second, 1);

        // Clearing drops the hour records as well, so the lookup by calendar fields finds nothing
        // afterwards.
        data.ClearIndex();
        EXPECT_EQ(data.m_fileCount, 0);
        EXPECT_EQ(data.m_hourCount, 0);
        EXPECT_EQ(data.m_events.count, 0);
        EXPECT_EQ(data.FindHourData(16, 1, 29, 22), nullptr);
    }
}

// The last cell of the calendar (year 49, month 11, day 31, hour 23) is accepted. One step past
// any field, or year -1, yields null.
TEST(RecordingIndex, HourDataRefusesFieldsOutsideTheCalendar) {
    DataCtrl data;
    EXPECT_NE(data.GetHourData(49, 11, 31, 23), nullptr);
    for (const auto& f : {std::array{50, 0, 1, 0}, std::array{-1, 0, 1, 0}, std::array{16, 12, 1, 0},
                          std::array{16, 0, 32, 0}, std::array{16, 0, 1, 24}}) {
        EXPECT_EQ(data.GetHourData(f[0], f[1], f[2], f[3]), nullptr);
    }
}

struct NormalizeCase {
    int in[6]; // year offset, month0, day, hour, minute, second
    int out[6];
};

TEST(RecordingIndex, NormalizeTimeCarriesThroughTheCalendar) {
    // Each carry is traced in a row. Second 65 becomes minute 1, second 5. Five seconds before
    // March 1 lands on February 29 in 2016 and February 28 in 2015. The year is not clamped and
    // can reach -1.
    const NormalizeCase cases[] = {
        {{16, 2, 15, 12, 0, 65}, {16, 2, 15, 12, 1, 5}},
        {{16, 0, 1, 0, 0, -5}, {15, 11, 31, 23, 59, 55}}, // ten seconds back from 00:00:05 on 1 January
        {{16, 2, 1, 0, 0, -5}, {16, 1, 29, 23, 59, 55}}, // leap February
        {{15, 2, 1, 0, 0, -5}, {15, 1, 28, 23, 59, 55}},
        {{16, 11, 31, 23, 59, 60}, {17, 0, 1, 0, 0, 0}},
        {{16, 3, 30, 23, 59, 70}, {16, 4, 1, 0, 0, 10}},
        {{0, 0, 1, 0, 0, -1}, {-1, 11, 31, 23, 59, 59}}, // before 2000: SeekTo refuses the year
    };
    for (const auto& c : cases) {
        int y = c.in[0], mo = c.in[1], d = c.in[2], h = c.in[3], mi = c.in[4], s = c.in[5];
        NormalizeTime(h, mo, d, y, mi, s);
        EXPECT_EQ((std::array{y, mo, d, h, mi, s}),
                  (std::array{c.out[0], c.out[1], c.out[2], c.out[3], c.out[4], c.out[5]}));
    }
    // With 1000 as the last argument, second 1061 at 500 ms matches 61500 ms. One millisecond
    // earlier gives -1, and a later time gives 1.
    EXPECT_EQ(CompareFrameTime(61500, 1061, 500, 1000), 0);
    EXPECT_EQ(CompareFrameTime(61500, 1061, 499, 1000), -1);
    EXPECT_EQ(CompareFrameTime(61500, 1062, 0, 1000), 1);
    EXPECT_EQ(MinuteKeyOf(16, 2, 15, 12, 0), 8961840);
}

} // namespace
