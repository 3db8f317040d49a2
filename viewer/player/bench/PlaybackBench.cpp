// CPU time of the viewer playing a four-camera 1920 x 1080, 30 fps card at normal speed with the real
// control library, twice: on Qt's offscreen platform and in a real window on an X server without a
// GPU (Xvfb, started here), against an anchor measured in the same run on the same four recordings:
//     ffmpeg -nostdin -v error -threads 1 -i <recording> -frames:v {K, K + N} -f null -
// four at once (one per camera, as the viewer decodes its four at once), the run of K pictures
// subtracted from the run of K + N so that ffmpeg's start-up is not counted; N is the number of
// pictures played, K = 150. A recording holds at most a minute (1,800 pictures): for longer
// playbacks than 55 s the second run decodes all of it and the difference is scaled to N pictures. The anchor
// is taken three times (before, between and after the two playbacks) and its median used.
//
// Each playback runs in a child process of its own (the platform of a Qt application is fixed for
// its life), started as "bench_playback --play CARD SECONDS". It prints the CPU time of the whole
// process, of every thread by name (Mesa's software rasterizer runs as llvmpipe-N threads) and of the
// web engine's helper processes; under X the X server's CPU time is printed beside it. The ratio is
// the viewer's process against the anchor; the helpers and the X server are shown apart.
//
// Beside the CPU time, per camera: the pictures the viewer offered the control, the calls it made for
// them (a refused picture is offered again), how many the control accepted, refused and dropped, how
// many the control's render window showed (its count of shown pictures per pane), and the largest lag
// of a shown picture behind its place in the recording.
//
// OSTRAKEL_PLAYBACK_SECONDS sets the playback length (default 60); OSTRAKEL_BENCH_DISPLAY the X display
// to start Xvfb on (":NN"; default: a free one, chosen by Xvfb). The card is written once into
// <build>/benchcards/playback_1080p_<length>s by tools/make_test_card.py.

#include "platform/com/HResult.h"
#include "platform/paths/PathParts.h"
#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/RunTool.h"
#include "viewer/player/BlankH264Frame.h"
#include "viewer/player/CQuorinDlg.h"
#include "viewer/player/KelVadPlayer.h"
#include "viewer/player/ProgramFolderFiles.h"
#include "viewer/player/WebViewRenderer.h"

#include <QApplication>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kFps = 30;
constexpr int kAnchorLeadPictures = 150;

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

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// User + system CPU seconds of a process from /proc/PID/stat (0 when it is gone).
double ProcessCpuSeconds(pid_t pid, pid_t* parent = nullptr) {
    const std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> values;
    while (fields >> field) {
        values.push_back(field);
    }
    // After the name: state (field 3), ppid (4), ... utime (14), stime (15).
    if (values.size() < 13) {
        return 0;
    }
    if (parent != nullptr) {
        *parent = static_cast<pid_t>(std::stol(values[1]));
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(values[11]) + std::stod(values[12])) / ticks;
}

// CPU seconds of every process below this one (the web engine's helpers), by pid.
std::map<pid_t, double> DescendantCpu() {
    std::map<pid_t, std::pair<pid_t, double>> all;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end != '\0') {
                continue;
            }
            pid_t parent = 0;
            const double cpu = ProcessCpuSeconds(static_cast<pid_t>(pid), &parent);
            all[static_cast<pid_t>(pid)] = {parent, cpu};
        }
        ::closedir(proc);
    }
    std::map<pid_t, double> below;
    const pid_t self = ::getpid();
    for (const auto& [pid, info] : all) {
        for (pid_t up = info.first; up > 1;) {
            if (up == self) {
                below[pid] = info.second;
                break;
            }
            const auto it = all.find(up);
            up = it == all.end() ? 0 : it->second.first;
        }
    }
    return below;
}

// On-CPU nanoseconds and name of every thread of this process, by thread id.
struct ThreadTime {
    std::string name;
    double seconds = 0;
};
std::map<int, ThreadTime> ThreadTimes() {
    std::map<int, ThreadTime> times;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        ThreadTime t;
        t.name = ReadSmallFile((e.path() / "comm").string());
        while (!t.name.empty() && t.name.back() == '\n') {
            t.name.pop_back();
        }
        t.seconds = std::strtod(ReadSmallFile((e.path() / "schedstat").string()).c_str(), nullptr) / 1e9;
        times[std::atoi(e.path().filename().c_str())] = t;
    }
    return times;
}

