// What a capture and a print snapshot cost for the largest picture the control shows (1920 x 1088,
// 32 bits): encoding the bitmap and copying the picture bottom-up into the host's buffer.
#include "viewer/vms_library/control/CaptureBitmap.h"
#include "viewer/vms_library/control/SnapshotBuffer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// These are the same 1920 × 1088 as PointerZoom's selection size.
constexpr int kWidth = 1920;
constexpr int kHeight = 1088;

// Bytes cycle through i × 31 truncated to 8 bits. This makes a packed picture of kWidth × kHeight
// pixels with bytesPerPixel bytes each.
std::vector<uint8_t> Picture(int bytesPerPixel) {
    std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * static_cast<size_t>(bytesPerPixel));
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<uint8_t>(i * 31);
    }
    return p;
}

void BM_EncodeBitmap(benchmark::State& state) {
    // range(0) is the bit depth registered with Arg, either 32 or 16. bits / 8 gives the bytes per
    // pixel, and kWidth × bits / 8 is a pitch with no row padding.
    const int bits = static_cast<int>(state.range(0));
    const std::vector<uint8_t> pixels = Picture(bits / 8);
    for (auto _ : state) {
        auto file = CaptureBitmap::Encode({kWidth, kHeight, bits, pixels.data(), kWidth * bits / 8});
        // DoNotOptimize on the result keeps the encoding from being dropped as unused.
        benchmark::DoNotOptimize(file.data());
    }
    // Throughput counts the source picture's bytes, so the 16-bit run is measured against half the
    // bytes of the 32-bit one.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pixels.size()));
}
BENCHMARK(BM_EncodeBitmap)->Arg(32)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_SnapshotCopy(benchmark::State& state) {
    const std::vector<uint8_t> pixels = Picture(4);
    // The host buffer is exactly RequiredBytes (8355840), so the capacity check in CopyBottomUp
    // passes on every iteration.
    std::vector<uint8_t> host(pixels.size());
    for (auto _ : state) {
        // The pitch equals the row length, so each iteration is a full copy of all 1088 rows. The
        // returned flag is not checked.
        SnapshotBuffer::CopyBottomUp(host.data(), host.size(), pixels.data(), kWidth * 4, kWidth, kHeight, 4);
        benchmark::DoNotOptimize(host.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pixels.size()));
}
BENCHMARK(BM_SnapshotCopy)->Unit(benchmark::kMillisecond);

} // namespace
// BENCHMARK_MAIN supplies main and runs both registered benchmarks.
BENCHMARK_MAIN();
