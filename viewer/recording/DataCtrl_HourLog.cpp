// The parser of an hour's log.txt: G-sensor, GPS and event records.
//
// Every record is "$" + letter + ",field"... + "*" + hex checksum; records may share a line. The
// recorder's checksum is read but not compared (recorder files may carry wrong ones). A record that
// does not parse is dropped and parsing resumes at the next '$', so one damaged record never costs
// the rest of the hour. Every slot index and every stored value is checked before use: a card's
// log.txt is outside input.
#include "HourLog.h"

#include "CalendarHelpers.h"
#include "ChannelFile.h"
#include "scan_error.h"
#include "text_scanner.h"
#include "value_error.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace {

// A log of an hour is a few MB; anything past this is not read.
constexpr uint64_t kMaxLogBytes = 64 << 20;
constexpr int kEventSeconds = 60;
// A recorder's log drops a record now and then. Raising an error costs microseconds, so a file of
// millions of broken records would hold the UI thread for a minute: past this many in one file the
// parser reports the rest of its failures by return value, and drops those records all the same.
constexpr int kMaxRaisedErrors = 4096;

std::optional<std::string> ReadLogFile(const std::string& path) {
    ChannelFile file;
    if (!file.Open(path))
        return std::nullopt; // missing, unreadable, or not a regular file (a FIFO, a folder)
    // Read what the file holds now (at most the limit); a file that shrinks meanwhile gives what
    // could be read.
    const uint64_t size = std::min<uint64_t>(file.Size(), kMaxLogBytes);
    std::string text(static_cast<size_t>(size), '\0');
    size_t have = 0;
    while (have < text.size()) {
        const size_t got = file.ReadAt(have, text.data() + have, text.size() - have);
        if (got == 0)
            break;
        have += got;
    }
    text.resize(have);
    return text;
}

// A double that must become an int: truncated, or nothing when it does not fit.
std::optional<int> TruncToInt(double value) {
    if (!(value > static_cast<double>(INT_MIN) - 1.0 && value < static_cast<double>(INT_MAX) + 1.0))
        return std::nullopt;
    return static_cast<int>(value);
}

// The slot of the hour (minute x 60 + second) of a yymmddhhmmss time; nothing for a minute or second
// outside 0-59, which would address a slot outside the hour.
std::optional<int> SlotOf(int64_t time, int& minute, int& second) {
    if (time < 0)
        return std::nullopt;
    CalendarRecord fields;
    SplitTimestamp(time, fields);
    if (fields.minute > 59 || fields.second > 59)
        return std::nullopt;
    minute = fields.minute;
    second = fields.second;
    return minute * 60 + second;
}

class HourLogParser {
public:
    HourLogParser(DataCtrl& data, HourData& hour, int hourIndex, ostd::tree::splay_tree<NaEvent>& events,
                  nsutilex::text_scanner& scanner, std::vector<std::string>* rejections)
        : m_data(data), m_hour(hour), m_hourIndex(hourIndex), m_events(events), m_in(scanner),
          m_rejections(rejections), m_b1(data.m_gBaseline[0]), m_b2(data.m_gBaseline[1]),
          m_b3(data.m_gBaseline[2]) {
        m_in.set_error_mask(1); // every failed expectation raises
    }