// Threads of one kind share a name up to a number at its end (llvmpipe-0 ... llvmpipe-7).
std::string ThreadGroup(std::string name) {
    const size_t digits = name.find_last_not_of("0123456789");
    if (digits != std::string::npos && digits + 1 < name.size()) {
        name.erase(digits + 1);
        name += "*";
    }
    return name;
}

// One camera's channel during a playback: what the feed offered the control, what the control took,
// and when its pane showed what it took.
struct ChannelFeed {
    int offers = 0;   // calls with a picture of the recording (the first N pictures only)
    int refusals = 0; // of them answered -1 (the control's site was full)
    int retries = 0;  // of them offering a refused picture again
    int pictures = 0; // pictures offered, each counted once however often it was offered
    int accepted = 0; // pictures the control took
    // Due time (ms after the first picture was offered) of every picture the control took, in the order
    // taken, which is the order the pane shows them; the viewer's blank pictures hold NaN.
    std::vector<double> takenDueMs;
    // The picture refused last (its size and a hash of its bytes), to tell a retry from the next picture.
    bool lastRefused = false;
    int refusedSize = 0;
    size_t refusedHash = 0;
    int shownAtOpen = 0; // the pane's count before the card was opened
    int shown = 0;       // pictures of takenDueMs the pane has shown
    double maxLagMs = 0; // largest time from a picture's due time to the first look that found it shown
};

// The control's render window: its count of shown pictures is read through Qt's meta-object system,
// since the control lives in a library of its own.
QObject* FindRenderWindow(QWidget* top) {
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->inherits("CDlgRender")) {
            return w;
        }
    }
    return nullptr;
}

int ShownPictures(QObject* renderWindow, int pane) {
    int shown = 0;
    QMetaObject::invokeMethod(renderWindow, "ShownPictures", Qt::DirectConnection, Q_RETURN_ARG(int, shown),
                              Q_ARG(int, pane));
    return shown;
}

