// The render engine's cost: CPU time of the render thread per composed 1920 x 1080 picture of four
// 1080p panes, and the whole engine's CPU time while it plays four 1080p30 channels fed by a host,
// against ffmpeg decoding the same four streams.
#include "platform/d3d/IPresentTarget.h"
#include "platform/media/tests/TestClip.h"
#include "viewer/vms_library/render/CLibRender.h"
#include "viewer/vms_library/stream/StreamInput.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

class Screen : public IPresentTarget {
public:
    bool IsWindow() const override { return true; }
    void GetClientSize(int* w, int* h) const override {
        *w = 1920;
        *h = 1080;
    }
    void Present(const Direct3DSurface&) override { ++presents; }
    std::atomic<int> presents{0};
};

class Host : public IRenderOwner {
public:
    int LogoSelector() const override { return 0; }
    std::string LogoFolder() const override { return {}; }
    void GetMosaic(int* w, int* h, bool* on) const override {
        *w = 0;
        *h = 0;
        *on = false;
    }
    int PopStreamPacket(int site, StreamPacketHeader* header, uint8_t* payload, size_t capacity) override {
        return input.PopStreamPacket(site, header, payload, capacity);
    }
    uint64_t StreamWakes() const override { return input.Wakes(); }
    void WaitStreamPacket(int site, uint64_t wakes, int timeoutMs) override {
        input.WaitForPacket(site, wakes, std::chrono::milliseconds(timeoutMs));
    }
    void WakeStreamWaiters() override { input.WakeWaiters(); }
    void CountDecodedPicture() override { ++decoded; }
    StreamInput input;
    std::atomic<int> decoded{0};
};

