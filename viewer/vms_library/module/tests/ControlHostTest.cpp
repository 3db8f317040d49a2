// The control as a host sees it: the real kelvad_vorlanth.so, registered in a temporary registry and
// created by its class identifier, placed in a Qt widget on the offscreen platform, fed with the real
// H.264 of a generated recorder card, driven by pointer events, and read back through its capture
// files (checked by ImageMagick and ffmpeg) and snapshots, and backed up through its backup methods
// into AVI and SAMI files checked by ffprobe and ffmpeg.

#include "AviVideoChunks.h"
#include "platform/com/ComObjects.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/IConnectionPointContainer.h"
#include "platform/com/tests/TempRegistry.h"
#include "platform/qt/WindowMessage.h"
#include "viewer/vms_library/backup/BackupMessages.h"
#include "viewer/vms_library/backup/tests/BackupTestSupport.h"
#include "viewer/vms_library/control/PointerZoom.h"
#include "viewer/vms_library/module/IInPlaceControl.h"
#include "viewer/vms_library/module/Ikelvad_vorlanth_ctrl.h"
#include "viewer/vms_library/module/kelvad_vorlanth_ids.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include "tools/testsupport/QtTestApp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Picture = std::vector<uint8_t>; // 32-bit pixels, blue green red and a fourth byte

constexpr int kWidth = 352; // the generated card's picture
constexpr int kHeight = 240;
constexpr int kFedFrames = 5;

std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    return out;
}

fs::path CardFolder() {
    return fs::path(OSTRAKEL_BINARY_DIR) / "testcards" / "control";
}

// The card's recording of one camera (F, B, L, R are channels 0..3).
fs::path Recording(int channel) {
    const char camera = "FBLR"[channel];
    for (const auto& e : fs::recursive_directory_iterator(CardFolder())) {
        const std::string name = e.path().filename().string();
        if (name.size() > 5 && name[name.size() - 5] == camera && e.path().extension() == ".avi") {
            return e.path();
        }
    }
    return {};
}

// Frame n of a recording as ffmpeg decodes it, 32-bit blue green red alpha, top row first.
Picture ReferenceFrame(int channel, int n) {
    const std::string out =
        RunCommand("ffmpeg -v error -i '" + Recording(channel).string() + "' -vf 'select=eq(n\\," +
                   std::to_string(n) + ")' -frames:v 1 -pix_fmt bgra -f rawvideo - 2>/dev/null");
    return Picture(out.begin(), out.end());
}

// Pixels of a BMP file as ImageMagick reads them, converted to the same layout.
Picture ReadBmpPixels(const fs::path& file) {
    const std::string rgba = RunCommand("convert '" + file.string() + "' -depth 8 bgra:- 2>/dev/null");
    return Picture(rgba.begin(), rgba.end());
}

// Pixels whose colour differs by more than a conversion's rounding (any of blue, green, red).
int DifferentPixels(const Picture& a, const Picture& b) {
    if (a.size() != b.size()) {
        ADD_FAILURE() << "pictures of " << a.size() << " and " << b.size() << " bytes";
        return -1;
    }
    int count = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        for (size_t k = 0; k < 3; ++k) {
            if (std::abs(int(a[i + k]) - int(b[i + k])) > 40) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// 8 x 8 blocks of a kWidth x kHeight picture whose mean blue, green or red differs by more than 16:
// two decoders' colour conversions of one frame differ in single pixels at sharp colour edges, not
// in whole blocks, while another frame of the card differs in its moving parts.
int DifferentBlocks(const Picture& a, const Picture& b) {
    if (a.size() != b.size() || a.size() != size_t{kWidth} * kHeight * 4) {
        ADD_FAILURE() << "pictures of " << a.size() << " and " << b.size() << " bytes";
        return -1;
    }
    int count = 0;
    for (int by = 0; by < kHeight; by += 8) {
        for (int bx = 0; bx < kWidth; bx += 8) {
            int sum[3] = {0, 0, 0};
            for (int y = by; y < by + 8; ++y) {
                for (int x = bx; x < bx + 8; ++x) {
                    const size_t i = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4;
                    for (size_t k = 0; k < 3; ++k) {
                        sum[k] += int(a[i + k]) - int(b[i + k]);
                    }
                }
            }
            if (std::abs(sum[0]) > 16 * 64 || std::abs(sum[1]) > 16 * 64 || std::abs(sum[2]) > 16 * 64) {
                ++count;
            }
        }
    }
    return count;
}
constexpr int kBlocks = (kWidth / 8) * (kHeight / 8);

// A top-down picture from a bottom-up snapshot buffer.
Picture FlipRows(const Picture& p, int width, int height) {
    Picture out(p.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::copy_n(p.begin() + static_cast<long>(row * static_cast<size_t>(height - 1 - y)), row,
                    out.begin() + static_cast<long>(row * static_cast<size_t>(y)));
    }
    return out;
}

// One method call of a table: what it shows, the method, its arguments and its result.
struct MethodCase {
    const char* what;
    DISPID id;
    std::vector<Variant> args;
    int32_t ret;
};

// An event sink that records what the control fires.
class Sink final : public IDispatch {
public:
    struct Call {
        DISPID id;
        int32_t x;
        int32_t y;
    };
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__Ikelvad_vorlanth_ctrlEvents) {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, uint32_t, const InterfaceInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, const std::vector<std::string>&, uint32_t,
                          std::vector<DISPID>*) override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID id, const IID&, uint32_t, uint16_t, const DISPPARAMS& params, Variant*) override {
        calls.push_back({id, params.args.size() > 0 ? params.args[0].i4() : -99,
                         params.args.size() > 1 ? params.args[1].i4() : -99});
        return S_OK;
    }
    std::vector<Call> calls;
};

// --- backup

constexpr int32_t kBackupStart = 1458043200; // 2016-03-15 12:00:00, the backup card's recording
constexpr int kBackupSeconds = 4;

// One packet as the host hands it to the backup.
struct BackupPacket {
    int32_t channel;
    int32_t time;
    int32_t ms;
    bool audio;
    bool key;
    const backuptest::Bytes* data;
};

