/*
 * Tests the parser for an hour's log: records starting with '$' carry a letter (D or P g-sensor, G
 * GPS, E event) and a yymmddhhmmss time, and LoadHourLog or ParseHourLog fills an HourData with
 * one slot per second while adding events to DataCtrl's splay tree. G-sensor samples are offsets
 * from smoothed baselines kept in DataCtrl. These baselines carry from one hour to the next, so
 * hours must be parsed in playback order. The cases cover baselines and averages, GPS conversion,
 * events, damaged and hostile input with its rejection messages, and a generated card checked
 * against its manifest.
 */
#include "LogRecordText.h"
#include "TestSupport.h"
#include "viewer/recording/DataCtrl.h"
#include "viewer/recording/HourLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::LogRecord;

// Time yymmddhhmmss of 15 March 2016, 12:mm:ss.
std::string At(int minute, int second) {
    // E.g. At(5, 10) gives "160315120510"; values above 59 are written as given, so At(61, 0)
    // gives "160315126100", which the parser rejects.
    char text[16];
    std::snprintf(text, sizeof text, "1603151%d%02d%02d", 2, minute, second);
    return text;
}

// The three fields after the time are zero; g4 to g6 are in g and scaled by 1000, so "-0.98"
// becomes -980.
std::string D(int minute, int second, const std::string& g4, const std::string& g5, const std::string& g6) {
    return LogRecord("D," + At(minute, second) + ",0.00,0.00,0.00," + g4 + "," + g5 + "," + g6);
}

class HourLog : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "hourlog_test_XXXXXX").string();
        // mkdtemp fills in the XXXXXX in the buffer and creates the folder.
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes log.txt and parses it into hour (hour index hourIndex).
    void Parse(const std::string& text, int hourIndex = 0) {
        const std::string path = (dir_ / "log.txt").string();
        std::ofstream(path, std::ios::binary) << text;
        DataCtrl::LoadHourLog(data_, path, hour_, hourIndex, data_.m_events);
    }
    // Walks every node with an explicit stack without splaying; the visit order depends on the
    // tree's shape, so the result is sorted to give stable indices.
    std::vector<NaEvent> Events() {
        std::vector<NaEvent> out;
        std::vector<const ostd::tree::splay_node<NaEvent>*> stack;
        if (data_.m_events.root)
            stack.push_back(data_.m_events.root);
        while (!stack.empty()) {
            const auto* n = stack.back();
            stack.pop_back();
            out.push_back(n->value);
            if (n->left)
                stack.push_back(n->left);
            if (n->right)
                stack.push_back(n->right);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // slot = minute * 60 + second, 0 to 3599; G(5, 10) reads slot 310, and null means no sample
    // that second.
    const GSensorSample* G(int minute, int second) const { return hour_.gsensor[minute * 60 + second].get(); }
    const GpsFix* Fix(int minute, int second) const { return hour_.gps[minute * 60 + second].get(); }

    fs::path dir_;
    DataCtrl data_;
    HourData hour_;
};

TEST_F(HourLog, FirstSampleAfterALoadAndTheBaselinesItMoves) {
    // Two records in one second: the first gives the sample, both move the baselines.
    Parse(D(5, 10, "0.01", "0.02", "-0.98") + D(5, 10, "0.50", "0.50", "0.50") +
          D(7, 0, "0.01", "0.02", "-0.98"));
    const GSensorSample* s = G(5, 10);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->x, 16); // -980 - floor(-996)
    EXPECT_EQ(s->y, 16); // 20 - floor(4)
    EXPECT_EQ(s->z, 8);  // 10 - floor(2)

    // Baselines after three records, computed step by step.
    double b1 = -1000, b2 = 0, b3 = 0;
    const double rows[3][3] = {{10, 20, -980}, {500, 500, 500}, {10, 20, -980}};
    for (const auto& k : rows) {
        b1 = 0.2 * k[2] + 0.8 * b1;
        b2 = 0.2 * k[1] + 0.8 * b2;
        b3 = 0.2 * k[0] + 0.8 * b3;
    }
    EXPECT_DOUBLE_EQ(data_.m_gBaseline[0], b1);
    EXPECT_DOUBLE_EQ(data_.m_gBaseline[1], b2);
    EXPECT_DOUBLE_EQ(data_.m_gBaseline[2], b3);
    const GSensorSample* later = G(7, 0);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->x, static_cast<int>(-980 - std::floor(b1)));

    EXPECT_EQ(hour_.gFirstMinute, 5);
    EXPECT_EQ(hour_.gLastMinute, 7);
    // Integer mean over the stored samples only; the second record at 5:10 stored nothing.
    EXPECT_EQ(data_.m_avgGOffset[0], (16 + later->x) / 2);
    EXPECT_EQ(data_.m_avgGOffset[1], (16 + later->y) / 2);
    EXPECT_EQ(data_.m_avgGOffset[2], (8 + later->z) / 2);
}

