// Frame-set reading from the page cache at speed 1 (every frame and the audio) and 30 (key frames
// only), against reading the same files sequentially.
#include "BenchSupport.h"
#include "viewer/recording/DataCtrl.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Times reading every file front to back in 1 MiB chunks, through BestSeconds with a count of 5.
// bytes is reset at the start of each pass, so it holds one pass's total rather than a sum over
// passes.
double SequentialSeconds(const std::vector<std::string>& paths, uint64_t& bytes) {
    std::vector<char> buffer(1 << 20);
    return benchsupport::BestSeconds(5, [&] {
        bytes = 0;
        for (const auto& path : paths) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t n;
            while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
                bytes += static_cast<uint64_t>(n);
            }
            close(fd);
        }
    });
}

// Speed and audio are set before timing starts. Each timed pass seeks to second 0 and then adds
// the four channel sizes plus the audio size of every delivered set. If SeekAndRead fails, that
// pass leaves bytes and sets at zero.
double PlaySeconds(DataCtrl& data, FrameSet& set, int speed, uint64_t& bytes, int& sets) {
    data.m_playSpeed = speed;
    data.m_audioOn = 1;
    return benchsupport::BestSeconds(5, [&] {
        bytes = 0;
        sets = 0;
        if (data.SeekAndRead(0, 0, set, 16, 2, 15, 12) != 0) {
            return;
        }
        // A do-while loop, so the set filled by SeekAndRead is counted before the first
        // ReadNextFrames call.
        do {
            for (int c = 0; c < 4; ++c) {
                bytes += static_cast<uint64_t>(set.size[c]);
            }
            bytes += static_cast<uint64_t>(set.audioSize);
            ++sets;
        } while (data.ReadNextFrames(set) == 0);
    });
}

} // namespace

int main() {
    const std::string root = benchsupport::Card(
        "reader_640x360", "--seed 5 --start 2016-03-15T12:00:00 --hours 1 --recordings-per-hour 4 --channels 4 "
                          "--size 640x360 --fps 30 --seconds 60 --no-log");
    std::vector<std::string> paths;
    const nlohmann::json manifest = benchsupport::Manifest(root);
    for (const auto& f : manifest["files"]) {
        paths.push_back(root + f["path"].get<std::string>());
    }
    DataCtrl data;
    // Only a return of 1 counts as loaded; any other value ends the program with status 1 before
    // anything is timed.
    if (data.LoadCard(nullptr, root, {}, 0) != 1) {
        std::fprintf(stderr, "load failed\n");
        return 1;
    }
    auto set = std::make_unique<FrameSet>();
    uint64_t fileBytes = 0;
    const double sequential = SequentialSeconds(paths, fileBytes);
    // Bytes over seconds over 1e6 gives MB/s; for example, 120 MB read in 0.1 s gives 1200.
    const double sequentialMBs = static_cast<double>(fileBytes) / sequential / 1e6;
    std::printf("sequential read of %zu files: %.1f MB in %.1f ms, %.0f MB/s\n", paths.size(),
                static_cast<double>(fileBytes) / 1e6, sequential * 1e3, sequentialMBs);
    // Both speeds reuse the same DataCtrl and FrameSet.
    for (const int speed : {1, 30}) {
        uint64_t bytes = 0;
        int sets = 0;
        const double seconds = PlaySeconds(data, *set, speed, bytes, sets);
        const double mbs = static_cast<double>(bytes) / seconds / 1e6;
        // The last figure is sequential MB/s over playback MB/s; for example, 1200 against 800
        // prints 1.50x.
        std::printf("frame sets at speed %d: %d sets, %.1f MB in %.1f ms, %.0f MB/s, %.0f sets/s; "
                    "sequential read is %.2fx faster per byte (goal: at most 1.5x)\n",
                    speed, sets, static_cast<double>(bytes) / 1e6, seconds * 1e3, mbs, sets / seconds,
                    sequentialMBs / mbs);
    }
    return 0;
}