// The backup card's two cameras in time order, each key frame followed by the audio of its second in
// pieces of at most 960 bytes (what the backup keeps of one audio packet).
class BackupFeed {
public:
    BackupFeed() {
        const fs::path hour = fs::path(OSTRAKEL_BINARY_DIR) / "testcards/control_backup/vorlanth/16/03/15/12";
        std::vector<BackupPacket> video;
        for (int channel = 0; channel < 2; ++channel) {
            const std::string name = std::string("20160315_120000_DN") + "FB"[channel] + ".avi";
            m_chunks[channel] = backuptest::ReadRecorderChunks((hour / name).string());
            for (const backuptest::RecorderChunk& c : m_chunks[channel]) {
                if (c.id == "00db" || c.id == "00dc") {
                    video.push_back(
                        {channel, kBackupStart + c.timeMs / 1000, c.timeMs % 1000, false, c.key, &c.data});
                } else if (c.id == "01wb") {
                    for (size_t at = 0; at < c.data.size(); at += 960) {
                        m_audio[channel].emplace_back(
                            c.data.begin() + static_cast<long>(at),
                            c.data.begin() + static_cast<long>(std::min(at + 960, c.data.size())));
                    }
                }
            }
        }
        std::stable_sort(video.begin(), video.end(), [](const BackupPacket& a, const BackupPacket& b) {
            return a.time != b.time ? a.time < b.time : a.ms < b.ms;
        });
        size_t audio[2] = {0, 0};
        for (const BackupPacket& p : video) {
            m_packets.push_back(p);
            if (!p.key) {
                continue;
            }
            const auto& pieces = m_audio[p.channel];
            for (size_t i = 0; i < 17 && audio[p.channel] < pieces.size(); ++i) {
                m_packets.push_back({p.channel, p.time, p.ms, true, false, &pieces[audio[p.channel]++]});
            }
        }
    }
    // The packets of the channels before the given time.
    std::vector<BackupPacket> Before(int32_t time, int channels) const {
        std::vector<BackupPacket> out;
        for (const BackupPacket& p : m_packets) {
            if (p.time < time && p.channel < channels) {
                out.push_back(p);
            }
        }
        return out;
    }
    bool HasAudio() const { return !m_audio[0].empty() && !m_audio[1].empty(); }

private:
    std::vector<backuptest::RecorderChunk> m_chunks[2];
    std::vector<backuptest::Bytes> m_audio[2];
    std::vector<BackupPacket> m_packets;
};

// Records the backup's messages as they reach the control's window.
class BackupMessageLog final : public QObject {
public:
    struct Post {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        bool operator==(const Post&) const = default;
    };
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == WindowMessage::TypeOf(WM_AVIBACKUP_PROGRESS) ||
            e->type() == WindowMessage::TypeOf(WM_AVIBACKUP_WRITEFAIL)) {
            const auto* m = static_cast<const WindowMessage*>(e);
            posts.push_back({m->Message(), m->WParam(), m->LParam()});
        }
        return false;
    }
    std::vector<Post> posts;
};

class ControlHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Captures without a folder of their own go below the user's documents: keep them here.
        s_home = fs::temp_directory_path() / ("control_host_" + std::to_string(::getpid()));
        fs::remove_all(s_home);
        fs::create_directories(s_home);
        ::setenv("HOME", s_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (s_home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (s_home / ".local/share").c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        static int argc = 1;
        static char name[] = "test_control_host";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
        s_registry = new TempRegistry;
        s_library = ::dlopen(KELVAD_VORLANTH_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_library, nullptr) << ::dlerror();
        using ExportFn = HRESULT (*)();
        ASSERT_EQ(reinterpret_cast<ExportFn>(::dlsym(s_library, "DllRegisterServer"))(), S_OK);
        for (int c = 0; c < 4; ++c) {
            s_units[c] = ReadAviVideoChunks(Recording(c));
            ASSERT_GE(s_units[c].size(), static_cast<size_t>(kFedFrames)) << c;
        }
    }

    // The application goes before the exit handlers run: Qt's own statics go with them.
    static void TearDownTestSuite() {
        delete s_app;
        s_app = nullptr;
        delete s_registry;
        s_registry = nullptr;
        fs::remove_all(s_home);
    }

    void SetUp() override {
        m_host = std::make_unique<QWidget>();
        m_host->resize(704, 480);
        m_host->show();
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_kelvad_vorlanth_ctrl, nullptr, IID_Ikelvad_vorlanth_ctrl, &object),
                  S_OK);
        m_ctrl = static_cast<Ikelvad_vorlanth_ctrl*>(object);
        ASSERT_EQ(m_ctrl->QueryInterface(IID_IInPlaceControl, &object), S_OK);
        m_place = static_cast<IInPlaceControl*>(object);
        EXPECT_EQ(Call(0x04), -1); // no window yet
        ASSERT_EQ(m_place->InPlaceActivate(m_host.get(), 0, 0, 704, 480), S_OK);
        QWidget* window = nullptr;
        ASSERT_EQ(m_place->GetWindow(&window), S_OK);
        m_window = window;
        EXPECT_EQ(Call(0x04), 16);
        // Set up as the viewer does: four panes, pane i shows site i.
        Call(0x4D, {Variant::I4(4)});
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(Call(0x09, {Variant::I4(i), Variant::I4(i), Variant::I4(0), Variant::I4(1)}), 0);
        }
    }

    void TearDown() override {
        if (m_place != nullptr) {
            m_place->InPlaceDeactivate();
            m_place->Release();
        }
        if (m_ctrl != nullptr) {
            m_ctrl->Release();
        }
        m_host.reset();
    }

    // A dispatch call by identifier; the method's 32-bit result.
    int32_t Call(DISPID id, std::vector<Variant> args = {}, HRESULT* hr = nullptr) {
        int32_t ret = -77;
        const HRESULT r = DispatchCall(m_ctrl, id, std::move(args), &ret);
        if (hr != nullptr) {
            *hr = r;
        }
        EXPECT_TRUE(SUCCEEDED(r)) << std::hex << id;
        return ret;
    }

    void Feed(int site, int frames) {
        for (int n = 0; n < frames; ++n) {
            const auto& unit = s_units[site][static_cast<size_t>(n)];
            ASSERT_EQ(Call(0x4C, {Variant::I4(site), Variant::I4(0), Variant::I4(0), Variant::I4(0),
                                  Variant::I4(n == 0 ? 1 : 0), Variant::I4(static_cast<int32_t>(unit.size())),
                                  Variant::Ptr(unit.data())}),
                      0);
        }
    }

    struct Snapshot {
        int32_t ret = -1;
        HRESULT hr = E_FAIL;
        int32_t width = 0;
        int32_t height = 0;
        int32_t bpp = 0;
        Picture pixels;
    };
    Snapshot TakeSnapshot(size_t capacity = size_t{1920} * 1088 * 4, int32_t stated = -1) {
        Snapshot s;
        s.pixels.assign(capacity, 0xA5);
        s.ret = Call(0x4E,
                     {Variant::I4(255), Variant::Ptr(s.pixels.data()), Variant::Ptr(&s.width),
                      Variant::Ptr(&s.height), Variant::Ptr(&s.bpp), Variant::I4(1), Variant::I4(0),
                      Variant::I4(0), Variant::I4(stated < 0 ? static_cast<int32_t>(capacity) : stated)},
                     &s.hr);
        if (s.ret == 0) {
            s.pixels.resize(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4);
        }
        return s;
    }

    template <class F> static bool WaitFor(F check, int seconds = 60) {
        return testsupport::WaitFor(check, std::chrono::seconds(seconds));
    }

    // Feeds site 0 and shows it alone; waits until the last fed picture is drawn and stays.
    Picture ShowFedPicture() {
        Feed(0, kFedFrames);
        EXPECT_EQ(Call(0x03, {Variant::I4(0), Variant::I4(1)}), 1);
        Picture last;
        EXPECT_TRUE(WaitFor([&] {
            const Snapshot s = TakeSnapshot();
            if (s.ret != 0 || s.width != kWidth || s.height != kHeight) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const Snapshot again = TakeSnapshot();
            last = FlipRows(again.pixels, kWidth, kHeight);
            return again.pixels == s.pixels;
        }));
        return last;
    }

    // --- pointer input, as the toolkit delivers it to the control's window
    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {}) {
        const QPointF p(x, y);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, p, m_window->mapToGlobal(p), button, buttons, mods);
        QCoreApplication::sendEvent(m_window, &e);
    }
    void Press(int x, int y, Qt::KeyboardModifiers mods = {}) {
        Mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, mods);
    }
    void Release(int x, int y, Qt::KeyboardModifiers mods = {}) {
        Mouse(QEvent::MouseButtonRelease, x, y, Qt::NoButton, mods);
    }
    void DoubleClick(int x, int y) {
        Press(x, y);
        Release(x, y);
        Mouse(QEvent::MouseButtonDblClick, x, y, Qt::LeftButton);
        Release(x, y);
    }
    // Moves with the button held; only one in four is acted on, so each position is sent four times.
    void DragTo(int x, int y, Qt::KeyboardModifiers mods = {}) {
        for (int i = 0; i < 4; ++i) {
            Mouse(QEvent::MouseMove, x, y, Qt::LeftButton, mods);
        }
    }
    void Wheel(int delta) {
        const QPointF p(100, 100);
        QWheelEvent e(p, m_window->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_window, &e);
    }

    // The shown picture at split 1, top row first.
    Picture Shown() { return FlipRows(TakeSnapshot().pixels, kWidth, kHeight); }

    // The part of a picture a zoom rectangle shows, stretched over the picture by nearest pixels.
    static Picture Part(const Picture& whole, const win32::RECT& z) {
        Picture out(whole.size());
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int sx = z.left + x * z.Width() / kWidth;
                const int sy = z.top + y * z.Height() / kHeight;
                std::copy_n(whole.begin() + (sy * kWidth + sx) * 4, 4, out.begin() + (y * kWidth + x) * 4);
            }
        }
        return out;
    }

    // The zoomed part is what the control shows while its navigator is up: a move keeps it up for
    // another 1.5 s, and a click switches the zoom view on when the render thread had switched it off.
    // The render thread redraws in its own time (slowly under the sanitizers), so keep asking.
    Picture ShownZoomed(const Picture& whole) {
        Picture p;
        WaitFor([&] {
            Mouse(QEvent::MouseMove, 50, 50, Qt::NoButton);
            p = Shown();
            if (DifferentPixels(p, whole) == 0) {
                Press(50, 50);
                Release(50, 50); // a click without moving pans nothing
                p = Shown();
            }
            return DifferentPixels(p, whole) != 0;
        });
        return p;
    }

    // Shift-drag over the middle quarter of the window: zoom level 50 on the middle of the picture.
    static constexpr win32::RECT kMiddleQuarter{102, 70, 252, 170};
    void ZoomToTheMiddleQuarter() {
        Press(176, 120, Qt::ShiftModifier);
        DragTo(400, 300, Qt::ShiftModifier);
        Release(528, 360, Qt::ShiftModifier);
    }

    // --- backup
    static const BackupFeed& BackupSource() {
        static const BackupFeed feed;
        return feed;
    }
    int32_t Start(const std::string& folder, int32_t start, int32_t end, int32_t channel = 0,
                  DISPID method = 0x50) {
        std::vector<Variant> args = {Variant::I4(start), Variant::I4(end), Variant::Bstr(folder),
                                     Variant::I4(channel)};
        if (method == 0x50) {
            args.push_back(Variant::I4(1)); // file count, not used
        }
        return Call(method, std::move(args));
    }
    void FeedBackup(const std::vector<BackupPacket>& packets) {
        for (const BackupPacket& p : packets) {
            ASSERT_EQ(
                Call(0x51, {Variant::I4(p.channel), Variant::I4(p.time), Variant::I4(p.ms),
                            Variant::Ptr(p.data->data()), Variant::I4(static_cast<int32_t>(p.data->size())),
                            Variant::I4(p.audio ? 1 : 0), Variant::I4(p.key ? 1 : 0)}),
                0);
        }
    }
    // What ffprobe and ffmpeg read from one channel's backup file: its video and audio streams,
    // frames, key frames and decoded pictures.
    static void ExpectReadableBackup(const std::string& avi, int frames, bool withAudio) {
        const auto video = backuptest::ProbeStream(avi, "v:0", "stream=codec_name,width,height,nb_frames");
        EXPECT_EQ(video.count("codec_name") ? video.at("codec_name") : "", "h264");
        EXPECT_EQ(video.count("width") ? video.at("width") : "", std::to_string(kWidth));
        EXPECT_EQ(video.count("height") ? video.at("height") : "", std::to_string(kHeight));
        EXPECT_EQ(video.count("nb_frames") ? video.at("nb_frames") : "", std::to_string(frames));
        if (withAudio) {
            const auto audio = backuptest::ProbeStream(avi, "a:0", "stream=codec_name,sample_rate,channels");
            EXPECT_EQ(audio.count("codec_name") ? audio.at("codec_name") : "", "pcm_s16le");
            EXPECT_EQ(audio.count("sample_rate") ? audio.at("sample_rate") : "", "8000");
            EXPECT_EQ(audio.count("channels") ? audio.at("channels") : "", "1");
        }
        const std::string keys = backuptest::RunCommand(
            "ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " +
            backuptest::Quote(avi) + " | grep -c K");
        EXPECT_EQ(std::atoi(keys.c_str()), frames / 30);
        std::string errors;
        EXPECT_EQ(backuptest::DecodeFrames(avi, &errors), frames);
        EXPECT_EQ(errors, "");
    }

    static inline QApplication* s_app = nullptr;
    static inline fs::path s_home;
    static inline TempRegistry* s_registry = nullptr;
    static inline void* s_library = nullptr;
    static inline std::array<std::vector<std::vector<uint8_t>>, 4> s_units;

    std::unique_ptr<QWidget> m_host;
    Ikelvad_vorlanth_ctrl* m_ctrl = nullptr;
    IInPlaceControl* m_place = nullptr;
    QWidget* m_window = nullptr;
};

