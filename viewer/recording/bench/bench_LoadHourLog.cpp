// LoadHourLog runs inside a playback tick when playback enters a new hour: it must stay far below
// a frame's worth of time on a full hour of records.
#include "viewer/recording/HourLog.h"
#include "viewer/recording/tests/LogRecordText.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using testsupport::LogRecord;

// An hour as the recorder logs it: G-sensor records many times a second, a GPS fix and a status
// record every second, a few events; at least minBytes long.
std::string HourOfRecords(size_t minBytes) {
    std::string log;
    char line[160];
    for (int perSecond = 10; log.size() < minBytes; ++perSecond) {
        log.clear();
        for (int s = 0; s < 3600; ++s) {
            const int mm = s / 60;
            const int ss = s % 60;
            for (int i = 0; i < perSecond; ++i) {
                std::snprintf(line, sizeof line, "D,1603151%d%02d%02d,0.00,0.00,0.00,%.2f,%.2f,%.2f", 2, mm,
                              ss, 0.01 * (i % 7), 0.02 * (i % 5), -0.98 + 0.01 * (i % 3));
                log += LogRecord(line);
            }
            std::snprintf(line, sizeof line, "G,1603151%d%02d%02d,0.0,A,3723.%04d,N,12658.%04d,E,%.1f", 2, mm,
                          ss, s % 10000, (s * 7) % 10000, 30.0 + (s % 40));
            log += LogRecord(line);
            std::snprintf(line, sizeof line, "S,1603151%d%02d%02d,12.4,OK", 2, mm, ss);
            log += LogRecord(line);
            if (s % 300 == 0) {
                std::snprintf(line, sizeof line, "E,1603151%d%02d%02d,DE", 2, mm, ss);
                log += LogRecord(line);
            }
        }
    }
    return log;
}

std::string WriteTemp(const std::string& name, const std::string& text) {
    const std::string path = (fs::temp_directory_path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void Run(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        DataCtrl data;
        auto hour = std::make_unique<HourData>();
        DataCtrl::LoadHourLog(data, path, *hour, 0, data.m_events);
        benchmark::DoNotOptimize(hour->gsensor[0].get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fs::file_size(path)));
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

void BM_LoadHourLog_3MB(benchmark::State& state) {
    static const std::string path = WriteTemp("bench_hour_log.txt", HourOfRecords(3u << 20));
    Run(state, path);
}
BENCHMARK(BM_LoadHourLog_3MB)->Unit(benchmark::kMillisecond);

// Damaged cards: 3 MB of '$' without '*', and 3 MB of records cut before their '*'.
void BM_LoadHourLog_DollarFlood(benchmark::State& state) {
    static const std::string path = WriteTemp("bench_hour_log_dollars.txt", std::string(3u << 20, '$'));
    Run(state, path);
}
BENCHMARK(BM_LoadHourLog_DollarFlood)->Unit(benchmark::kMillisecond);

void BM_LoadHourLog_NoStars(benchmark::State& state) {
    static const std::string path = [] {
        std::string text;
        while (text.size() < (3u << 20))
            text += "$D,160315120000,0.00,0.00,0.00,0.01,0.02,-0.98\r\n";
        return WriteTemp("bench_hour_log_nostars.txt", text);
    }();
    Run(state, path);
}
BENCHMARK(BM_LoadHourLog_NoStars)->Unit(benchmark::kMillisecond);

// 3 MB of records that each fail at their first separator: every one raises and is dropped.
void BM_LoadHourLog_BrokenRecords(benchmark::State& state) {
    static const std::string path = [] {
        std::string text;
        while (text.size() < (3u << 20))
            text += "$D;";
        return WriteTemp("bench_hour_log_broken.txt", text);
    }();
    Run(state, path);
}
BENCHMARK(BM_LoadHourLog_BrokenRecords)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
