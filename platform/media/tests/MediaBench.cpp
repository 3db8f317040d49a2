// Decode and colour conversion of one 1080p stream on one thread, as a decode thread does it, against
// ffmpeg -threads 1 decoding the same stream to BGRA in the same run. Figures are CPU time per picture.
#include "H264Decoder.h"
#include "TestClip.h"
#include "YuvImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr int kFrames = 150;

const testclip::Clip& Clip1080p() {
    // x264 veryfast at about 6 Mbit/s, key frames every 30 pictures, like a recorder's 1080p channel.
    static const testclip::Clip clip =
        testclip::Encode(testclip::ScratchDir("bench_media"), "hd", 1920, 1080, kFrames, "testsrc2", 30);
    return clip;
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds (user + system) that ffmpeg spends decoding the clip on one thread, to BGRA pictures
// or (toBgra false) only decoding.
double FfmpegCpuSeconds(const std::string& path, bool toBgra) {
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const std::string command = "ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -i '" + path +
                                "' " + (toBgra ? "-f rawvideo -pix_fmt bgra -y /dev/null" : "-f null -");
    if (std::system(command.c_str()) != 0) {
        return -1;
    }
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6; };
    return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
           seconds(before.ru_stime);
}

void BM_DecodeAndConvert1080p(benchmark::State& state) {
    const testclip::Clip& clip = Clip1080p();
    h264dec_attr attr;
    attr.widthMbs = 1920 / 16;
    attr.heightMbs = 1088 / 16;
    YuvImage image(2048, 1216);
    std::vector<uint8_t> bgra(size_t{1920} * 1080 * 4);
    double ourCpu = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        auto decoder = Hi264DecCreate(attr);
        const double start = ThreadCpuSeconds();
        for (const auto& unit : clip.units) {
            h264dec_picture pic;
            if (h264dec_decode_au(decoder.get(), unit.data(), unit.size(), 0, 0, &pic, 1) != HI_H264DEC_OK) {
                state.SkipWithError("a picture did not decode");
                return;
            }
            const uint8_t* planes[3] = {pic.y, pic.u, pic.v};
            const int strides[3] = {pic.lumaStride, pic.chromaStride, pic.chromaStride};
            image.Import(pic.width, 1080, planes, strides);
            image.Export(bgra.data(), 1920 * 4, kCspBgra);
            benchmark::DoNotOptimize(bgra.data());
            ++pictures;
        }
        ourCpu += ThreadCpuSeconds() - start;
    }
    const double ffmpeg = FfmpegCpuSeconds(clip.path, true) / static_cast<double>(clip.units.size());
    const double ffmpegDecodeOnly =
        FfmpegCpuSeconds(clip.path, false) / static_cast<double>(clip.units.size());
    const double ours = ourCpu / static_cast<double>(pictures);
    state.counters["ours_ms_per_picture"] = ours * 1e3;
    state.counters["ffmpeg_ms_per_picture"] = ffmpeg * 1e3;
    state.counters["ffmpeg_decode_only_ms_per_picture"] = ffmpegDecodeOnly * 1e3;
    state.counters["ratio_to_ffmpeg"] = ffmpeg > 0 ? ours / ffmpeg : 0;
    state.counters["pictures_per_s"] = ours > 0 ? 1.0 / ours : 0;
}
BENCHMARK(BM_DecodeAndConvert1080p)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