// The control's debug trace is switched on by KELVAD_TRACE when the library is first used; this suite
// switches it on before the library is loaded. (It comes first, so that it also holds when every
// test runs in one process.)
class ControlHostTraceTest : public ControlHostTest {
protected:
    static void SetUpTestSuite() {
        ::setenv("KELVAD_TRACE", "1", 1);
        ControlHostTest::SetUpTestSuite();
    }
};

TEST_F(ControlHostTraceTest, ZoomAndPanStepsAreTraced) {
    ShowFedPicture(); // a 352 x 240 picture alone in the 704 x 480 window
    ::testing::internal::CaptureStderr();
    ZoomToTheMiddleQuarter();
    Press(300, 200);
    Release(500, 200); // a pan at zoom level 50: 200 client pixels right move the part 16 pixels left
    Wheel(120);        // level 55 around the part's centre
    const std::string trace = ::testing::internal::GetCapturedStderr();
    for (const char* line : {
             "OnLButtonUp rcSelect left = 176 top = 120 right= 528 bottom = 360 \n",
             "OnLButtonUp rcZoom left = 88 top = 60 right= 264 bottom = 180 \n",
             "rcZoom top = 70 bottom = 170 left = 102 right = 252\n", // widened to the picture's proportions
             "rcZoom top = 70 bottom = 170 left = 86 right = 236\n",  // after the pan
             "ratioSurfaceX = 0.500000 ratioSurfaceY = 0.500000\n",
             "ConvertWidth = 79 ConvertHeight = 54 \n",
         }) {
        EXPECT_NE(trace.find(line), std::string::npos) << "missing: " << line << "in:\n" << trace;
    }
}

TEST_F(ControlHostTest, MethodsCheckTheirArguments) {
    const int32_t order[4] = {1, 0, 3, 2};
    const int32_t duplicate[4] = {1, 1, 3, 2};
    const int32_t outside[4] = {0, 1, 2, 7};
    const std::vector<MethodCase> cases = {
        {"frame limit above 30", 0x37, {Variant::I4(0), Variant::I4(31)}, -1},
        {"frame limit 0", 0x37, {Variant::I4(0), Variant::I4(0)}, -1},
        {"frame limit 30", 0x37, {Variant::I4(0), Variant::I4(30)}, 0},
        {"frame limit 1", 0x37, {Variant::I4(3), Variant::I4(1)}, 0},
        {"frame limit of channel 4", 0x37, {Variant::I4(4), Variant::I4(10)}, -1},
        {"frame limit of channel -1", 0x37, {Variant::I4(-1), Variant::I4(10)}, -1},
        {"name of channel 4", 0x43, {Variant::I4(4), Variant::Bstr("CAM5")}, -1},
        {"name of channel 3", 0x43, {Variant::I4(3), Variant::Bstr(std::string(50, 'n'))}, 0},
        {"drag-and-drop entry 4", 0x47, {Variant::I4(4)}, -1},
        {"drag-and-drop entry -1", 0x47, {Variant::I4(-1)}, -1},
        {"drag-and-drop entry 2", 0x47, {Variant::I4(2)}, 2},
        {"select 4", 0x44, {Variant::I4(4)}, -1},
        {"site 64", 0x09, {Variant::I4(0), Variant::I4(64), Variant::I4(0), Variant::I4(1)}, -1},
        {"pane 4", 0x09, {Variant::I4(4), Variant::I4(0), Variant::I4(0), Variant::I4(1)}, -1},
        {"device channel 16", 0x09, {Variant::I4(0), Variant::I4(0), Variant::I4(16), Variant::I4(1)}, -1},
        {"real position 4", 0x41, {Variant::I4(4)}, -1},
        {"decoder position -1", 0x42, {Variant::I4(-1)}, -1},
        {"screen order with a duplicate", 0x45, {Variant::Ptr(duplicate)}, -1},
        {"screen order outside 0..3", 0x45, {Variant::Ptr(outside)}, -1},
        {"screen order without an address", 0x45, {Variant::Ptr(intptr_t{0})}, -1},
        {"order unchanged by the refusals", 0x47, {Variant::I4(0)}, 0},
        {"screen order 1 0 3 2", 0x45, {Variant::Ptr(order)}, 0},
        {"drag-and-drop order follows", 0x47, {Variant::I4(0)}, 1},
        {"first drawn follows", 0x35, {}, 1},
        {"real position of channel 2", 0x41, {Variant::I4(2)}, 3},
        {"split count not accepted", 0x03, {Variant::I4(0), Variant::I4(3)}, -1},
        {"split count above the maximum", 0x03, {Variant::I4(0), Variant::I4(9)}, -1},
        {"orders back to identity", 0x36, {}, 0},
        {"first drawn after reset", 0x35, {}, 0},
        {"decode rate before the first second", 0x49, {}, 0},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call(c.id, c.args), c.ret);
    }
    // The slots without a dispatch identifier, through the interface itself.
    int32_t ret = 0;
    EXPECT_EQ(m_ctrl->vms_getsplitchannel(2, &ret), S_OK);
    EXPECT_EQ(ret, 2 << 16);
    EXPECT_EQ(m_ctrl->vms_getsplitchannel(4, &ret), S_OK);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(m_ctrl->vms_setsplitchannel(1, 0, 0, 0, &ret), S_OK); // pane 1 off
    EXPECT_EQ(m_ctrl->vms_getsplitchannel(1, &ret), S_OK);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(m_ctrl->vms_showolnylogo(1, &ret), S_OK);
    EXPECT_EQ(ret, 0);
}

