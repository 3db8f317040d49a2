// CPU time of the viewer playing 60 s of a four-camera 1920 x 1080, 30 fps card at normal speed
// (offscreen, the real control library), against the anchor measured in the same run on the same
// four recordings:
//     ffmpeg -threads 1 -i <recording> -f null -        (once per camera)
// Also reports how far the feed ever fell behind the clock (playback must keep real time).
// The card is written once into <build>/benchcards/playback_1080p by tools/make_test_card.py.

#include "CQuorinDlg.h"
#include "KelVadPlayer.h"
#include "HResult.h"
#include "QtTestApp.h"
#include "RunTool.h"

#include <QApplication>
#include <QLabel>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <ctime>

namespace fs = std::filesystem;

namespace {

// CPU time of the calling thread (the UI thread: the playback engine, feeding, painting).
double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double CpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

constexpr int kSeconds = 60;
constexpr int kFps = 30;

} // namespace

int main(int argc, char** argv) {
    const fs::path card = fs::path(OSTRAKEL_BINARY_DIR) / "benchcards" / "playback_1080p";
    if (!fs::exists(card / ".complete")) {
        std::printf("writing the 1080p card (once)...\n");
        const auto made = testsupport::RunTool(
            {"python3", std::string(OSTRAKEL_SOURCE_DIR) + "/tools/make_test_card.py", "--out", card.string(), "--seed",
             "5", "--start", "2016-03-15T12:00:00", "--recordings-per-hour", "1", "--seconds", std::to_string(kSeconds),
             "--channels", "4", "--size", "1920x1080", "--fps", std::to_string(kFps), "--types", "DN"});
        if (made.exitCode != 0) {
            std::fprintf(stderr, "make_test_card.py failed:\n%s\n", made.output.c_str());
            return 1;
        }
        std::ofstream(card / ".complete") << "";
    }
    std::vector<std::string> recordings;
    for (const auto& e : fs::recursive_directory_iterator(card)) {
        if (e.path().extension() == ".avi") {
            recordings.push_back(e.path().string());
        }
    }
    std::sort(recordings.begin(), recordings.end());
    if (recordings.size() != 4) {
        std::fprintf(stderr, "expected four recordings in %s\n", card.c_str());
        return 1;
    }

    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::string registry = (fs::temp_directory_path() / "ostrakel-bench-registry-XXXXXX").string();
    if (::mkdtemp(registry.data()) == nullptr) {
        return 1;
    }
    ::setenv("OSTRAKEL_REGISTRY_DIR", registry.c_str(), 1);
    QApplication app(argc, argv);
    void* library = ::dlopen(KELVAD_VORLANTH_SO, RTLD_NOW | RTLD_LOCAL);
    using ExportFn = HRESULT (*)();
    if (library == nullptr || reinterpret_cast<ExportFn>(::dlsym(library, "DllRegisterServer"))() != S_OK) {
        std::fprintf(stderr, "cannot register %s\n", KELVAD_VORLANTH_SO);
        return 1;
    }

    double viewerCpu = 0;
    double uiThreadCpu = 0;
    double wallSeconds = 0;
    double maxLagMs = 0;
    int fed = 0;
    {
        CQuorinDlg dlg;
        dlg.OnInitDialog();
        dlg.show();
        using Clock = std::chrono::steady_clock;
        Clock::time_point start;
        dlg.m_pPlayer->streamObserver = [&](const KelVadPlayer::StreamCall& c) {
            if (c.audio || c.channel != 0 || c.size == 528) {
                return;
            }
            // Stream time of this picture against the clock since the first one.
            if (fed == 0) {
                start = Clock::now();
            }
            const double streamMs = fed * 1000.0 / kFps;
            const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            maxLagMs = std::max(maxLagMs, wallMs - streamMs);
            ++fed;
        };
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const double thread0 = ThreadCpuSeconds();
        const auto wall0 = Clock::now();
        if (!dlg.OpenPath(card.string())) {
            std::fprintf(stderr, "the card did not load\n");
            return 1;
        }
        testsupport::WaitFor([&] { return fed >= kSeconds * kFps; }, std::chrono::seconds(kSeconds * 3));
        // Let the decode threads finish the last pictures.
        testsupport::WaitFor([] { return false; }, std::chrono::milliseconds(300));
        viewerCpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        uiThreadCpu = ThreadCpuSeconds() - thread0;
        wallSeconds = std::chrono::duration<double>(Clock::now() - wall0).count();
    }

    const double children0 = CpuSeconds(RUSAGE_CHILDREN);
    for (const std::string& r : recordings) {
        const auto run = testsupport::RunTool({"ffmpeg", "-v", "error", "-threads", "1", "-i", r, "-f", "null", "-"});
        if (run.exitCode != 0) {
            std::fprintf(stderr, "ffmpeg failed on %s:\n%s\n", r.c_str(), run.output.c_str());
            return 1;
        }
    }
    const double ffmpegCpu = CpuSeconds(RUSAGE_CHILDREN) - children0;

    std::printf("playback of %d s, 4 x 1920x1080 at %d fps, speed 1 (offscreen)\n", kSeconds, kFps);
    std::printf("  pictures fed on channel 0:        %d of %d\n", fed, kSeconds * kFps);
    std::printf("  wall time:                        %.2f s\n", wallSeconds);
    std::printf("  largest lag of the feed:          %.1f ms\n", maxLagMs);
    std::printf("  viewer CPU time:                  %.2f s\n", viewerCpu);
    std::printf("    of it the UI thread:            %.2f s (engine, feeding, painting)\n", uiThreadCpu);
    std::printf("  ffmpeg -threads 1 -f null x 4:    %.2f s\n", ffmpegCpu);
    std::printf("  ratio viewer / ffmpeg:            %.2f (goal <= 1.3)\n", viewerCpu / ffmpegCpu);
    std::error_code ec;
    fs::remove_all(registry, ec);
    return fed >= kSeconds * kFps ? 0 : 1;
}
