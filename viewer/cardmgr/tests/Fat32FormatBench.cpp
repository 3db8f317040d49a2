// Formatting a 32 GB and a 256 GB card image: the writer's time and its ratio to mkfs.fat laying down
// the same layout on the same size in the same run (goal: at most 1.5 times mkfs.fat).

#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CFat32Format.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

double SecondsOf(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FreshImage(const std::string& path, uint64_t bytes) {
    // Every run starts from an empty file of the full size, extended by resize_file without
    // writing its bytes, so no run sees the previous run's volume.
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, bytes);
}

void BM_FormatFat32(benchmark::State& state) {
    // The argument is a size in GiB: 32 << 30 gives 34,359,738,368 bytes.
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 30;
    testsupport::ScratchDir dir("bench-fat32");
    const std::string image = dir.File("card.img");
    double ours = 0;
    double mkfs = 0;
    for (auto _ : state) {
        FreshImage(image, bytes);
        int code = 0;
        const double seconds = SecondsOf([&] { code = CFat32Format().FormatFat32(image, 0x11EF2128); });
        if (code != 0) {
            state.SkipWithError("format failed");
            break;
        }
        // Only the writer's own time goes to the framework; the mkfs.fat run below is timed into
        // its own sum.
        state.SetIterationTime(seconds);
        ours += seconds;
        FreshImage(image, bytes);
        mkfs += SecondsOf([&] {
            // Flags for the writer's layout: FAT32, 64 sectors a cluster, 32 reserved sectors, two
            // FATs, 512-byte sectors, the same volume id, and no partition table.
            testsupport::RunTool({"mkfs.fat", "-F", "32", "-s", "64", "-R", "32", "-f", "2", "-S", "512",
                                  "-a", "-i", "11EF2128", "--mbr=n", image});
        });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["mkfs_ms"] = mkfs / n * 1e3;
    // When mkfs took no measurable time, the ratio is 0 instead of a division by zero.
    state.counters["ratio_to_mkfs"] = mkfs > 0 ? ours / mkfs : 0;
}

// Manual time with five fixed iterations per size, so the reported figure is the format alone.
BENCHMARK(BM_FormatFat32)->Arg(32)->Arg(256)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