TEST_F(ControlHostTest, SplitChangesAndHitTests) {
    struct Point {
        int x;
        int y;
        int channel;
    };
    auto at = [&](int x, int y) {
        int32_t ret = -5;
        EXPECT_EQ(m_ctrl->vms_getchannelatpoint(x, y, &ret), S_OK);
        return ret;
    };
    EXPECT_EQ(Call(0x04), 4);
    for (const Point& p :
         {Point{10, 10, 0}, Point{400, 10, 1}, Point{10, 300, 2}, Point{703, 479, 3}, Point{704, 10, -1}}) {
        EXPECT_EQ(at(p.x, p.y), p.channel) << p.x << "," << p.y;
    }
    EXPECT_EQ(Call(0x03, {Variant::I4(2), Variant::I4(1)}), 1);
    EXPECT_EQ(Call(0x04), 1);
    EXPECT_EQ(Call(0x35), 2);
    EXPECT_EQ(at(600, 400), 2);
    EXPECT_EQ(Call(0x03, {Variant::I4(0), Variant::I4(4)}), 1);
    EXPECT_EQ(Call(0x35), 0); // the maximum count starts from the first entry of the order
    EXPECT_EQ(at(10, 300), 2);

    // A new size moves the panes and rebuilds the devices: the composed picture follows the window.
    ASSERT_EQ(m_place->SetObjectRect(0, 0, 600, 400), S_OK);
    EXPECT_EQ(at(350, 10), 1);
    EXPECT_EQ(at(299, 199), 0);
    EXPECT_TRUE(WaitFor([&] {
        const Snapshot s = TakeSnapshot();
        return s.ret == 0 && s.width == 600 && s.height == 400;
    }));
}

TEST_F(ControlHostTest, DoubleClickGoesToOnePaneAndBackAndSinksHearIt) {
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(m_ctrl->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
              S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID__Ikelvad_vorlanth_ctrlEvents, &point), S_OK);
    Sink sink;
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    DoubleClick(20, 300); // the pane of channel 2
    EXPECT_EQ(Call(0x04), 1);
    EXPECT_EQ(Call(0x35), 2);
    EXPECT_EQ(Call(0x05), 2);
    DoubleClick(300, 200);
    EXPECT_EQ(Call(0x04), 4);
    EXPECT_EQ(Call(0x35), 0);

    ASSERT_GE(sink.calls.size(), 4u);
    EXPECT_EQ(sink.calls[0].id, DISPID_MouseDown); // press, then the double click
    EXPECT_EQ(sink.calls[0].x, 20);
    EXPECT_EQ(sink.calls[0].y, 300);
    EXPECT_EQ(sink.calls[1].id, DISPID_DblClick);
    EXPECT_EQ(sink.calls[1].x, 20);
    EXPECT_EQ(sink.calls[1].y, 300);

    // Outside every pane (the column a 705-pixel width leaves over) a press fires nothing, and a double
    // click shows the first channel of the order alone and selects it.
    ASSERT_EQ(m_place->SetObjectRect(0, 0, 705, 480), S_OK);
    QApplication::processEvents();
    sink.calls.clear();
    Press(704, 100);
    Release(704, 100);
    EXPECT_TRUE(sink.calls.empty());
    DoubleClick(704, 100);
    EXPECT_EQ(Call(0x04), 1);
    EXPECT_EQ(Call(0x05), 0);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].id, DISPID_DblClick);

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point->Release();
    container->Release();
}

TEST_F(ControlHostTest, DragAndDropSwapsChannels) {
    Press(400, 10); // channel 1
    DragTo(500, 200);
    Release(400, 300); // onto channel 3
    EXPECT_EQ(Call(0x47, {Variant::I4(1)}), 3);
    EXPECT_EQ(Call(0x47, {Variant::I4(3)}), 1);
    EXPECT_EQ(Call(0x42, {Variant::I4(3)}), 1); // where channel 3 now sits in the order
    int32_t ret = 0;
    m_ctrl->vms_getchannelatpoint(400, 10, &ret);
    EXPECT_EQ(ret, 3);

    Press(400, 10);   // channel 3 now
    Release(420, 20); // dropped on itself: nothing changes
    EXPECT_EQ(Call(0x47, {Variant::I4(1)}), 3);
    EXPECT_EQ(Call(0x47, {Variant::I4(3)}), 1);
}

TEST_F(ControlHostTest, WheelAndShiftDragZoomTheShownPart) {
    // Before any picture a Shift-drag has nothing to zoom and changes nothing.
    EXPECT_EQ(Call(0x03, {Variant::I4(0), Variant::I4(1)}), 1);
    Press(100, 100, Qt::ShiftModifier);
    DragTo(300, 200, Qt::ShiftModifier);
    Release(300, 200, Qt::ShiftModifier);
    const Picture whole = ShowFedPicture();
    ASSERT_EQ(whole.size(), size_t{kWidth} * kHeight * 4);
    EXPECT_EQ(DifferentPixels(Shown(), whole), 0);

    const win32::RECT frame{0, 0, kWidth, kHeight};
    win32::RECT zoom = frame;
    int level = 0;
    for (int notch = 0; notch < 19; ++notch) {
        Wheel(120);
        PointerZoom::WheelLevel(120, level);
        zoom = PointerZoom::WheelRect(level, zoom, frame);
    }
    ASSERT_EQ(level, 90);
    Picture zoomed = ShownZoomed(whole);
    // Nearest-pixel rounding may pick a neighbour at the edges of the test card's shapes.
    EXPECT_LT(DifferentPixels(zoomed, Part(whole, zoom)), kWidth * kHeight / 50);
    EXPECT_GT(DifferentPixels(zoomed, whole), kWidth * kHeight / 4);
    for (int notch = 0; notch < 18; ++notch) {
        Wheel(-120);
    }
    EXPECT_EQ(DifferentPixels(Shown(), whole), 0); // level 0: the whole picture again

    // Shift-drag over the middle quarter of the window: the middle of the picture with its proportions.
    ZoomToTheMiddleQuarter();
    zoomed = ShownZoomed(whole);
    EXPECT_LT(DifferentPixels(zoomed, Part(whole, kMiddleQuarter)), kWidth * kHeight / 50);
}

