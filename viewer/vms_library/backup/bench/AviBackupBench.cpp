// Backup of four 1080p30 channels with audio: the sustained rate of data calls the host can make, the
// bytes per second that reach the disk, and that rate against the disk's own sequential write rate
// measured in the same run.
#include "viewer/vms_library/backup/CAvimaker.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int64_t kStart = 1458043200;
constexpr int kChannels = 4;
constexpr int kStreamSeconds = 10;
constexpr int kAudioPacketsPerSecond = 17;

const fs::path kDir = fs::path(OSTRAKEL_BINARY_DIR) / "bench-backup";
double g_diskBytesPerSecond = 0;

// One second of 1080p30 from x264 (veryfast, about 6 Mbit/s): a key frame with SPS and PPS, 29 P frames.
const std::vector<Bytes>& Gop() {
    static const std::vector<Bytes> units = [] {
        fs::create_directories(kDir);
        const std::string out = (kDir / "gop.h264").string();
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30 -frames:v 30 -c:v libx264 "
            "-preset veryfast -b:v 6M -pix_fmt yuv420p -bf 0 -g 30 -x264-params aud=1:repeat-headers=1 -f "
            "h264 '" +
            out + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("ffmpeg failed");
        }
        std::ifstream in(out, std::ios::binary);
        const Bytes stream((std::istreambuf_iterator<char>(in)), {});
        std::vector<size_t> auds;
        for (size_t i = 0; i + 5 <= stream.size(); ++i) {
            if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
                (stream[i + 4] & 0x1F) == 9) {
                auds.push_back(i);
            }
        }
        auds.push_back(stream.size());
        std::vector<Bytes> result;
        for (size_t i = 0; i + 1 < auds.size(); ++i) {
            // Drop the 6-byte delimiter; the rest starts with its own start code.
            result.emplace_back(stream.begin() + static_cast<long>(auds[i] + 6),
                                stream.begin() + static_cast<long>(auds[i + 1]));
        }
        return result;
    }();
    return units;
}

void DiskSequentialWrite(benchmark::State& state) {
    fs::create_directories(kDir);
    const std::string path = (kDir / "sequential.bin").string();
    const Bytes block(1 << 20, 0x5A);
    constexpr int kBlocks = 512;
    for (auto _ : state) {
        const auto begin = Clock::now();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (int i = 0; i < kBlocks; ++i) {
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                state.SkipWithError("write failed");
                break;
            }
        }
        ::fsync(fd);
        ::close(fd);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        g_diskBytesPerSecond = kBlocks * double(block.size()) / seconds;
    }
    fs::remove(path);
    state.counters["MB/s"] = g_diskBytesPerSecond / 1e6;
}

// paced: through the control's data method (channel 0's writer-loop lock and 5 ms per call), the
// sustained call rate a host gets; otherwise the manager is fed as fast as the writers take the data,
// which shows what the writers themselves can write.
void BackupFourChannels1080p30(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    const std::vector<Bytes>& gop = Gop();
    const Bytes audio(960, 0x10);
    for (auto _ : state) {
        fs::remove_all(kDir / "out");
        fs::create_directories(kDir / "out");
        uint64_t calls = 0;
        uint64_t fed = 0;
        const auto begin = Clock::now();
        {
            CAvimaker backup;
            backup.StartBackup(nullptr, kStart, kStart + 3600, (kDir / "out").string(), 0, 0);
            auto call = [&](int channel, int64_t t, int ms, const Bytes& data, int isAudio, int key) {
                if (paced) {
                    SetLocalAviBackupData(&backup, channel, t, ms, data.data(), static_cast<int>(data.size()),
                                          isAudio, key);
                } else {
                    // As fast as the writers take it: wait while the channel's queue holds more than
                    // 2 MiB, short of the 3 MiB at which it would be emptied.
                    while (backup.Writer(channel).GetPendingBytes() > (2u << 20)) {
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                    backup.AddData(channel, t, ms, data.data(), static_cast<int>(data.size()), isAudio, key);
                }
                ++calls;
                fed += data.size();
            };
            for (int s = 0; s <= kStreamSeconds; ++s) {
                for (int f = 0; f < 30; ++f) {
                    for (int c = 0; c < kChannels; ++c) {
                        call(c, kStart + s, f * 1000 / 30, gop[static_cast<size_t>(f)], 0, f == 0 ? 1 : 0);
                        if (f < kAudioPacketsPerSecond) {
                            call(c, kStart + s, f * 1000 / 30, audio, 1, 0);
                        }
                    }
                }
            }
            for (int c = 0; c < kChannels; ++c) {
                while (backup.Writer(c).GetPendingBytes() > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            backup.CloseOutputFile();
        }
        ::sync();
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        uint64_t written = 0;
        for (const auto& entry : fs::directory_iterator(kDir / "out")) {
            written += entry.file_size();
        }
        state.counters["calls/s"] = double(calls) / seconds;
        state.counters["stream s per s"] = (kStreamSeconds + 1) / seconds;
        state.counters["written MB/s"] = double(written) / seconds / 1e6;
        state.counters["fed MB"] = double(fed) / 1e6;
        state.counters["written MB"] = double(written) / 1e6;
        if (g_diskBytesPerSecond > 0) {
            state.counters["written/disk"] = double(written) / seconds / g_diskBytesPerSecond;
        }
    }
    fs::remove_all(kDir / "out");
}

BENCHMARK(DiskSequentialWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BackupFourChannels1080p30)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("paced")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