TEST_F(HourLog, BaselinesCarryToTheNextHourAndAMissingLogChangesNothing) {
    Parse(D(0, 0, "0.01", "0.02", "-0.98"));
    const auto carried = data_.m_gBaseline;
    HourData next;
    // A missing file leaves the baselines and the previous averages; gFirstMinute stays at 60, its
    // value when no sample is stored.
    DataCtrl::LoadHourLog(data_, (dir_ / "missing" / "log.txt").string(), next, 1, data_.m_events);
    EXPECT_EQ(data_.m_gBaseline, carried);
    EXPECT_EQ(data_.m_avgGOffset, (std::array<int, 3>{16, 16, 8}));
    EXPECT_EQ(next.gFirstMinute, 60);

    // The next hour starts from the carried baselines: -980 - floor(0.2 * -980 + 0.8 * -996).
    const std::string path = (dir_ / "log.txt").string();
    std::ofstream(path, std::ios::binary) << D(0, 0, "0.01", "0.02", "-0.98");
    DataCtrl::LoadHourLog(data_, path, next, 1, data_.m_events);
    ASSERT_NE(next.gsensor[0], nullptr);
    // Worked: 0.2 * -980 + 0.8 * -996 = -992.8, which floors to -993, so x = 13.
    EXPECT_EQ(next.gsensor[0]->x, static_cast<int>(-980 - std::floor(0.2 * -980 + 0.8 * -996.0)));

    // An empty log leaves the baselines and sets the averages to 0.
    HourData empty;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "";
    const auto before = data_.m_gBaseline;
    // An empty file, unlike a missing one, sets the averages to 0.
    DataCtrl::LoadHourLog(data_, path, empty, 2, data_.m_events);
    EXPECT_EQ(data_.m_gBaseline, before);
    EXPECT_EQ(data_.m_avgGOffset, (std::array<int, 3>{0, 0, 0}));
}