// Moves with the button held are acted on one in four, and each one acted on moves the zoomed part
// again by the pointer's distance from the press point: eight moves and the release pan three times,
// where acting on every move would pan nine times.
TEST_F(ControlHostTest, HeldMovesPanOneInFour) {
    const Picture whole = ShowFedPicture();
    ASSERT_EQ(whole.size(), size_t{kWidth} * kHeight * 4);
    ZoomToTheMiddleQuarter();
    const win32::RECT frame{0, 0, kWidth, kHeight};
    const win32::RECT client{0, 0, 704, 480};
    const win32::POINT start{400, 200};
    const win32::POINT at{280, 200}; // 120 client pixels left: the part moves 10 picture pixels right
    auto panned = [&](int times) {
        win32::RECT z = kMiddleQuarter;
        for (int i = 0; i < times; ++i) {
            z = PointerZoom::PanRect(50, start, at, z, frame, client);
        }
        return z;
    };
    ASSERT_EQ(panned(3), (win32::RECT{132, 70, 282, 170}));
    ASSERT_EQ(panned(9), (win32::RECT{192, 70, 342, 170}));

    Press(start.x, start.y);
    for (int i = 0; i < 8; ++i) {
        Mouse(QEvent::MouseMove, at.x, at.y, Qt::LeftButton);
    }
    Release(at.x, at.y);
    const Picture zoomed = ShownZoomed(whole);
    // Nearest-pixel rounding differs at the edges of the card's shapes; a pan of 10 picture pixels
    // more or less differs in a large part of the picture.
    const int threePans = DifferentPixels(zoomed, Part(whole, panned(3)));
    EXPECT_LT(threePans, kWidth * kHeight / 25);
    for (const int pans : {2, 4, 9}) {
        EXPECT_GT(DifferentPixels(zoomed, Part(whole, panned(pans))), 4 * threePans) << pans << " pans";
    }
}

// The viewer's first calls switch the resolution text off and later the channel name: each text is
// gone from the picture at the next redraw, the other one stays.
TEST_F(ControlHostTest, OsdTextsGoWhenSwitchedOff) {
    constexpr int kBackWidth = 704;
    constexpr int kBackHeight = 480;
    ASSERT_EQ(Call(0x43, {Variant::I4(0), Variant::Bstr("CAMERA 1")}), 0);
    Feed(0, kFedFrames);
    // Pixels of the top band of pane 0 (the upper left quarter at split 4) in one of the colours.
    struct Colour {
        uint8_t b, g, r;
    };
    auto count = [&](const Picture& p, std::initializer_list<Colour> colours) {
        int n = 0;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < kBackWidth / 2; ++x) {
                const size_t i = (static_cast<size_t>(y) * kBackWidth + static_cast<size_t>(x)) * 4;
                for (const Colour& c : colours) {
                    if (p[i] == c.b && p[i + 1] == c.g && p[i + 2] == c.r) {
                        ++n;
                        break;
                    }
                }
            }
        }
        return n;
    };
    const std::initializer_list<Colour> green = {{0x00, 0x61, 0x00}};                    // resolution
    const std::initializer_list<Colour> name = {{0xFF, 0xFF, 0xFF}, {0x00, 0xFF, 0xFF}}; // white, yellow
    // A snapshot of the back buffer once it has its size; on a busy machine the first ones may still
    // be of the window's starting size, which the waits below simply pass over.
    auto picture = [&](Picture& out) {
        const Snapshot s = TakeSnapshot();
        if (s.ret != 0 || s.width != kBackWidth || s.height != kBackHeight) {
            return false;
        }
        out = FlipRows(s.pixels, kBackWidth, kBackHeight);
        return true;
    };
    // Both texts are drawn once the picture has its size.
    Picture withBoth;
    ASSERT_TRUE(WaitFor([&] {
        return picture(withBoth) && count(withBoth, green) > 20 && count(withBoth, name) > 20;
    }));
    EXPECT_EQ(Call(0x4A, {Variant::I4(0)}), 0);
    Picture withName;
    ASSERT_TRUE(WaitFor([&] {
        Call(0x38); // a full redraw
        return picture(withName) && count(withName, green) < count(withBoth, green) - 20;
    }));
    EXPECT_EQ(Call(0x3D, {Variant::I4(0)}), 0);
    Picture withNone;
    ASSERT_TRUE(WaitFor([&] {
        Call(0x38);
        return picture(withNone) && count(withNone, name) < count(withName, name) - 20;
    }));
    // The picture's own pixels of those colours (if any) are all that is left of each text.
    EXPECT_EQ(count(withName, green), count(withNone, green));
    EXPECT_GT(count(withName, name), count(withNone, name) + 20);
    EXPECT_GT(count(withBoth, green), count(withNone, green) + 20);
}