// One playback in this process, on the platform the environment names; prints "key value" lines.
int PlayChild(const fs::path& card, int seconds) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ChooseWebViewRenderer();
    static int argc = 1;
    static char programName[] = "bench_playback";
    static char* argv[] = {programName, nullptr};
    QApplication app(argc, argv);
    // What start-up does: the control library registered, the map page and the logo beside the program.
    void* library = ::dlopen(KELVAD_VORLANTH_SO, RTLD_NOW | RTLD_LOCAL);
    using ExportFn = HRESULT (*)();
    if (library == nullptr || reinterpret_cast<ExportFn>(::dlsym(library, "DllRegisterServer"))() != S_OK) {
        std::fprintf(stderr, "cannot register %s\n", KELVAD_VORLANTH_SO);
        return 1;
    }
    PrepareProgramFolder(ViewerFolders::OfThisProcess(), BuiltInProgramFolderResources());

    using Clock = std::chrono::steady_clock;
    const int pictures = seconds * kFps;
    double viewerCpu = 0;
    double uiThreadCpu = 0;
    double wallSeconds = 0;
    double helpersCpu = 0;
    double maxLookGapMs = 0;
    bool allShown = false;
    bool offeredAll = false;
    std::array<ChannelFeed, 4> feeds;
    std::map<std::string, std::pair<int, double>> groups;
    {
        CQuorinDlg dlg;
        dlg.OnInitDialog();
        dlg.show();
        if (!testsupport::WaitFor(
                [&] { return dlg.windowHandle() != nullptr && dlg.windowHandle()->isExposed(); },
                std::chrono::seconds(30))) {
            std::fprintf(stderr, "the window was never shown\n");
            return 1;
        }
        QObject* renderWindow = FindRenderWindow(&dlg);
        if (renderWindow == nullptr) {
            std::fprintf(stderr, "the control's render window was not found\n");
            return 1;
        }
        // Let the map page load before measuring.
        testsupport::WaitFor([] { return false; }, std::chrono::seconds(3));
        for (int c = 0; c < 4; ++c) {
            feeds[static_cast<size_t>(c)].shownAtOpen = ShownPictures(renderWindow, c);
        }
        bool started = false;
        Clock::time_point start;
        Clock::time_point lastLook;
        // Finds the pictures each pane has shown since the last look. A picture's lag is measured at
        // the first look that finds it shown, so it is at most the largest gap between looks too high.
        const auto look = [&] {
            if (!started) {
                return;
            }
            const auto now = Clock::now();
            maxLookGapMs =
                std::max(maxLookGapMs, std::chrono::duration<double, std::milli>(now - lastLook).count());
            lastLook = now;
            const double nowMs = std::chrono::duration<double, std::milli>(now - start).count();
            for (int c = 0; c < 4; ++c) {
                ChannelFeed& f = feeds[static_cast<size_t>(c)];
                const int shown = std::min(ShownPictures(renderWindow, c) - f.shownAtOpen,
                                           static_cast<int>(f.takenDueMs.size()));
                for (; f.shown < shown; ++f.shown) {
                    const double dueMs = f.takenDueMs[static_cast<size_t>(f.shown)];
                    if (!std::isnan(dueMs)) {
                        f.maxLagMs = std::max(f.maxLagMs, nowMs - dueMs);
                    }
                }
            }
        };
        dlg.m_pPlayer->streamObserver = [&](const KelVadPlayer::StreamCall& c) {
            if (c.audio || c.channel < 0 || c.channel > 3) {
                return;
            }
            ChannelFeed& f = feeds[static_cast<size_t>(c.channel)];
            if (c.data == kBlankH264Frame) {
                // Shown like a picture, so it keeps its place in the pane's order.
                if (c.result != -1) {
                    f.takenDueMs.push_back(std::nan(""));
                }
                return;
            }
            // Hashed only around refusals, so an undisturbed feed costs the measured process nothing more.
            const bool hashed = f.lastRefused || c.result == -1;
            const size_t hash = hashed ? std::hash<std::string_view>{}({reinterpret_cast<const char*>(c.data),
                                                                        static_cast<size_t>(c.size)})
                                       : 0;
            const bool retry = f.lastRefused && c.size == f.refusedSize && hash == f.refusedHash;
            if (!retry && f.pictures >= pictures) {
                return; // past the pictures measured
            }
            if (!started) {
                started = true;
                start = Clock::now();
                lastLook = start;
            }
            ++f.offers;
            if (retry) {
                ++f.retries;
            } else {
                ++f.pictures;
            }
            f.lastRefused = c.result == -1;
            if (f.lastRefused) {
                ++f.refusals;
                f.refusedSize = c.size;
                f.refusedHash = hash;
            } else {
                ++f.accepted;
                f.takenDueMs.push_back((f.pictures - 1) * 1000.0 / kFps);
            }
            look();
        };
        const auto threads0 = ThreadTimes();
        const auto helpers0 = DescendantCpu();
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const double thread0 = ThreadCpuSeconds();
        const auto wall0 = Clock::now();
        if (!dlg.OpenPath(card.string())) {
            std::fprintf(stderr, "the card did not load\n");
            return 1;
        }
        offeredAll = testsupport::WaitFor(
            [&] {
                look();
                return std::all_of(feeds.begin(), feeds.end(),
                                   [&](const ChannelFeed& f) { return f.pictures >= pictures; });
            },
            std::chrono::seconds(seconds * 3));
        // Until every picture taken has been shown: the decode and render threads finish the last ones
        // while the feed goes on past them.
        allShown = testsupport::WaitFor(
            [&] {
                look();
                return std::all_of(feeds.begin(), feeds.end(), [](const ChannelFeed& f) {
                    return f.shown == static_cast<int>(f.takenDueMs.size());
                });
            },
            std::chrono::seconds(10));
        viewerCpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        uiThreadCpu = ThreadCpuSeconds() - thread0;
        wallSeconds = std::chrono::duration<double>(Clock::now() - wall0).count();
        for (const auto& [pid, cpu] : DescendantCpu()) {
            const auto before = helpers0.find(pid);
            helpersCpu += cpu - (before == helpers0.end() ? 0 : before->second);
        }
        for (const auto& [tid, t] : ThreadTimes()) {
            const auto before = threads0.find(tid);
            auto& g = groups[ThreadGroup(t.name)];
            ++g.first;
            g.second += t.seconds - (before == threads0.end() ? 0 : before->second.seconds);
        }
        dlg.m_pPlayer->streamObserver = nullptr;
    }
    std::printf("wall_s %.2f\nmax_look_gap_ms %.1f\nall_shown %d\nviewer_cpu_s %.3f\nui_thread_cpu_s %.3f\n"
                "helpers_cpu_s %.3f\n",
                wallSeconds, maxLookGapMs, allShown ? 1 : 0, viewerCpu, uiThreadCpu, helpersCpu);
    for (size_t c = 0; c < feeds.size(); ++c) {
        const ChannelFeed& f = feeds[c];
        int shownPictures = 0;
        for (int i = 0; i < f.shown; ++i) {
            shownPictures += std::isnan(f.takenDueMs[static_cast<size_t>(i)]) ? 0 : 1;
        }
        std::printf("channel %zu %d %d %d %d %d %d %.1f\n", c, f.pictures, f.offers, f.accepted, f.refusals,
                    f.retries, shownPictures, f.maxLagMs);
    }
    for (const auto& [name, g] : groups) {
        std::printf("thread %s %d %.3f\n", name.c_str(), g.first, g.second);
    }
    return offeredAll ? 0 : 1;
}