TEST_F(HourLog, GpsFixesInEveryHemisphere) {
    struct Case {
        int second;
        std::string fields; // after the time
        bool stored;
        int lat, lon, speed;
    };
    // Worked: 3723.4560 N is 37 + 23.456 / 60 = 37.390933 degrees, giving 37390933, and S or W
    // negates. Speed is value * 180 + 50 truncated: 10.5 gives 1940, 0 gives 50, and 1.234 gives
    // 272.12, which becomes 272.
    const Case cases[] = {
        {1, "0.0,A,3723.4560,N,12658.1234,E,10.5", true, 37390933, 126968723, 1940},
        {2, "0.0,A,3723.4560,S,12658.1234,W,0", true, -37390933, -126968723, 50},
        {3, "0.0,A,0051.0000,S,0000.3000,W,1.234", true, -850000, -5000, 272},
        {4, "0.0,V,3723.4560,N,12658.1234,E,10.5", false, 0, 0, 0},  // no fix
        {5, "0.0,A,1e12,N,12658.1234,E,1", false, 0, 0, 0},          // does not fit an int
        {6, "0.0,A,3723.4560,N,12658.1234,E,1e300", false, 0, 0, 0}, // nor does this speed
        {7, "0.0,A,3723.4560,N,12658.1234,E", false, 0, 0, 0},       // speed missing
    };
    std::string log;
    for (const Case& c : cases)
        log += LogRecord("G," + At(9, c.second) + "," + c.fields);
    Parse(log);
    for (const Case& c : cases) {
        const GpsFix* fix = Fix(9, c.second);
        ASSERT_EQ(fix != nullptr, c.stored) << c.fields;
        if (!fix)
            continue;
        EXPECT_EQ(fix->latitude, c.lat) << c.fields;
        EXPECT_EQ(fix->longitude, c.lon) << c.fields;
        EXPECT_EQ(fix->speed, c.speed) << c.fields;
    }
    EXPECT_EQ(hour_.gpsFirstMinute, 9);
    EXPECT_EQ(hour_.gpsLastMinute, 9);

    // A V record alone does not move the GPS minutes.
    HourData other;
    // The reset makes the minute range reflect only the next parse.
    hour_ = HourData();
    Parse(LogRecord("G," + At(3, 0) + ",0.0,V,3723.4560,N,12658.1234,E,10.5"));
    // A V record is rejected (see the broken-records test), so first and last keep their empty
    // values 60 and 0.
    EXPECT_EQ(hour_.gpsFirstMinute, 60);
    EXPECT_EQ(hour_.gpsLastMinute, 0);
}

TEST_F(HourLog, EventsLastSixtySecondsOnTheTimeline) {
    Parse(LogRecord("E," + At(5, 10) + ",DE") +     // driving shock: [7510, 7570] in hour index 2
              LogRecord("E," + At(5, 10) + ",DE") + // the same event again
              LogRecord("E," + At(0, 0) + ",PE") + LogRecord("E," + At(59, 59) + ",PM") +
              LogRecord("E," + At(1, 0) + ",DX") + // unknown driving event type
              LogRecord("E," + At(1, 1) + ",PX") + LogRecord("E," + At(1, 2) + ",QE") +
              LogRecord("X," + At(1, 3) + ",DE") + LogRecord("S,anything,at,all"),
          2);
    // The sorted starts are PE at 0:00 (7200), DE at 5:10 (7510) and PM at 59:59 (10799). The
    // repeated DE is stored once, DX, PX and QE are rejected, and X and S records are skipped.
    const auto events = Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].start, 7200);
    EXPECT_EQ(events[0].end, 7260);
    EXPECT_EQ(events[0].type, 5);
    EXPECT_EQ(events[1].start, 7510);
    EXPECT_EQ(events[1].end, 7570);
    EXPECT_EQ(events[1].type, 4);
    EXPECT_EQ(events[2].start, 2 * 3600 + 3599);
    EXPECT_EQ(events[2].type, 3);
}