TEST_F(ControlHostTest, CaptureWritesTheShownPictureAsABitmap) {
    ShowFedPicture();
    const fs::path dir = s_home / "shots" / "a" / "b"; // missing folders are made
    const fs::path file = dir / "2016-03-01-120000.bmp";
    ASSERT_EQ(Call(0x46, {Variant::Bstr(file.string()), Variant::I4(0), Variant::I4(0)}), 0);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(s_home / "Documents" / "ZIR" / "Capture"));
    EXPECT_EQ(RunCommand("identify -format '%m %w %h %z' '" + file.string() + "'"), "BMP3 352 240 8");
    EXPECT_EQ(fs::file_size(file), 54u + kWidth * kHeight * 4);

    // The file holds the last fed frame: ImageMagick reads the whole picture, and it matches what
    // ffmpeg decodes from the recording in all but a few blocks.
    const Picture read = ReadBmpPixels(file);
    const Picture last = ReferenceFrame(0, kFedFrames - 1);
    ASSERT_EQ(read.size(), size_t{kWidth} * kHeight * 4);
    ASSERT_EQ(last.size(), read.size());
    const int sameFrame = DifferentBlocks(read, last);
    EXPECT_LT(sameFrame, kBlocks / 40);
    EXPECT_GT(DifferentBlocks(read, ReferenceFrame(0, kFedFrames - 2)), 4 * sameFrame); // the frame before
    EXPECT_GT(DifferentBlocks(read, ReferenceFrame(1, kFedFrames - 1)), kBlocks / 2);   // another camera

    // With a time the date line is burnt into the bottom 15 rows, and only there.
    const fs::path stamped = s_home / "shots" / "stamped.bmp";
    ASSERT_EQ(Call(0x46, {Variant::Bstr(stamped.string()), Variant::I4(1456833600), Variant::I4(0)}), 0);
    const Picture withTime = ReadBmpPixels(stamped);
    ASSERT_EQ(withTime.size(), read.size());
    const size_t lineStart = size_t{kWidth} * (kHeight - 15) * 4;
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + static_cast<long>(lineStart), withTime.begin()));
    EXPECT_FALSE(std::equal(read.begin() + static_cast<long>(lineStart), read.end(),
                            withTime.begin() + static_cast<long>(lineStart)));

    // At four panes the capture is the whole window's picture.
    EXPECT_EQ(Call(0x03, {Variant::I4(0), Variant::I4(4)}), 1);
    const fs::path split = s_home / "shots" / "split.bmp";
    ASSERT_EQ(Call(0x46, {Variant::Bstr(split.string()), Variant::I4(0), Variant::I4(0)}), 0);
    EXPECT_EQ(RunCommand("identify -format '%m %w %h' '" + split.string() + "'"), "BMP3 704 480");
}

TEST_F(ControlHostTest, CaptureFailuresAreReportedAndNothingIsLost) {
    ShowFedPicture();
    const fs::path dir = s_home / "fail";
    fs::create_directories(dir / "taken.bmp");
    const std::string longPath = (dir / (std::string(260, 'x') + ".bmp")).string();
    struct Case {
        const char* what;
        std::string path;
    };
    for (const Case& c :
         {Case{"a folder in the way", (dir / "taken.bmp").string()}, Case{"longer than 259", longPath}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call(0x46, {Variant::Bstr(c.path), Variant::I4(0), Variant::I4(0)}), -1);
    }
    EXPECT_FALSE(fs::exists(longPath.substr(0, 259))); // not cut short either

    // Without a path the Save dialog asks once the call has returned; a capture with a path in the
    // meantime keeps its own file, and the first request still writes the file chosen for it.
    const fs::path chosen = dir / "chosen";
    const fs::path direct = dir / "direct.bmp";
    EXPECT_EQ(Call(0x46, {Variant::Bstr(""), Variant::I4(0), Variant::I4(0)}), 0);
    EXPECT_EQ(Call(0x46, {Variant::Bstr(direct.string()), Variant::I4(0), Variant::I4(0)}), 0);
    EXPECT_TRUE(fs::exists(direct));
    QString title;
    QString offered;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        offered = dialog->selectedFiles().value(0);
        dialog->selectFile(QString::fromStdString(chosen.string()));
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    QApplication::processEvents();
    EXPECT_EQ(title, "Capture Screen");
    EXPECT_TRUE(offered.endsWith("/Documents/ZIR/Capture/1970-01-01-000000.bmp")) << offered.toStdString();
    EXPECT_TRUE(fs::exists(dir / "chosen.bmp")); // the bitmap extension is added
    EXPECT_EQ(RunCommand("identify -format '%w %h' '" + (dir / "chosen.bmp").string() + "'"), "352 240");

    // Cancelling writes nothing.
    EXPECT_EQ(Call(0x46, {Variant::Bstr(""), Variant::I4(0), Variant::I4(0)}), 0);
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    QApplication::processEvents();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST_F(ControlHostTest, SnapshotFillsOnlyABufferThatHoldsIt) {
    const Picture shown = ShowFedPicture();
    const size_t exact = size_t{kWidth} * kHeight * 4;

    Snapshot s = TakeSnapshot(exact);
    ASSERT_EQ(s.ret, 0);
    EXPECT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.width, kWidth);
    EXPECT_EQ(s.height, kHeight);
    EXPECT_EQ(s.bpp, 32);
    // The first buffer row is the picture's last row.
    EXPECT_TRUE(std::equal(s.pixels.begin(), s.pixels.begin() + kWidth * 4,
                           shown.begin() + static_cast<long>(exact - kWidth * 4)));
    EXPECT_LT(DifferentBlocks(FlipRows(s.pixels, kWidth, kHeight), ReferenceFrame(0, kFedFrames - 1)),
              kBlocks / 40);

    Snapshot small = TakeSnapshot(exact - 1);
    EXPECT_EQ(small.ret, -1);
    EXPECT_EQ(small.hr, S_OK);
    EXPECT_EQ(small.width, kWidth); // the size it would need is reported
    EXPECT_EQ(small.height, kHeight);
    EXPECT_TRUE(std::all_of(small.pixels.begin(), small.pixels.end(), [](uint8_t b) { return b == 0xA5; }));

    // A capacity stated larger than the buffer is the host's fault; one stated smaller is respected.
    Snapshot stated = TakeSnapshot(exact, static_cast<int32_t>(exact / 2));
    EXPECT_EQ(stated.ret, -1);

    int32_t w = 0;
    int32_t h = 0;
    int32_t bpp = 0;
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Call(0x4E,
                   {Variant::I4(255), Variant::Ptr(intptr_t{0}), Variant::Ptr(&w), Variant::Ptr(&h),
                    Variant::Ptr(&bpp), Variant::I4(1), Variant::I4(0), Variant::I4(0), Variant::I4(1000)},
                   &hr),
              -1);
    EXPECT_EQ(hr, S_OK);
}

TEST_F(ControlHostTest, DecodeRateIsReportedOnceASecond) {
    Feed(0, kFedFrames);
    EXPECT_TRUE(WaitFor([&] { return Call(0x49) > 0; }));
}