    void Run() {
        while (m_in.skip_past('$')) {
            // The checksum: the scan stops at the next '$' so that records without '*' keep the pass
            // linear; then back to just after the '$'.
            m_in.push_position();
            m_in.xor_to_star('$');
            uint32_t checksum = 0;
            m_in.read_hex(checksum);
            const auto recordStart = m_in.pop_position();
            m_in.restore_position(recordStart);
            // A record that fails is dropped: a separator or number that is not there raises a scan
            // error, an unknown event kind a value error, and either ends only this record. The search
            // for the next '$' starts again from the record's start, so a '$' the failed record ran
            // into is not lost.
            bool parsed = false;
            try {
                parsed = ParseRecord();
            } catch (const std::exception& error) {
                if (m_rejections)
                    m_rejections->emplace_back(error.what());
                if (++m_raised == kMaxRaisedErrors)
                    m_in.set_error_mask(0);
            }
            if (!parsed)
                m_in.restore_position(recordStart);
        }
        m_data.m_gBaseline = {m_b1, m_b2, m_b3};
        if (m_samples > 0) {
            m_data.m_avgGOffset = {static_cast<int>(m_sumX / m_samples), static_cast<int>(m_sumY / m_samples),
                                   static_cast<int>(m_sumZ / m_samples)};
        } else {
            m_data.m_avgGOffset = {0, 0, 0};
        }
    }

private:
    // A comma and a number; a number that is not there raises like a missing separator.
    template <typename T> bool Number(T& value) { return m_in.expect_comma() && Read(value); }
    template <typename T> bool Read(T& value) {
        if (!m_in.read_number(value)) {
            m_in.raise_error(L"number", 1);
            return false;
        }
        return true;
    }

    bool ParseRecord() {
        switch (m_in.get()) {
        case 'D':
        case 'P':
            return ParseGSensor();
        case 'E':
            return ParseEvent();
        case 'G':
            return ParseGps();
        default:
            return true; // status and unknown records are ignored
        }
    }

    // time; three numbers not used; g4; g5; g6 (in g).
    bool ParseGSensor() {
        int64_t time = 0;
        double unused = 0;
        double g4 = 0;
        double g5 = 0;
        double g6 = 0;
        if (!Number(time) || !Number(unused) || !Number(unused) || !Number(unused) || !Number(g4) ||
            !Number(g5) || !Number(g6))
            return false;
        int minute = 0;
        int second = 0;
        const auto slot = SlotOf(time, minute, second);
        if (!slot)
            return false;
        const double k4 = g4 * 1000;
        const double k5 = g5 * 1000;
        const double k6 = g6 * 1000;
        if (!TruncToInt(k4) || !TruncToInt(k5) || !TruncToInt(k6))
            return false;
        // Every record moves the baselines, also when its second already has a sample.
        const double b1 = 0.2 * k6 + 0.8 * m_b1;
        const double b2 = 0.2 * k5 + 0.8 * m_b2;
        const double b3 = 0.2 * k4 + 0.8 * m_b3;
        auto& sample = m_hour.gsensor[static_cast<size_t>(*slot)];
        if (!sample) {
            const auto x = TruncToInt(k6 - std::floor(b1));
            const auto y = TruncToInt(k5 - std::floor(b2));
            const auto z = TruncToInt(k4 - std::floor(b3));
            if (!x || !y || !z)
                return false;
            sample = std::make_unique<GSensorSample>(GSensorSample{*x, *y, *z});
            m_sumX += *x;
            m_sumY += *y;
            m_sumZ += *z;
            ++m_samples;
        }
        m_b1 = b1;
        m_b2 = b2;
        m_b3 = b3;
        m_hour.gFirstMinute = std::min<uint8_t>(m_hour.gFirstMinute, static_cast<uint8_t>(minute));
        m_hour.gLastMinute = std::max<uint8_t>(m_hour.gLastMinute, static_cast<uint8_t>(minute));
        return true;
    }