// A child process with its own stdout and stderr as a pipe; its output once it has ended.
struct Child {
    pid_t pid = -1;
    int out = -1;
};
Child Spawn(const std::vector<std::string>& argv) {
    Child child;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    if (::posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.out = fds[0];
    return child;
}
testsupport::ToolResult Finish(Child& child) {
    testsupport::ToolResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(child.out);
    int status = 0;
    if (child.pid > 0) {
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        }
    }
    return result;
}

// CPU seconds of ffmpeg decoding `pictures` pictures of each recording, four processes at once; < 0
// on a failure.
double FourDecodes(const std::vector<std::string>& recordings, int pictures) {
    const double children0 = CpuSeconds(RUSAGE_CHILDREN);
    std::vector<Child> runs;
    for (const std::string& r : recordings) {
        runs.push_back(Spawn({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", r, "-frames:v",
                              std::to_string(pictures), "-f", "null", "-"}));
    }
    bool ok = true;
    for (Child& c : runs) {
        const auto result = Finish(c);
        if (result.exitCode != 0) {
            std::fprintf(stderr, "ffmpeg failed (is it installed?):\n%s\n", result.output.c_str());
            ok = false;
        }
    }
    return ok ? CpuSeconds(RUSAGE_CHILDREN) - children0 : -1;
}

// The anchor for `pictures` pictures a recording; a recording shorter than the lead and the pictures
// together gives the cost of the pictures after the lead, scaled to `pictures`.
double Anchor(const std::vector<std::string>& recordings, int pictures, int recordingPictures) {
    const int whole = std::min(kAnchorLeadPictures + pictures, recordingPictures);
    const double leadCpu = FourDecodes(recordings, kAnchorLeadPictures);
    const double wholeCpu = FourDecodes(recordings, whole);
    if (leadCpu < 0 || wholeCpu < 0) {
        return -1;
    }
    return (wholeCpu - leadCpu) * pictures / (whole - kAnchorLeadPictures);
}

struct Playback {
    bool ok = false;
    std::map<std::string, double> values;
    std::vector<std::string> threadLines;
    std::vector<std::string> channelLines;
};

Playback ParsePlayback(const testsupport::ToolResult& run) {
    Playback p;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "thread") {
            p.threadLines.push_back(line.substr(7));
            continue;
        }
        if (key == "channel") {
            p.channelLines.push_back(line.substr(8));
            continue;
        }
        double value = 0;
        if (words >> value) {
            p.values[key] = value;
        }
    }
    p.ok = run.exitCode == 0 && p.values.count("viewer_cpu_s") != 0;
    if (!p.ok) {
        std::fprintf(stderr, "the playback failed (exit code %d):\n%s\n", run.exitCode, run.output.c_str());
    }
    return p;
}