TEST_F(ControlHostTest, BackupThroughTheMethodsWritesFilesThatFfmpegReads) {
    ASSERT_TRUE(BackupSource().HasAudio());
    const std::string dir = backuptest::FreshDir("control-backup");
    const std::string other = backuptest::FreshDir("control-backup-refused");
    BackupMessageLog log;
    m_window->installEventFilter(&log);

    ASSERT_EQ(Start(dir, kBackupStart, kBackupStart + kBackupSeconds), 0);
    // A second start while the backup runs changes nothing: the files go to the first folder.
    EXPECT_EQ(Start(other, kBackupStart, kBackupStart + kBackupSeconds, 1), -1);
    EXPECT_EQ(Start(other, kBackupStart, kBackupStart + kBackupSeconds, 1, 0x53), -1);
    EXPECT_EQ(Call(0x55, {Variant::I4(1)}), 0);
    EXPECT_EQ(Call(0x54, {Variant::I4(0)}), 0);
    FeedBackup(BackupSource().Before(kBackupStart + kBackupSeconds, 2));
    EXPECT_EQ(Call(0x52), 0);
    EXPECT_TRUE(log.posts.empty()); // queued for the window's event loop, never sent
    QApplication::processEvents();
    m_window->removeEventFilter(&log);

    // Percent of the range at each new second of video, posted (not sent) to the control's window.
    using Post = BackupMessageLog::Post;
    EXPECT_EQ(log.posts, (std::vector<Post>{{WM_AVIBACKUP_PROGRESS, 1, 25},
                                            {WM_AVIBACKUP_PROGRESS, 1, 50},
                                            {WM_AVIBACKUP_PROGRESS, 1, 75}}));
    EXPECT_TRUE(fs::is_empty(other));

    // The second still being collected at the stop is not written.
    constexpr int kWritten = kBackupSeconds - 1;
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const std::string base = dir + "/[CH0" + std::to_string(channel + 1) + "]12_00_00.";
        ExpectReadableBackup(base + "avi", 30 * kWritten, true);
        const std::string srt = backuptest::RunCommand("ffmpeg -nostdin -v error -i " +
                                                       backuptest::Quote(base + "smi") + " -f srt -");
        EXPECT_NE(srt.find("2016/03/15 12:00:00"), std::string::npos) << srt;
        EXPECT_NE(srt.find("2016/03/15 12:00:02"), std::string::npos) << srt;
        EXPECT_NE(srt.find("30FPS Audio[Y]"), std::string::npos) << srt;
    }
}

TEST_F(ControlHostTest, BackupMethodsAnswerByTheBackupsState) {
    const std::string dir = backuptest::FreshDir("control-backup-answers");
    const uint8_t byte = 0;
    const auto data = [&](int32_t channel, const void* address) {
        return std::vector<Variant>{Variant::I4(channel), Variant::I4(kBackupStart),
                                    Variant::I4(0),       Variant::Ptr(address),
                                    Variant::I4(1),       Variant::I4(0),
                                    Variant::I4(1)};
    };
    const auto start = [&](int32_t begin, int32_t end, int32_t channel) {
        return std::vector<Variant>{Variant::I4(begin), Variant::I4(end), Variant::Bstr(dir),
                                    Variant::I4(channel), Variant::I4(1)};
    };
    const auto startDecode = [&](int32_t begin, int32_t end) {
        return std::vector<Variant>{Variant::I4(begin), Variant::I4(end), Variant::Bstr(dir), Variant::I4(0)};
    };
    const int32_t t = kBackupStart;
    const std::vector<MethodCase> cases = {
        {"stop without a backup", 0x52, {}, 0},
        {"data without a backup", 0x51, data(0, &byte), -1},
        {"file-name switch without a backup", 0x54, {Variant::I4(1)}, -1},
        {"subtitle switch without a backup", 0x55, {Variant::I4(0)}, -1},
        {"end time equal to the start", 0x50, start(t, t, 0), -1},
        {"end time before the start", 0x50, start(t, t - 60, 0), -1},
        {"decode mode, end time equal to the start", 0x53, startDecode(t, t), -1},
        {"channel 16", 0x50, start(t, t + 60, 16), -1},
        {"channel -1", 0x50, start(t, t + 60, -1), -1},
        {"still no backup after the refusals", 0x55, {Variant::I4(1)}, -1},
        {"start", 0x50, start(t, t + 60, 0), 0},
        {"second start", 0x50, start(t, t + 60, 0), -1},
        {"second start in decode mode", 0x53, startDecode(t, t + 60), -1},
        {"subtitle switch", 0x55, {Variant::I4(1)}, 0},
        {"file-name switch", 0x54, {Variant::I4(0)}, 0},
        {"data of channel 16 (ignored)", 0x51, data(16, &byte), 0},
        {"data without an address (ignored)", 0x51, data(0, nullptr), 0},
        {"stop", 0x52, {}, 0},
        {"stop again", 0x52, {}, 0},
        {"data after the stop", 0x51, data(0, &byte), -1},
        {"start in decode mode", 0x53, startDecode(t, t + 60), 0},
        {"stop of the decode-mode backup", 0x52, {}, 0},
        {"subtitle switch after it", 0x55, {Variant::I4(1)}, -1},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT hr = E_FAIL;
        EXPECT_EQ(Call(c.id, c.args, &hr), c.ret);
        EXPECT_EQ(hr, S_OK);
    }
    // No packet with a readable picture size arrived: no channel got files.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ControlHostTest, BackupStillRunningWhenTheControlGoesIsClosedIntoReadableFiles) {
    enum class Way { kControlReleased, kHostWidgetDestroyed };
    for (const Way way : {Way::kControlReleased, Way::kHostWidgetDestroyed}) {
        SCOPED_TRACE(way == Way::kControlReleased ? "control released" : "host widget destroyed");
        if (m_ctrl == nullptr) {
            SetUp(); // a fresh control placed in a fresh host widget
        }
        const std::string dir = backuptest::FreshDir("control-backup-running");
        ASSERT_EQ(Start(dir, kBackupStart, kBackupStart + kBackupSeconds), 0);
        FeedBackup(BackupSource().Before(kBackupStart + 2, 1));
        if (way == Way::kControlReleased) {
            // Released without being deactivated: the window goes with the control.
            m_place->Release();
            m_place = nullptr;
            m_ctrl->Release();
            m_ctrl = nullptr;
        } else {
            m_host.reset(); // takes the control's window with it; the control lives on
        }
        QApplication::processEvents();
        ExpectReadableBackup(dir + "/[CH01]12_00_00.avi", 30, false);
        if (m_ctrl != nullptr) {
            // The closed backup is gone: nothing runs any more.
            EXPECT_EQ(Call(0x55, {Variant::I4(1)}), -1);
            m_place->Release();
            m_place = nullptr;
            m_ctrl->Release();
            m_ctrl = nullptr;
        }
    }
}

} // namespace