TEST_F(HourLog, DamagedRecordsAreDroppedOneByOne) {
    struct Case {
        std::string name, bad;
    };
    // "g value beyond an int": 1e7 g times 1000 is 1e10, past INT_MAX. The truncated record is
    // followed directly by the next '$', and that next record is still parsed.
    const Case cases[] = {
        {"minute above 59", D(61, 0, "0.1", "0.1", "0.1")},
        {"second above 59", D(0, 61, "0.1", "0.1", "0.1")},
        {"minute and second 99", LogRecord("D,160315129999,0,0,0,0.1,0.1,0.1")},
        {"negative time", LogRecord("D,-160315120510,0,0,0,0.1,0.1,0.1")},
        {"time overflows 64 bits", LogRecord("D,99999999999999999999,0,0,0,0.1,0.1,0.1")},
        {"bad number", LogRecord("D," + At(0, 1) + ",0,0,0,abc,0.1,0.1")},
        {"missing comma", LogRecord("D," + At(0, 1) + ",0,0,0;0.1,0.1,0.1")},
        {"g value beyond an int", D(0, 1, "1e7", "0", "0")},
        {"g value infinite", D(0, 1, "1e999", "0", "0")},
        {"no checksum digits", "$D," + At(0, 1) + ",0,0,0,0.1,0.1*\r\n"},
        {"no star at all", "$D," + At(0, 1) + ",0,0,0,0.1\r\n"},
        {"truncated record", "$D," + At(0, 1) + ",0.0"},
        {"event minute above 59", LogRecord("E,160315126000,DE")},
        {"gps second above 59", LogRecord("G,160315120070,0,A,3723.4560,N,12658.1234,E,1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hour_ = HourData();
        data_.m_events.clear();
        // Each case moves the baselines, so they are put back to the start values.
        data_.m_gBaseline = {-1000.0, 0.0, 0.0};
        // The damaged record sits between two good ones; both good ones are parsed.
        Parse(D(0, 0, "0.01", "0.02", "-0.98") + c.bad + D(0, 2, "0.01", "0.02", "-0.98") +
              LogRecord("E," + At(0, 3) + ",PE"));
        EXPECT_NE(G(0, 0), nullptr);
        EXPECT_NE(G(0, 2), nullptr);
        int samples = 0;
        for (const auto& slot : hour_.gsensor)
            samples += slot != nullptr;
        // Exactly two means the damaged record stored nothing, even where its values look
        // plausible.
        EXPECT_EQ(samples, 2);
        EXPECT_EQ(hour_.gLastMinute, 0);
        EXPECT_EQ(Events().size(), 1u);
        // The damaged record did not move the baselines: the second sample is the same as with
        // the two good records alone.
        double b1 = 0.2 * -980 + 0.8 * -1000.0;
        b1 = 0.2 * -980 + 0.8 * b1;
        EXPECT_DOUBLE_EQ(data_.m_gBaseline[0], b1);
    }
}

// A record that does not parse raises a scan error (a separator, literal or number missing) or a
// value error (an unknown event kind); the parser catches it, drops the record and goes on.
TEST_F(HourLog, BrokenRecordsRaiseTheirErrorAndAreDropped) {
    struct Case {
        std::string record;
        const char* error; // the error's text, nullptr: the record parses
    };
    const Case cases[] = {
        {LogRecord("E," + At(0, 3) + ",DX"), "unexpected value X expected ? reason: unknown driving event type."},
        {LogRecord("E," + At(0, 3) + ",PX"), "unexpected value X expected ? reason: unknown parking event type."},
        {LogRecord("E," + At(0, 3) + ",XE"), "unexpected value X expected ? reason: unknown event type."},
        {LogRecord("D," + At(0, 1) + ",0,0,0;0.1,0.1,0.1"), "expected , at line: 0 column: 0."},
        {LogRecord("D," + At(0, 1) + ",0,0,0,abc,0.1,0.1"), "expected number at line: 0 column: 0."},
        {LogRecord("G," + At(0, 1) + ",0,V,3723.4560,N,12658.1234,E,1"), "expected A at line: 0 column: 0."},
        {LogRecord("G," + At(0, 1) + ",0,A,north,N,12658.1234,E,1"), "expected number at line: 0 column: 0."},
        {LogRecord("E," + At(0, 3) + ",PM"), nullptr},
        {LogRecord("X,anything at all"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        hour_ = HourData();
        data_.m_events.clear();
        std::vector<std::string> rejections;
        // ParseHourLog parses text in memory and appends one message per rejected record.
        ParseHourLog(data_, c.record + D(0, 2, "0.01", "0.02", "-0.98"), hour_, 0, data_.m_events, &rejections);
        // Line and column read 0 in these messages; PM and an unknown letter X pass without a
        // message.
        EXPECT_EQ(rejections, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
        EXPECT_NE(G(0, 2), nullptr); // the record after it is parsed
        // Slot 0:01 stays empty in every case, including the G records, which are rejected for V
        // or a non-number.
        EXPECT_EQ(Fix(0, 1), nullptr);
    }

    // A file of thousands of broken records: the first 4,096 raise, the rest are dropped without
    // raising, and the good record at the end is still parsed.
    std::string flood;
    // Each "$D;" fails at ';' where ',' is expected: 5000 failures, of which only 4096 give
    // messages.
    for (int i = 0; i < 5000; ++i)
        flood += "$D;";
    hour_ = HourData();
    std::vector<std::string> rejections;
    ParseHourLog(data_, flood + D(0, 2, "0.01", "0.02", "-0.98"), hour_, 0, data_.m_events, &rejections);
    EXPECT_EQ(rejections.size(), 4096u);
    EXPECT_NE(G(0, 2), nullptr);
}

TEST_F(HourLog, RecordsShareLinesAndIgnoreTheirTail) {
    // Noise before the first '$', fields after g6 and text after the checksum are ignored. "PMxyz"
    // reads as PM, and the D and G records sharing a line are both stored.
    Parse("noise before $D," + At(1, 1) + ",0,0,0,0.01,0.02,-0.98,extra,fields*00$G," + At(1, 1) +
          ",0,A,3723.4560,N,12658.1234,E,0*11 trailing text\n$E," + At(1, 2) + ",PMxyz*00");
    EXPECT_NE(G(1, 1), nullptr);
    EXPECT_NE(Fix(1, 1), nullptr);
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(HourLog, HostileFilesFinish) {
    // A file full of '$' without '*', and one of unterminated records: both parse to nothing, and in
    // one pass (the benchmark measures the time).
    Parse(std::string(4 << 20, '$'));
    std::string unterminated;
    while (unterminated.size() < (4u << 20))
        unterminated += "$D,160315120000,0.0";
    Parse(unterminated);
    // hour_ is not reset between the two parses, so this check covers both.
    for (const auto& slot : hour_.gsensor)
        EXPECT_EQ(slot, nullptr);
}

// A generated card of three hours: the hours' logs, parsed in playback order after a load, give
// exactly the samples, fixes and events that replaying the card's manifest gives.
TEST(HourLogOnACard, EveryHourMatchesTheRecordsWritten) {
    // A fixed zone makes the entries' hours match the manifest's hour text on any machine.
    testsupport::ScopedTimeZone tz("UTC");
    const nlohmann::json manifest = testsupport::Manifest("rec_multi");
    DataCtrl data;
    // LoadCard must return 1 and make one HourEntry per logged hour.
    ASSERT_EQ(data.LoadCard(nullptr, testsupport::CardRoot("rec_multi"), {}, 0), 1);
    ASSERT_EQ(data.m_hourCount, static_cast<int>(manifest["logs"].size()));

    double b[3] = {-1000.0, 0.0, 0.0}; // reset by the load
    const std::map<std::string, int> kinds = {{"DE", 4}, {"PE", 5}, {"PM", 3}};
    std::set<std::pair<int, int>> wantEvents;
    for (int h = 0; h < data.m_hourCount; ++h) {
        const auto& log = manifest["logs"][static_cast<size_t>(h)];
        const HourEntry& entry = data.m_hours[static_cast<size_t>(h)];
        const std::string hourText = log["hour"];
        char expectHour[32];
        // entry.year is two-digit and entry.month zero-based, hence "20%02d" and + 1.
        std::snprintf(expectHour, sizeof expectHour, "20%02d-%02d-%02dT%02d:00:00", entry.year,
                      entry.month + 1, entry.day, entry.hour);
        ASSERT_EQ(hourText, expectHour);

        std::map<int, std::array<int, 3>> wantSamples;
        std::map<int, std::array<int, 3>> wantFixes;
        for (const auto& r : log["records"]) {
            const std::string letter = r["letter"];
            const int slot = r["minute"].get<int>() * 60 + r["second"].get<int>();
            // D and P share one baseline model; emplace keeps the first record of a second, as the
            // parser keeps the first sample.
            if (letter == "D" || letter == "P") {
                const double k4 = r["g4"].get<double>() * 1000;
                const double k5 = r["g5"].get<double>() * 1000;
                const double k6 = r["g6"].get<double>() * 1000;
                b[0] = 0.2 * k6 + 0.8 * b[0];
                b[1] = 0.2 * k5 + 0.8 * b[1];
                b[2] = 0.2 * k4 + 0.8 * b[2];
                wantSamples.emplace(slot, std::array<int, 3>{static_cast<int>(k6 - std::floor(b[0])),
                                                             static_cast<int>(k5 - std::floor(b[1])),
                                                             static_cast<int>(k4 - std::floor(b[2]))});
            } else if (letter == "G" && r["valid"].get<bool>()) {
                const double lat = r["ns"] == "S" ? -r["lat"].get<double>() : r["lat"].get<double>();
                const double lon = r["ew"] == "W" ? -r["lon"].get<double>() : r["lon"].get<double>();
                wantFixes.emplace(slot,
                                  std::array<int, 3>{static_cast<int>(NmeaToMicroDegrees(lat)),
                                                     static_cast<int>(NmeaToMicroDegrees(lon)),
                                                     static_cast<int>(r["speed"].get<double>() * 180 + 50)});
            } else if (letter == "E") {
                // Keyed by absolute second across hours; the set merges repeats as the tree does.
                wantEvents.emplace(h * 3600 + slot, kinds.at(r["kind"]));
            }
        }

        HourData& hour = *entry.data;
        // Loading hour by hour in index order keeps m_gBaseline in step with b, which is checked
        // after each hour.
        DataCtrl::LoadHourLog(data, testsupport::CardRoot("rec_multi") + log["path"].get<std::string>(), hour,
                              h, data.m_events);
        for (int slot = 0; slot < 3600; ++slot) {
            const auto sample = wantSamples.find(slot);
            ASSERT_EQ(hour.gsensor[slot] != nullptr, sample != wantSamples.end())
                << "hour " << h << " slot " << slot;
            if (hour.gsensor[slot]) {
                EXPECT_EQ(hour.gsensor[slot]->x, sample->second[0]);
                EXPECT_EQ(hour.gsensor[slot]->y, sample->second[1]);
                EXPECT_EQ(hour.gsensor[slot]->z, sample->second[2]);
            }
            const auto fix = wantFixes.find(slot);
            ASSERT_EQ(hour.gps[slot] != nullptr, fix != wantFixes.end()) << "hour " << h << " slot " << slot;
            if (hour.gps[slot]) {
                EXPECT_EQ(hour.gps[slot]->latitude, fix->second[0]);
                EXPECT_EQ(hour.gps[slot]->longitude, fix->second[1]);
                EXPECT_EQ(hour.gps[slot]->speed, fix->second[2]);
            }
        }
        EXPECT_DOUBLE_EQ(data.m_gBaseline[0], b[0]);
    }
    // The logged events are in the tree beside the recordings' own events.
    ASSERT_FALSE(wantEvents.empty());
    for (const auto& [start, type] : wantEvents) {
        NaEvent key;
        key.start = start;
        key.end = start + 60;
        bool found = false;
        // The root may be null; null children are pushed and skipped.
        std::vector<const ostd::tree::splay_node<NaEvent>*> stack{data.m_events.root};
        while (!stack.empty()) {
            const auto* n = stack.back();
            stack.pop_back();
            if (!n)
                continue;
            // Matched by == against a key holding only start and end; the type is checked
            // separately.
            if (n->value == key) {
                found = true;
                EXPECT_EQ(n->value.type, type);
            }
            stack.push_back(n->left);
            stack.push_back(n->right);
        }
        EXPECT_TRUE(found) << start;
    }
}

TEST(NmeaToMicroDegrees, WorkedValues) {
    // Worked: 12658.1234 is 126 + 58.1234 / 60 = 126.9687233, giving 126968723; 9000.0 is 90
    // degrees exactly.
    const std::pair<double, int> cases[] = {
        {3723.4560, 37390933}, {-3723.4560, -37390933}, {12658.1234, 126968723}, {0.0, 0}, {9000.0, 90000000},
    };
    for (const auto& [value, micro] : cases)
        EXPECT_EQ(static_cast<int>(NmeaToMicroDegrees(value)), micro) << value;
}

} // namespace