    // time; kind: DE driving shock, PE parking shock, PM parking motion.
    bool ParseEvent() {
        int64_t time = 0;
        if (!Number(time) || !m_in.expect_comma())
            return false;
        const int first = m_in.get();
        const int kind = m_in.get();
        int type = -1;
        if (first == 'D' && kind == 'E')
            type = 4;
        else if (first == 'P' && kind == 'E')
            type = 5;
        else if (first == 'P' && kind == 'M')
            type = 3;
        if (type < 0) {
            if (m_in.error_mask() == 0)
                return false;
            if (first == 'D')
                throw nserror::value_error<char>(static_cast<char>(kind), '?', "unknown driving event type");
            if (first == 'P')
                throw nserror::value_error<char>(static_cast<char>(kind), '?', "unknown parking event type");
            throw nserror::value_error<char>(static_cast<char>(first), '?', "unknown event type");
        }
        int minute = 0;
        int second = 0;
        const auto slot = SlotOf(time, minute, second);
        if (!slot)
            return false;
        const int64_t start = int64_t{m_hourIndex} * 3600 + *slot;
        if (start < 0 || start > INT_MAX - kEventSeconds)
            return false;
        NaEvent event;
        event.type = type;
        event.start = static_cast<int>(start);
        event.end = event.start + kEventSeconds;
        m_events.insert(event); // an event with the same start and end is dropped by the tree
        return true;
    }

    // time; a number not used; A (valid fix); lat; N or S; lon; E or W; speed.
    bool ParseGps() {
        int64_t time = 0;
        double unused = 0;
        double lat = 0;
        double lon = 0;
        double speed = 0;
        if (!Number(time) || !Number(unused) || !m_in.expect_valid_fix() || !Read(lat) ||
            !m_in.expect_comma())
            return false;
        const int northSouth = m_in.get();
        if (!Number(lon) || !m_in.expect_comma())
            return false;
        const int eastWest = m_in.get();
        if (!Number(speed))
            return false;
        int minute = 0;
        int second = 0;
        const auto slot = SlotOf(time, minute, second);
        if (!slot)
            return false;
        if (northSouth == 'S')
            lat = -lat;
        if (eastWest == 'W')
            lon = -lon;
        auto& fix = m_hour.gps[static_cast<size_t>(*slot)];
        if (!fix) {
            const auto latitude = TruncToInt(NmeaToMicroDegrees(lat));
            const auto longitude = TruncToInt(NmeaToMicroDegrees(lon));
            const auto speedValue = TruncToInt(speed * 180 + 50);
            if (!latitude || !longitude || !speedValue)
                return false;
            fix = std::make_unique<GpsFix>(GpsFix{*latitude, *longitude, *speedValue});
        }
        m_hour.gpsFirstMinute = std::min<uint8_t>(m_hour.gpsFirstMinute, static_cast<uint8_t>(minute));
        m_hour.gpsLastMinute = std::max<uint8_t>(m_hour.gpsLastMinute, static_cast<uint8_t>(minute));
        return true;
    }

    DataCtrl& m_data;
    HourData& m_hour;
    int m_hourIndex;
    ostd::tree::splay_tree<NaEvent>& m_events;
    nsutilex::text_scanner& m_in;
    std::vector<std::string>* m_rejections; // what() of each dropped record's error, when asked for
    int m_raised = 0; // errors raised so far in this file
    double m_b1;
    double m_b2;
    double m_b3;
    int64_t m_sumX = 0;
    int64_t m_sumY = 0;
    int64_t m_sumZ = 0;
    int64_t m_samples = 0;
};

} // namespace

double NmeaToMicroDegrees(double value) {
    const double a = std::trunc(value / 100);
    return (a + (value / 100 - a) * 100 / 60) * 1000000;
}

void ParseHourLog(DataCtrl& data, std::string_view text, HourData& hour, int hourIndex,
                  ostd::tree::splay_tree<NaEvent>& events, std::vector<std::string>* rejections) {
    nsutilex::text_scanner scanner(text);
    HourLogParser(data, hour, hourIndex, events, scanner, rejections).Run();
}

void DataCtrl::LoadHourLog(DataCtrl& data, const std::string& path, HourData& hour, int hourIndex,
                           ostd::tree::splay_tree<NaEvent>& events) {
    auto text = ReadLogFile(path);
    if (!text)
        return; // no log: the hour keeps no samples, and the baselines stay as they are
    ParseHourLog(data, *text, hour, hourIndex, events);
}