// Xvfb on a display of its own; stopped when this goes.
class XServer {
public:
    bool Start() {
        const char* fixed = std::getenv("OSTRAKEL_BENCH_DISPLAY");
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        std::vector<std::string> argv = {"Xvfb"};
        if (fixed != nullptr && *fixed != '\0') {
            argv.push_back(fixed);
        } else {
            argv.insert(argv.end(), {"-displayfd", "3"});
        }
        argv.insert(argv.end(), {"-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        const int rc = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            std::fprintf(stderr, "cannot start Xvfb (package xvfb)\n");
            ::close(fds[0]);
            m_pid = -1;
            return false;
        }
        if (fixed != nullptr && *fixed != '\0') {
            ::close(fds[0]);
            m_display = fixed;
            // The server is there once its socket is.
            const std::string socket = "/tmp/.X11-unix/X" + m_display.substr(1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!fs::exists(socket) && Running() && std::chrono::steady_clock::now() < deadline) {
                ::usleep(20000);
            }
            // A server that ends at once found the display taken: measuring another program's server
            // would hide the cost.
            ::usleep(200000);
            if (!Running()) {
                std::fprintf(stderr, "Xvfb %s ended at once (display taken?)\n", m_display.c_str());
                return false;
            }
            return fs::exists(socket);
        }
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        m_display = ":" + number;
        return !number.empty();
    }
    ~XServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    const std::string& Display() const { return m_display; }
    bool Running() {
        if (m_pid <= 0) {
            return false;
        }
        if (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            return true;
        }
        m_pid = -1;
        return false;
    }
    double CpuSeconds() const { return ProcessCpuSeconds(m_pid); }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

void Report(const char* title, const Playback& p, double anchor, int seconds, double xServerCpu) {
    const auto v = [&](const char* key) {
        const auto it = p.values.find(key);
        return it == p.values.end() ? 0.0 : it->second;
    };
    std::printf("%s\n", title);
    std::printf(
        "  pictures per camera: the first %d of the recording (a picture refused and offered again is one\n"
        "  picture); lag: from a picture's due time (its place in the recording after the first one\n"
        "  offered) to the first look that found it shown, looks at most %.1f ms apart\n",
        seconds * kFps, v("max_look_gap_ms"));
    std::printf("    channel  offered  calls  accepted  refusals  retries  dropped  shown  largest lag\n");
    for (const std::string& line : p.channelLines) {
        std::istringstream words(line);
        int channel = 0;
        int offered = 0;
        int calls = 0;
        int accepted = 0;
        int refusals = 0;
        int retries = 0;
        int shown = 0;
        double lagMs = 0;
        words >> channel >> offered >> calls >> accepted >> refusals >> retries >> shown >> lagMs;
        std::printf("    %7d  %7d  %5d  %8d  %8d  %7d  %7d  %5d  %8.1f ms\n", channel, offered, calls,
                    accepted, refusals, retries, offered - accepted, shown, lagMs);
    }
    if (v("all_shown") == 0) {
        std::printf("  NOT every accepted picture was shown within 10 s of the last one offered\n");
    }
    std::printf("  wall time:                        %.2f s\n", v("wall_s"));
    std::printf("  viewer CPU time:                  %.2f s\n", v("viewer_cpu_s"));
    std::printf("    of it the UI thread:            %.2f s (engine, feeding, painting)\n",
                v("ui_thread_cpu_s"));
    std::printf("    per thread (name, threads, CPU s; threads ended before the end are not listed):\n");
    double rasterizer = 0;
    for (const std::string& line : p.threadLines) {
        std::istringstream words(line);
        std::string name;
        int count = 0;
        double cpu = 0;
        words >> name >> count >> cpu;
        if (name.rfind("llvmpipe", 0) == 0 || name.rfind("softpipe", 0) == 0) {
            rasterizer += cpu;
        }
        if (cpu >= 0.005) {
            std::printf("      %-22s %3d %8.3f\n", name.c_str(), count, cpu);
        }
    }
    std::printf("    of it Mesa's software rasterizer (llvmpipe-*): %.2f s\n", rasterizer);
    std::printf("  web engine helper processes:      %.2f s (not in the ratio)\n", v("helpers_cpu_s"));
    if (xServerCpu >= 0) {
        std::printf("  X server (Xvfb):                  %.2f s (not in the ratio)\n", xServerCpu);
    }
    std::printf("  ratio viewer / anchor:            %.2f\n", v("viewer_cpu_s") / anchor);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--play") {
        return PlayChild(argv[2], std::atoi(argv[3]));
    }
    const char* secondsText = std::getenv("OSTRAKEL_PLAYBACK_SECONDS");
    const int seconds = secondsText != nullptr && std::atoi(secondsText) > 0 ? std::atoi(secondsText) : 60;
    // A recording is at most a minute long.
    if (seconds > 60) {
        std::fprintf(stderr, "OSTRAKEL_PLAYBACK_SECONDS: at most 60\n");
        return 2;
    }
    const int pictures = seconds * kFps;
    // Longer than the playback by the anchor's lead pictures where a minute allows.
    const int cardSeconds = std::min(60, seconds + kAnchorLeadPictures / kFps + 5);
    const fs::path card = fs::path(OSTRAKEL_BINARY_DIR) / "benchcards" /
                          ("playback_1080p_" + std::to_string(cardSeconds) + "s");
    if (!fs::exists(card / ".complete")) {
        std::printf("writing the 1080p card (once)...\n");
        std::fflush(stdout);
        const auto made = testsupport::RunTool({"python3",
                                                std::string(OSTRAKEL_SOURCE_DIR) + "/tools/make_test_card.py",
                                                "--out",
                                                card.string(),
                                                "--seed",
                                                "5",
                                                "--start",
                                                "2016-03-15T12:00:00",
                                                "--recordings-per-hour",
                                                "1",
                                                "--seconds",
                                                std::to_string(cardSeconds),
                                                "--channels",
                                                "4",
                                                "--size",
                                                "1920x1080",
                                                "--fps",
                                                std::to_string(kFps),
                                                "--types",
                                                "DN"});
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

    std::string registry = (fs::temp_directory_path() / "ostrakel-bench-registry-XXXXXX").string();
    if (::mkdtemp(registry.data()) == nullptr) {
        return 1;
    }
    ::setenv("OSTRAKEL_REGISTRY_DIR", registry.c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (::geteuid() == 0) {
        // The web engine refuses to start its sandbox as root.
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> play = {self, "--play", card.string(), std::to_string(seconds)};

    std::vector<double> anchors;
    anchors.push_back(Anchor(recordings, pictures, cardSeconds * kFps));

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const Playback offscreen = ParsePlayback(testsupport::RunTool(play));
    anchors.push_back(Anchor(recordings, pictures, cardSeconds * kFps));

    Playback window;
    double xServerCpu = -1;
    std::string display;
    {
        XServer x;
        if (!x.Start()) {
            std::fprintf(stderr, "Xvfb did not start\n");
        } else {
            display = x.Display();
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DISPLAY", display.c_str(), 1);
            const double x0 = x.CpuSeconds();
            window = ParsePlayback(testsupport::RunTool(play));
            xServerCpu = x.CpuSeconds() - x0;
        }
    }
    anchors.push_back(Anchor(recordings, pictures, cardSeconds * kFps));
    std::error_code ec;
    fs::remove_all(registry, ec);
    if (std::any_of(anchors.begin(), anchors.end(), [](double a) { return a <= 0; })) {
        return 1;
    }
    std::vector<double> sorted = anchors;
    std::sort(sorted.begin(), sorted.end());
    const double anchor = sorted[1];

    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("playback of %d s, 4 x 1920x1080 at %d fps, speed 1; load average %.1f %.1f %.1f\n", seconds,
                kFps, load[0], load[1], load[2]);
    std::printf(
        "anchor: ffmpeg -threads 1, four at once, %d minus %d pictures each, for %d: %.2f s (median of %.2f "
        "%.2f %.2f; spread %.2f)\n",
        std::min(kAnchorLeadPictures + pictures, cardSeconds * kFps), kAnchorLeadPictures, pictures, anchor,
        anchors[0], anchors[1], anchors[2], sorted[2] / sorted[0]);
    if (offscreen.ok) {
        Report("offscreen platform (goal <= 1.44):", offscreen, anchor, seconds, -1);
    }
    if (window.ok) {
        const std::string title = "real window on Xvfb " + display + ", no GPU (goal <= 1.5):";
        Report(title.c_str(), window, anchor, seconds, xServerCpu);
    }
    return offscreen.ok && window.ok ? 0 : 1;
}
