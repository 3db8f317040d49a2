// Decode and colour conversion of one 1080p stream on one thread, as a decode thread does it, against
// ffmpeg decoding the same stream on one thread, measured in the same run on the same clip.
//
// Anchor (decode + conversion): ffmpeg -nostdin -loglevel error -threads 1 -i CLIP -frames:v {N, 2N}
//                               -pix_fmt bgra -f null -
// Anchor (decode only):         the same without -pix_fmt bgra
// ffmpeg's CPU time (user + system) over 2N pictures minus that over N, divided by N: start-up, probing
// and the end of the run cancel. Ours is the thread's CPU time over pictures N..2N of the same clip,
// after the first N have warmed the decoder up. Figures are CPU milliseconds per picture; ratios > 1
// mean we spend more than ffmpeg.
#include "TestClip.h"
#include "platform/media/H264Decoder.h"
#include "platform/media/YuvImage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// N: half the clip. 300 pictures (20 s at 30 fps) a half; OSTRAKEL_BENCH_FRAMES overrides.
int HalfFrames() {
    const char* env = std::getenv("OSTRAKEL_BENCH_FRAMES");
    return env != nullptr ? std::max(30, std::atoi(env)) : 300;
}

const testclip::Clip& Clip1080p() {
    // x264 veryfast, key frames every 30 pictures, like a recorder's 1080p channel.
    static const testclip::Clip clip = testclip::Encode(testclip::ScratchDir("bench_media"), "hd", 1920, 1080,
                                                        2 * HalfFrames(), "testsrc2", 30);
    return clip;
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

enum Route { kDecodeOnly = 0, kXvidConversion = 1, kEngineConversion = 2 };

// Our CPU seconds per picture over the second half of the clip, by route.
double OursPerPicture(const testclip::Clip& clip, Route route, benchmark::State& state) {
    h264dec_attr attr;
    attr.widthMbs = 1920 / 16;
    attr.heightMbs = 1088 / 16;
    YuvImage image(2048, 1216);
    std::vector<uint8_t> bgra(size_t{1920} * 1080 * 4);
    auto decoder = Hi264DecCreate(attr);
    const size_t half = clip.units.size() / 2;
    double start = 0;
    for (size_t i = 0; i < clip.units.size(); ++i) {
        if (i == half) {
            start = ThreadCpuSeconds();
        }
        const auto& unit = clip.units[i];
        h264dec_picture pic;
        if (h264dec_decode_au(decoder.get(), unit.data(), unit.size(), 0, 0, &pic, 1) != HI_H264DEC_OK) {
            state.SkipWithError("a picture did not decode");
            return -1;
        }
        const uint8_t* planes[3] = {pic.y, pic.u, pic.v};
        const int strides[3] = {pic.lumaStride, pic.chromaStride, pic.chromaStride};
        bool ok = true;
        if (route == kXvidConversion) {
            ok = image.Import(pic.width, 1080, planes, strides) && image.Export(bgra.data(), 1920 * 4, kCspBgra);
        } else if (route == kEngineConversion) {
            ok = image.Convert(pic.width, 1080, planes, strides, bgra.data(), 1920 * 4, kCspBgra);
        }
        if (!ok) {
            state.SkipWithError("a picture did not convert");
            return -1;
        }
        benchmark::DoNotOptimize(bgra.data());
    }
    return (ThreadCpuSeconds() - start) / static_cast<double>(clip.units.size() - half);
}

// arg 0: decode only against ffmpeg decoding; 1: decode + xvidcore's field-wise conversion (Import,
// Export; the route before the engine converted straight from the planes); 2: decode + the decode
// thread's conversion (YuvImage::Convert). 1 and 2 against ffmpeg decoding to BGRA.
void BM_DecodeAndConvert1080p(benchmark::State& state) {
    const auto route = static_cast<Route>(state.range(0));
    const testclip::Clip& clip = Clip1080p();
    const int half = static_cast<int>(clip.units.size() / 2);
    double ours = 0;
    double anchor = 0;
    int runs = 0;
    for (auto _ : state) {
        const double o = OursPerPicture(clip, route, state);
        const double a = testclip::FfmpegCpuPerPicture(clip.path, route == kDecodeOnly ? "" : "bgra", half);
        if (o < 0 || a <= 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        ours += o;
        anchor += a;
        ++runs;
    }
    ours /= runs;
    anchor /= runs;
    state.counters["ours_ms_per_picture"] = ours * 1e3;
    state.counters["ffmpeg_ms_per_picture"] = anchor * 1e3;
    state.counters["ratio_to_ffmpeg"] = ours / anchor;
    state.SetLabel(testclip::FfmpegAnchorCommand(route == kDecodeOnly ? "" : "bgra"));
}
BENCHMARK(BM_DecodeAndConvert1080p)
    ->ArgName("route")
    ->Arg(kDecodeOnly)
    ->Arg(kXvidConversion)
    ->Arg(kEngineConversion)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