// CPU nanoseconds the named thread of this process has run.
int64_t ThreadCpuNs(const std::string& name) {
    DIR* dir = opendir("/proc/self/task");
    int64_t ns = -1;
    while (dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string n;
        if (std::getline(comm, n) && n == name) {
            std::ifstream(task + "/schedstat") >> ns;
            break;
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return ns;
}

double ProcessCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

void WaitPresents(const Screen& screen, int count) {
    while (screen.presents.load() < count) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::unique_ptr<CLibRender> MakeEngine(Screen& screen, Host& host) {
    auto engine = std::make_unique<CLibRender>(&screen, &host);
    engine->WithView([](RenderView& v) {
        for (int c = 0; c < 4; ++c) {
            v.paneSource[static_cast<size_t>(c)] = PaneSource{c, 0, c, 1};
            v.channelInfo[static_cast<size_t>(c)].name = "CH" + std::to_string(c + 1);
        }
        v.split.maxSplitCount = 4;
        v.split.splitCount = 4;
    });
    engine->SignalCreateDevices();
    WaitPresents(screen, 1);
    return engine;
}

// full = 0: each picture is a new-frame draw of four panes with new pictures; 1: a full redraw.
// decoded = 0: the pictures are stored converted (as before the decode threads kept them as decoded);
// 1: stored as decoded 4:2:0 planes, so the draw also converts the pixels it shows.
void BM_ComposeFour1080pPanes(benchmark::State& state) {
    const bool full = state.range(0) == 1;
    const bool decoded = state.range(1) == 1;
    Screen screen;
    Host host;
    auto engine = MakeEngine(screen, host);
    std::vector<std::vector<uint8_t>> pictures(4, std::vector<uint8_t>(size_t{1920} * 1080 * 4));
    for (size_t c = 0; c < 4; ++c) {
        for (size_t i = 0; i < pictures[c].size(); ++i) {
            pictures[c][i] = static_cast<uint8_t>(i * (c + 3));
        }
    }
    // As decoded: the first 1.5 bytes a pixel of each picture as its luma and chroma planes.
    auto store = [&](int c) {
        uint8_t* bytes = pictures[static_cast<size_t>(c)].data();
        if (!decoded) {
            engine->StoreFrame(c, 0, 1920, 1080, 4, bytes);
            return;
        }
        PlanarPicture planes;
        planes.planes[0] = bytes;
        planes.planes[1] = bytes + 1920 * 1080;
        planes.planes[2] = bytes + 1920 * 1080 * 5 / 4;
        planes.strides[0] = 1920;
        planes.strides[1] = 960;
        planes.strides[2] = 960;
        planes.hold = std::make_shared<int>(0); // the pictures outlive the engine
        engine->StoreDecodedFrame(c, 0, 1920, 1080, std::move(planes));
    };
    for (int c = 0; c < 4; ++c) {
        store(c);
    }
    int64_t renderNs = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        if (!full) {
            for (int c = 0; c < 4; ++c) {
                store(c);
            }
        }
        const int before = screen.presents.load();
        const int64_t cpuBefore = ThreadCpuNs("render");
        full ? engine->SignalFullRedraw() : engine->SignalNewFrame();
        WaitPresents(screen, before + 1);
        renderNs += ThreadCpuNs("render") - cpuBefore;
        ++frames;
    }
    state.counters["render_cpu_ms_per_picture"] =
        static_cast<double>(renderNs) / 1e6 / static_cast<double>(frames);
}
BENCHMARK(BM_ComposeFour1080pPanes)
    ->ArgNames({"full", "decoded"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Four channels of 1080p30 fed at real time for OSTRAKEL_PLAYBACK_SECONDS (60 unless set), one 10 s
// clip looped on each site: the engine's CPU time (the whole process: render, decode and host threads)
// against ffmpeg decoding the same pictures, measured in the same run on the same clip.
// Anchor: four of ffmpeg -nostdin -loglevel error -threads 1 -i CLIP -frames:v {N, 2N} -f null -
// running at once, as the four decode threads do (their CPU over 2N pictures minus that over N, divided
// by 4N: start-up cancels; the median of three such measurements, ffmpeg_spread = largest / smallest),
// times the pictures fed (ratio_to_ffmpeg) or decoded (ratio_per_decoded).
// Real time is kept when decoded_per_s is 120 (4 x 30).
void BM_PlaybackFour1080p30(benchmark::State& state) {
    const char* env = std::getenv("OSTRAKEL_PLAYBACK_SECONDS");
    const int seconds = env != nullptr ? std::max(1, std::atoi(env)) : 60;
    constexpr int kHalf = 150;
    static const testclip::Clip clip =
        testclip::Encode(testclip::ScratchDir("bench_render"), "hd", 1920, 1080, 2 * kHalf, "testsrc2", 30);
    for (auto _ : state) {
        Screen screen;
        Host host;
        auto engine = MakeEngine(screen, host);
        const char* threads[] = {"render", "decode0", "decode1", "decode2", "decode3"};
        int64_t threadNs[5];
        for (size_t t = 0; t < 5; ++t) {
            threadNs[t] = ThreadCpuNs(threads[t]);
        }
        const double cpuBefore = ProcessCpuSeconds();
        const int presentsBefore = screen.presents.load();
        const int decodedBefore = host.decoded.load();
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; tick < seconds * 30; ++tick) {
            const auto& unit = clip.units[static_cast<size_t>(tick) % clip.units.size()];
            for (int site = 0; site < 4; ++site) {
                StreamPacketHeader h;
                h.payloadSize = static_cast<int32_t>(unit.size());
                h.site = site;
                host.input.PushStreamPacket(site, h, unit.data());
            }
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(int64_t{tick + 1} * 1000000 / 30));
        }
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const int decoded = host.decoded.load() - decodedBefore;
        for (size_t t = 0; t < 5; ++t) {
            state.counters[std::string(threads[t]) + "_cpu_s_per_s"] =
                static_cast<double>(ThreadCpuNs(threads[t]) - threadNs[t]) / 1e9 / seconds;
        }
        engine.reset();
        // The anchor is a difference of two short runs, which a busy machine moves by tens of per cent:
        // the median of three measurements.
        std::vector<double> anchors;
        for (int i = 0; i < 3; ++i) {
            anchors.push_back(testclip::FfmpegCpuPerPicture(clip.path, "", kHalf, 4));
        }
        std::sort(anchors.begin(), anchors.end());
        const double ffmpeg = anchors[1];
        if (anchors[0] <= 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.counters["ffmpeg_spread"] = anchors[2] / anchors[0];
        const double anchor = ffmpeg * 4.0 * 30.0 * seconds;
        state.counters["engine_cpu_s_per_s"] = cpu / seconds;
        state.counters["ffmpeg_cpu_s_per_s"] = anchor / seconds;
        state.counters["ratio_to_ffmpeg"] = cpu / anchor;
        state.counters["ratio_per_decoded"] = decoded > 0 ? cpu / (ffmpeg * decoded) : 0;
        state.counters["decoded_per_s"] = decoded / static_cast<double>(seconds);
        state.counters["presented_per_s"] =
            (screen.presents.load() - presentsBefore) / static_cast<double>(seconds);
        state.SetLabel("4 x " + testclip::FfmpegAnchorCommand(""));
    }
}
BENCHMARK(BM_PlaybackFour1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
