// The playback engine in the main window with the real control library on the offscreen platform:
// a generated card played at every speed with the packets the control takes checked against the
// recordings, the transport commands, the per-second texts, the control wrapper without a control,
// and the double click on the video.

#include "ControlLibraryTest.h"
#include "DecimalCommaLocale.h"
#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/controls/CBitSlider.h"
#include "viewer/controls/CxSkinButton.h"
#include "viewer/player/BlankH264Frame.h"
#include "viewer/player/CQuorinDlg.h"
#include "viewer/player/KelVadPlayer.h"
#include "viewer/player/widgets/CDlgGraph.h"
#include "viewer/recording/Captions.h"
#include "viewer/recording/FrameSet.h"
#include "viewer/vms_library/module/tests/AviVideoChunks.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Packet = std::vector<uint8_t>;

using playertest::CardFolder;

// Every video chunk of one camera's recordings (F, B, L, R are channels 0..3), in time order.
std::vector<Packet> RecordedChunks(int channel, const fs::path& card = CardFolder()) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(card)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".avi" && name.size() > 5 && name[name.size() - 5] == "FBLR"[channel]) {
            files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<Packet> chunks;
    for (const fs::path& f : files) {
        for (auto& c : ReadAviVideoChunks(f.string())) {
            chunks.push_back(std::move(c));
        }
    }
    return chunks;
}

// The locales the texts are checked in: C, and one with a decimal comma where it can be made.
struct TextLocale {
    const char* what;
    locale_t locale;
    char point; // the locale's decimal separator
};
std::vector<TextLocale> TextLocales() {
    std::vector<TextLocale> locales = {{"C locale", playertest::CLocale(), '.'}};
    if (locale_t comma = playertest::DecimalCommaLocale().locale) {
        locales.push_back({"decimal-comma locale", comma, ','});
    }
    return locales;
}

bool IsKey(const Packet& p) {
    return p.size() > 4 && (p[4] & 0x1F) == 7;
}

// What the control was handed, by channel.
struct Feed {
    std::array<std::vector<Packet>, 4> video;
    std::array<std::vector<int>, 4> keyFlags;
    int audioBlocks = 0;
    int refused = 0;
    int calls = 0;
    std::vector<int> taken; // in order: -1 for an audio block, the channel for a video packet
    std::vector<int> audioMinutes; // the minute of the position each audio block was handed over in
    void Clear() { *this = Feed{}; }
};

class PlaybackTest : public playertest::ControlLibraryTest {
protected:

    void SetUp() override {
        m_dlg = std::make_unique<CQuorinDlg>();
        m_dlg->OnInitDialog();
        m_dlg->show();
        ASSERT_TRUE(m_dlg->m_pPlayer->Exists());
        m_dlg->m_pPlayer->streamObserver = [this](const KelVadPlayer::StreamCall& c) {
            ++m_feed.calls;
            if (c.result == -1) {
                ++m_feed.refused;
                return;
            }
            if (c.audio) {
                ++m_feed.audioBlocks;
                m_feed.taken.push_back(-1);
                m_feed.audioMinutes.push_back(m_dlg->m_curFields.mi);
                return;
            }
            if (c.data == kBlankH264Frame || c.channel < 0 || c.channel > 3) {
                return;
            }
            m_feed.taken.push_back(c.channel);
            m_feed.video[static_cast<size_t>(c.channel)].emplace_back(c.data, c.data + c.size);
            m_feed.keyFlags[static_cast<size_t>(c.channel)].push_back(c.key);
        };
    }
    void TearDown() override { m_dlg.reset(); }

    void SetSpeed(int position) {
        m_dlg->Slider(CQuorinDlg::kIdSpeed)->SetPos(position);
        m_dlg->OnHScroll(CQuorinDlg::kIdSpeed, CQuorinDlg::kTrackbarEndTrack);
    }
    std::unique_ptr<CQuorinDlg> m_dlg;
    Feed m_feed;
};

TEST_F(PlaybackTest, CardPlaysAtEverySpeedWithTheRecordedPackets) {
    std::array<std::vector<Packet>, 4> recorded;
    for (int c = 0; c < 4; ++c) {
        recorded[static_cast<size_t>(c)] = RecordedChunks(c);
        ASSERT_EQ(recorded[static_cast<size_t>(c)].size(), 120u) << c; // two recordings of 2 s at 30 fps
    }
    struct SpeedCase {
        int slider;
        int num, den;
        bool keysOnly;
        size_t packets; // per channel, at least
        bool audio;
    };
    const SpeedCase cases[] = {
        {0, 1, 4, false, 12, false}, {1, 1, 2, false, 20, false}, {2, 1, 1, false, 120, true},
        {3, 2, 1, true, 4, false},   {4, 4, 1, true, 4, false},   {5, 30, 1, true, 4, false},
    };
    for (const SpeedCase& s : cases) {
        SCOPED_TRACE("speed slider " + std::to_string(s.slider));
        ASSERT_TRUE(m_dlg->OpenPath(CardFolder().string()));
        EXPECT_EQ(m_dlg->m_rowCount, 2);
        EXPECT_EQ(m_dlg->m_playState, kStateSeek);
        SetSpeed(s.slider);
        EXPECT_EQ(m_dlg->m_speedNum, s.num);
        EXPECT_EQ(m_dlg->m_speedDen, s.den);
        EXPECT_EQ(m_dlg->m_dataCtrl.m_playSpeed, s.num);
        m_feed.Clear();
        std::array<std::vector<Packet>, 4> expected;
        for (size_t c = 0; c < 4; ++c) {
            for (const Packet& p : recorded[c]) {
                if (!s.keysOnly || IsKey(p)) {
                    expected[c].push_back(p);
                }
            }
        }
        const bool reached = testsupport::WaitFor(
            [&] {
                for (size_t c = 0; c < 4; ++c) {
                    if (m_feed.video[c].size() < std::min(s.packets, expected[c].size())) {
                        return false;
                    }
                }
                return true;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(reached) << m_feed.video[0].size() << " packets on channel 0";
        for (size_t c = 0; c < 4; ++c) {
            SCOPED_TRACE("channel " + std::to_string(c));
            const auto& got = m_feed.video[c];
            ASSERT_LE(got.size(), expected[c].size());
            // The recorded packets in recorded order, none left out, none added.
            size_t mismatch = got.size();
            for (size_t i = 0; i < got.size() && mismatch == got.size(); ++i) {
                if (got[i] != expected[c][i]) {
                    mismatch = i;
                }
            }
            EXPECT_EQ(mismatch, got.size()) << "first differing packet";
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(m_feed.keyFlags[c][i], IsKey(got[i]) ? 1 : 0);
            }
        }
        EXPECT_EQ(m_feed.refused, 0);
        if (s.audio) {
            EXPECT_GT(m_feed.audioBlocks, 0);
        } else {
            EXPECT_EQ(m_feed.audioBlocks, 0);
        }
    }
}

TEST_F(PlaybackTest, PlayingRunsToTheEndAndShowsTheLastSecond) {
    ASSERT_TRUE(m_dlg->OpenPath(CardFolder().string()));
    SetSpeed(5); // key frames at 30 times
    ASSERT_TRUE(testsupport::WaitFor([&] { return m_feed.video[0].size() >= 4; }, std::chrono::seconds(60)));
    EXPECT_EQ(m_dlg->m_playState, kStatePlaying);
    // The second recording starts at 12:01:00; its last key frame is at second 1.
    EXPECT_TRUE(testsupport::WaitFor([&] { return m_dlg->Text(CQuorinDlg::kIdTime)->text() == "   12:01:01"; },
                                     std::chrono::seconds(30)));
    EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdDate)->text(), "2016-03-15");
    EXPECT_EQ(m_dlg->m_currentRow, 1);
}

// The commands that move the position or change the state, from a known state.
TEST_F(PlaybackTest, TransportCommandsAsATable) {
    ASSERT_TRUE(m_dlg->OpenPath(CardFolder().string()));
    int waits = 0;
    m_dlg->waitHook = [&](int) { ++waits; };
    struct Case {
        const char* what;
        bool playing;
        int ss;
        void (CQuorinDlg::*command)();
        int ssAfter;
        int stateAfter; // -1: unchanged
        int playingAfter;
    };
    const Case cases[] = {
        {"step back while playing at 5 does nothing", true, 5, &CQuorinDlg::OnBnClickedStepBack, 5, -1, 1},
        {"step back while playing at 25 goes 10 back", true, 25, &CQuorinDlg::OnBnClickedStepBack, 15, kStateSeek, 1},
        {"step back while paused at 0 does nothing", false, 0, &CQuorinDlg::OnBnClickedStepBack, 0, -1, 0},
        {"step back while paused at 30 goes 1 back", false, 30, &CQuorinDlg::OnBnClickedStepBack, 29, kStateSeek, 0},
        {"step forward while playing at 5 goes 10 on", true, 5, &CQuorinDlg::OnBnClickedStepForward, 15, kStateSeek, 1},
        {"step forward while playing at 55 does nothing", true, 55, &CQuorinDlg::OnBnClickedStepForward, 55, -1, 1},
        {"step forward while paused reads one frame set", false, 30, &CQuorinDlg::OnBnClickedStepForward, 30,
         kStateStep, 0},
        {"play while playing pauses", true, 12, &CQuorinDlg::OnBnClickedPlay, 12, kStatePaused, 0},
        {"play while paused seeks and plays", false, 12, &CQuorinDlg::OnBnClickedPlay, 12, kStateSeek, 1},
        {"stop while playing", true, 12, &CQuorinDlg::OnBnClickedStop, 0, kStateStopped, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_dlg->m_stopped = 0;
        m_dlg->m_playing = c.playing ? 1 : 0;
        m_dlg->m_playState = c.playing ? kStatePlaying : kStatePaused;
        m_dlg->m_curFields.ss = static_cast<uint8_t>(c.ss);
        m_feed.Clear();
        (m_dlg.get()->*c.command)();
        EXPECT_EQ(m_dlg->m_curFields.ss, c.ssAfter);
        EXPECT_EQ(m_dlg->m_playState, c.stateAfter < 0 ? (c.playing ? kStatePlaying : kStatePaused) : c.stateAfter);
        EXPECT_EQ(m_dlg->m_playing, c.playingAfter);
    }
    // Stop blanks the four channels with one key picture each and holds the engine.
    EXPECT_EQ(m_dlg->m_stopped, 1);
    EXPECT_EQ(m_feed.calls, 4);
    EXPECT_FALSE(m_dlg->Button(CQuorinDlg::kIdStepBack)->isEnabled());
    EXPECT_GT(waits, 0);
}

TEST_F(PlaybackTest, MinuteKeysWalkToTheNeighbouringMinutesRows) {
    m_dlg->waitHook = [](int) {};
    const int k1 = MinuteKey(16, 4, 23, 10, 15);
    const int k2 = MinuteKey(16, 4, 23, 10, 16);
    const int k3 = MinuteKey(16, 4, 23, 11, 2);
    m_dlg->m_minuteKeys = {k1, k1, k2, k2, k3};
    m_dlg->m_rowCount = 5;
    m_dlg->m_currentRow = 3;
    m_dlg->OnBnClickedPrevMinute();
    EXPECT_EQ(m_dlg->m_currentRow, 1); // the last row of k1
    EXPECT_EQ(m_dlg->m_curFields, (PlayFields{16, 4, 23, 10, 15, 0}));
    EXPECT_EQ(m_dlg->m_playState, kStateSeek);
    m_dlg->OnBnClickedNextMinute();
    EXPECT_EQ(m_dlg->m_currentRow, 2);
    m_dlg->m_currentRow = 4;
    m_dlg->OnBnClickedNextMinute(); // the last row: nothing moves
    EXPECT_EQ(m_dlg->m_currentRow, 4);
    m_dlg->m_currentRow = 0;
    m_dlg->OnBnClickedPrevMinute();
    EXPECT_EQ(m_dlg->m_currentRow, 0);

    PlayFields f;
    MinuteKeyToTime(k3, f);
    EXPECT_EQ(f, (PlayFields{16, 4, 23, 11, 2, 0}));
    CQuorinDlg::ParseListTime(f, "2016-05-23", "10:20:05");
    EXPECT_EQ(f, (PlayFields{16, 4, 23, 10, 20, 5}));
}

// The texts of a new second, from known G-sensor and GPS values of the index.
TEST_F(PlaybackTest, PerSecondTextsFromKnownValues) {
    DataCtrl& data = m_dlg->m_dataCtrl;
    HourData* hour = data.GetHourData(16, 2, 15, 12);
    ASSERT_NE(hour, nullptr);
    hour->gsensor[5 * 60 + 7] = std::make_unique<GSensorSample>(GSensorSample{1234, 0, -5});
    data.m_hours.push_back(HourEntry{16, 2, 15, 12, hour});
    data.m_hourCount = 1;
    std::vector<std::pair<std::string, std::vector<std::string>>> scripts;
    m_dlg->mapScriptHook = [&](const std::string& f, const std::vector<std::string>& a) { scripts.emplace_back(f, a); };
    ASSERT_NE(m_dlg->m_pGraph, nullptr);
    auto cursor = [&] { return m_dlg->m_pGraph->Cursor(); };
    const GpsFix fix{37566535, -126977969, 0};

    // The texts follow the user's locale; the numbers for the map's script never do.
    for (const TextLocale& c : TextLocales()) {
        SCOPED_TRACE(c.what);
        const playertest::ThreadLocale inLocale(c.locale);
        scripts.clear();
        m_dlg->m_mapVisible = 1;
        m_dlg->m_fullScreen = 0;
        FrameSet& set = g_frameSet;
        set.size[0] = set.size[1] = set.size[2] = set.size[3] = 0;
        set.audioSize = 0;
        set.year = 16;
        set.month = 2;
        set.day = 15;
        set.hour = 12;
        set.minute = 5;
        set.sec = 7;
        set.newSecond = 1;
        set.hasGps = 1;
        set.gps = &fix;
        m_dlg->PresentFrameSet();
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdGx)->text(), "+1.234G ");
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdGy)->text(), "-0.000G ");
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdGz)->text(), "-0.005G ");
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdLatitude)->text().toStdString(),
                  std::string("  037\xC2\xBA 33' 59") + c.point + "53\" N  ");
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdLongitude)->text().toStdString(),
                  std::string("  126\xC2\xBA 58' 40") + c.point + "69\" W  ");
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0].first, "setPos");
        EXPECT_EQ(scripts[0].second, (std::vector<std::string>{"37.566535", "-126.977969"}));
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdDate)->text(), "2016-03-15");
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdTime)->text(), "   12:05:07");
        EXPECT_EQ(cursor(), 5 * 60 + 7);
        EXPECT_EQ(m_dlg->m_timelineSecond, 307);

        // Without a fix and a sample: blank G texts, empty position texts, the map's default point.
        set.sec = 8;
        set.hasGps = 0;
        set.gps = nullptr;
        m_dlg->PresentFrameSet();
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdGx)->text(), QString(24, ' '));
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdLatitude)->text(), "");
        ASSERT_EQ(scripts.size(), 2u);
        EXPECT_EQ(scripts[1].second, (std::vector<std::string>{"-34.397000", "120.844000"}));
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdTime)->text(), "   12:05:08");

        // Map hidden: the map is not called, the position texts that stand in for it still follow;
        // full screen: neither the date and time.
        m_dlg->m_mapVisible = 0;
        set.sec = 7;
        set.hasGps = 1;
        set.gps = &fix;
        m_dlg->PresentFrameSet();
        EXPECT_EQ(scripts.size(), 2u);
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdLatitude)->text().toStdString(),
                  std::string("  037\xC2\xBA 33' 59") + c.point + "53\" N  ");
        m_dlg->m_fullScreen = 1;
        set.sec = 9;
        m_dlg->PresentFrameSet();
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdTime)->text(), "   12:05:07");
        EXPECT_EQ(cursor(), 5 * 60 + 9); // the graph cursor still follows
        set.gps = nullptr;
    }
    // Leaving full screen brings the texts and the map to the second that plays then (played to the
    // end in full screen, nothing else would).
    FrameSet& set = g_frameSet;
    set.hasGps = 1;
    set.gps = &fix;
    m_dlg->m_fullScreen = 0;
    m_dlg->m_mapVisible = 1;
    m_dlg->m_rowCount = 1;
    hour->gps[5 * 60 + 10] = std::make_unique<GpsFix>(fix);
    m_dlg->SetFullScreen(1);
    set.sec = 10;
    m_dlg->PresentFrameSet();
    EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdTime)->text(), "   12:05:07");
    scripts.clear();
    m_dlg->SetFullScreen(0);
    EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdTime)->text(), "   12:05:10");
    EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdLatitude)->text().toStdString(), "  037\xC2\xBA 33' 59.53\" N  ");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].second, (std::vector<std::string>{"37.566535", "-126.977969"}));
    m_dlg->m_rowCount = 0;
    set.gps = nullptr;
    if (playertest::DecimalCommaLocale().locale == nullptr) {
        GTEST_SKIP() << "only the C locale was tried: " << playertest::DecimalCommaLocale().why;
    }
}

// A minute without a row of its own leaves no row selected and none focused.
TEST_F(PlaybackTest, OpeningAMinuteWithoutARowClearsSelectionAndFocus) {
    ASSERT_TRUE(m_dlg->OpenPath(CardFolder().string()));
    QTreeWidget& list = *m_dlg->m_recordList;
    m_dlg->OpenHourAndSelectRow(16, 2, 15, 12, 1);
    ASSERT_EQ(list.currentItem(), list.topLevelItem(1));
    ASSERT_EQ(list.selectedItems(), QList<QTreeWidgetItem*>{list.topLevelItem(1)});
    m_dlg->OpenHourAndSelectRow(16, 2, 15, 12, 30);
    EXPECT_TRUE(list.selectedItems().isEmpty());
    EXPECT_EQ(list.currentItem(), nullptr);
}

// What the control is told: at its creation the resolution OSD off, four panes, the pane channels
// and camera names and the logo, in that order, then the audio format; at the first tick of timer 100
// outside full screen the eight OSD switches, once per run.
class ControlCalls : public playertest::ControlLibraryTest {};

TEST_F(ControlCalls, AtCreationAndAtTheFirstTickOfTimer100OutsideFullScreen) {
    using Call = std::pair<DISPID, std::vector<Variant>>;
    auto i4 = [](std::initializer_list<int32_t> values) {
        std::vector<Variant> args;
        for (int32_t v : values) {
            args.push_back(Variant::I4(v));
        }
        return args;
    };
    CQuorinDlg dlg;
    dlg.waitHook = [](int) {};
    std::vector<Call> calls;
    dlg.m_pPlayer->callObserver = [&](DISPID id, const std::vector<Variant>& args) {
        calls.emplace_back(id, args);
    };
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.show();

    std::vector<Call> creation = {{0x4A, i4({0})}, {0x4D, i4({4})}};
    for (int32_t pane = 0; pane < 4; ++pane) {
        creation.push_back({0x09, i4({pane, pane, 0, 1})});
    }
    for (int32_t pane = 0; pane < 4; ++pane) {
        const std::string key = "IDS_CAPTION_VIEW_CAM" + std::to_string(pane + 1);
        creation.push_back({0x43, {Variant::I4(pane), Variant::Bstr(LoadCaption(key))}});
    }
    creation.push_back({0x4B, i4({2})});
    ASSERT_GE(calls.size(), creation.size());
    EXPECT_TRUE(std::equal(creation.begin(), creation.end(), calls.begin())) << calls.size() << " calls";
    const auto audio = std::find(calls.begin(), calls.end(), Call{0x57, i4({1, 16})});
    EXPECT_NE(audio, calls.end());
    EXPECT_GE(audio - calls.begin(), static_cast<long>(creation.size()));

    auto osdCalls = [&] {
        std::vector<Call> osd;
        for (const Call& c : calls) {
            if ((c.first >= 0x39 && c.first <= 0x3F) || c.first == 0x4A) {
                osd.push_back(c);
            }
        }
        return osd;
    };
    // In full screen the tick tells it nothing, and the switches wait for the normal layout.
    calls.clear();
    dlg.SetFullScreen(1);
    dlg.OnTimer(CQuorinDlg::kFirstRunTimerId);
    EXPECT_TRUE(osdCalls().empty());
    dlg.SetFullScreen(0);
    dlg.OnTimer(CQuorinDlg::kFirstRunTimerId);
    const std::vector<Call> firstTick = {{0x39, i4({0})}, {0x3A, i4({0})}, {0x3B, i4({0})}, {0x3C, i4({0})},
                                         {0x3E, i4({0})}, {0x3F, i4({0})}, {0x4A, i4({0})}, {0x3D, i4({1})}};
    EXPECT_EQ(osdCalls(), firstTick);
    // Once per run.
    calls.clear();
    dlg.OnTimer(CQuorinDlg::kFirstRunTimerId);
    EXPECT_TRUE(osdCalls().empty());
}

TEST(PlaybackText, Formats) {
    for (const TextLocale& c : TextLocales()) {
        SCOPED_TRACE(c.what);
        const playertest::ThreadLocale inLocale(c.locale);
        auto point = [&](const char* whole, const char* fraction) {
            return std::string(whole) + c.point + fraction;
        };
        EXPECT_EQ(FormatGValue(1234), "+1.234G ");
        EXPECT_EQ(FormatGValue(0), "-0.000G ");
        EXPECT_EQ(FormatGValue(-2050), "-2.050G ");
        EXPECT_EQ(FormatDegrees(37566535, true), point("  037\xC2\xBA 33' 59", "53\" N  "));
        EXPECT_EQ(FormatDegrees(0, true), point("  000\xC2\xBA 00' 0", "00\" S  "));
        EXPECT_EQ(FormatDegrees(120844000, false), point("  120\xC2\xBA 50' 38", "40\" E  "));
        // 16,666 micro-degrees is 59.9976 seconds: shown as a whole minute, never as 60.00 seconds.
        EXPECT_EQ(FormatDegrees(16666, true), point("  000\xC2\xBA 01' 0", "00\" N  "));
        // What the map's script gets has a decimal point in every locale.
        EXPECT_EQ(ScriptDegrees(37566535), "37.566535");
        EXPECT_EQ(ScriptDegrees(-34397000), "-34.397000");
        EXPECT_EQ(ScriptDegrees(0), "0.000000");
    }
    EXPECT_EQ(MinuteKey(16, 4, 23, 10, 15), (((16 * 12 + 4) * 32 + 23) * 24 + 10) * 60 + 15);
    if (playertest::DecimalCommaLocale().locale == nullptr) {
        GTEST_SKIP() << "only the C locale was tried: " << playertest::DecimalCommaLocale().why;
    }
}

// Without a control every call answers -1, and that -1 is no refusal: the engine offers the control
// nothing and never waits for it; a double click with no pane selected keeps the channels.
TEST(PlaybackWithoutControl, WrapperAnswersMinusOneAndNothingIsOffered) {
    KelVadPlayer none;
    EXPECT_FALSE(none.Exists());
    EXPECT_EQ(none.vms_getsplitmode(), -1);
    EXPECT_EQ(none.vms_getselectpos(), -1);
    EXPECT_EQ(none.vms_setvolume(5), -1);
    EXPECT_EQ(none.vms_capture("/tmp/x.bmp"), -1);
    int32_t w = 0, h = 0, bpp = 0;
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(none.vms_getsnapshot(buffer.data(), &w, &h, &bpp), -1);
    EXPECT_EQ(none.vms_setstreamdata(0, 0, 0, 0, 1, kBlankH264FrameSize, kBlankH264Frame), -1);

    ::setenv("OSTRAKEL_REGISTRY_DIR", "/nonexistent-registry", 1); // nothing registered: no control
    CQuorinDlg dlg;
    dlg.OnInitDialog();
    ::unsetenv("OSTRAKEL_REGISTRY_DIR");
    EXPECT_FALSE(dlg.m_pPlayer->Exists());
    int offers = 0;
    int waits = 0;
    dlg.m_pPlayer->streamObserver = [&](const KelVadPlayer::StreamCall&) { ++offers; };
    dlg.waitHook = [&](int) { ++waits; };
    Packet key(kBlankH264Frame, kBlankH264Frame + kBlankH264FrameSize);
    Packet slice{0, 0, 0, 1, 0x01, 0x9A};
    Packet reference{0, 0, 0, 1, 0x41, 0x9A};
    std::vector<uint8_t> silence(640, 0);
    dlg.FeedStream(false, key.data(), static_cast<int>(key.size()), 0, key[4]);
    dlg.FeedStream(false, reference.data(), static_cast<int>(reference.size()), 1, 0x41);
    dlg.FeedStream(false, slice.data(), static_cast<int>(slice.size()), 2, 0x01);
    dlg.FeedStream(true, silence.data(), static_cast<int>(silence.size()), 0, 0);
    EXPECT_EQ(offers, 0);
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(dlg.m_controlFull, 0);

    dlg.m_dataCtrl.m_channelEnabled = {0, 1, 0, 0};
    dlg.OnVideoDoubleClick();
    EXPECT_EQ(dlg.m_dataCtrl.m_channelEnabled, (std::array<int, 4>{0, 1, 0, 0}));
    EXPECT_EQ(dlg.m_playState, kStateSeek);
}

// A card plays without a control and the window keeps answering: the position follows the stream,
// a click posted to the play button is acted on, and no tick waits for a control that is not there.
TEST(PlaybackWithoutControl, WindowKeepsAnsweringWhileACardPlays) {
    ::setenv("OSTRAKEL_REGISTRY_DIR", "/nonexistent-registry", 1);
    CQuorinDlg dlg;
    dlg.OnInitDialog();
    ::unsetenv("OSTRAKEL_REGISTRY_DIR");
    ASSERT_FALSE(dlg.m_pPlayer->Exists());
    int offers = 0;
    int packetWaits = 0;
    // The black picture a load sends each channel once is no packet of the card.
    dlg.m_pPlayer->streamObserver = [&](const KelVadPlayer::StreamCall& c) { offers += c.data != kBlankH264Frame; };
    // The waits still happen as they would; the hook only counts the ones spent on packets.
    dlg.waitHook = [&](int ms) {
        packetWaits += ms == 2 ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    dlg.show();
    ASSERT_TRUE(dlg.OpenPath(CardFolder().string()));
    ASSERT_EQ(dlg.m_rowCount, 2);

    // Events keep flowing while it plays: the stream reaches its second second, and a timer of the
    // test fires on the way.
    int timerShots = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++timerShots; });
    probe.start(1);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return dlg.m_playState == kStatePlaying && dlg.m_curFields.ss >= 1 && timerShots >= 10; },
        std::chrono::seconds(60)));

    // A click goes through the event queue like the user's: pause.
    QWidget* play = dlg.Button(CQuorinDlg::kIdPlay);
    const QPointF centre(play->width() / 2.0, play->height() / 2.0);
    QCoreApplication::postEvent(play,
                                new QMouseEvent(QEvent::MouseButtonPress, centre, play->mapToGlobal(centre),
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(play,
                                new QMouseEvent(QEvent::MouseButtonRelease, centre, play->mapToGlobal(centre),
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    EXPECT_TRUE(testsupport::WaitFor([&] { return dlg.m_playState == kStatePaused && dlg.m_playing == 0; },
                                     std::chrono::seconds(60)));
    EXPECT_EQ(offers, 0);
    EXPECT_EQ(packetWaits, 0);
}

// A double click on the video reaches the window before the control acts on it: the engine reads the
// clicked pane alone, and all four again after the second double click.
TEST_F(PlaybackTest, DoubleClickOnTheVideoChoosesTheChannelsToRead) {
    m_dlg->waitHook = [](int) {};
    QWidget* video = m_dlg->m_pPlayer->Window();
    ASSERT_NE(video, nullptr);
    auto doubleClick = [&](QPoint p) {
        const QPointF at(p);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent e(type, at, video->mapToGlobal(at), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(video, &e);
        }
    };
    ASSERT_EQ(m_dlg->m_pPlayer->vms_getsplitmode(), 4);
    int selectedBefore = -9;
    int splitBefore = -9;
    m_dlg->m_pPlayer->onVideoDoubleClick = [&] {
        selectedBefore = m_dlg->m_pPlayer->vms_getselectpos();
        splitBefore = m_dlg->m_pPlayer->vms_getsplitmode();
        m_dlg->OnVideoDoubleClick();
    };
    // The lower right pane of the 2 x 2 view.
    doubleClick(QPoint(video->width() * 3 / 4, video->height() * 3 / 4));
    EXPECT_EQ(splitBefore, 4);
    ASSERT_GE(selectedBefore, 0);
    ASSERT_LE(selectedBefore, 3);
    std::array<int, 4> one{0, 0, 0, 0};
    one[static_cast<size_t>(selectedBefore)] = 1;
    EXPECT_EQ(m_dlg->m_dataCtrl.m_channelEnabled, one);
    EXPECT_EQ(m_dlg->m_playState, kStateSeek);
    EXPECT_TRUE(testsupport::WaitFor([&] { return m_dlg->m_pPlayer->vms_getsplitmode() == 1; },
                                     std::chrono::seconds(10)));
    doubleClick(QPoint(video->width() / 2, video->height() / 2));
    EXPECT_EQ(splitBefore, 1);
    EXPECT_EQ(m_dlg->m_dataCtrl.m_channelEnabled, (std::array<int, 4>{1, 1, 1, 1}));
}

// Card player_late: the front camera's recording holds 12:00:20-23 with its audio, the rear camera's
// starts two seconds later (22-25, ten pictures a second) as a recording of its own, and channel 1
// alone is read. Playing from 12:00:20, seconds 20 and 21, which only the front recording has, are
// skipped with their sound: the first thing handed over is the first picture, with the audio of its
// second, and every picture comes once. Paused, a seek to any of those seconds shows a picture and the
// time of that picture, and each step shows the next picture.
TEST_F(PlaybackTest, SecondsBeforeTheShownChannelStartsAreSkippedAndAPausedStepShowsTheNextPicture) {
    const fs::path card = fs::path(OSTRAKEL_BINARY_DIR) / "testcards" / "player_late";
    const std::vector<Packet> recorded = RecordedChunks(1, card);
    ASSERT_EQ(recorded.size(), 40u);
    m_dlg->m_dataCtrl.m_channelEnabled = {0, 1, 0, 0};
    ASSERT_TRUE(m_dlg->OpenPath(card.string()));
    ASSERT_EQ(m_dlg->m_curFields.ss, 20);

    ASSERT_TRUE(testsupport::WaitFor([&] { return m_feed.video[1].size() >= 12; }, std::chrono::seconds(60)));
    m_dlg->OnBnClickedPlay(); // pause
    ASSERT_GE(m_feed.taken.size(), 2u);
    EXPECT_EQ(std::vector<int>(m_feed.taken.begin(), m_feed.taken.begin() + 2), (std::vector<int>{1, -1}))
        << "the picture and the audio of second 22, nothing of seconds 20 and 21 before them";
    EXPECT_TRUE(std::equal(m_feed.video[1].begin(), m_feed.video[1].end(), recorded.begin()))
        << "every picture once, in recorded order";
    EXPECT_TRUE(m_feed.video[0].empty());

    for (int second : {20, 21, 22, 23}) {
        SCOPED_TRACE("paused at 12:00:" + std::to_string(second));
        m_feed.Clear();
        m_dlg->m_curFields.ss = static_cast<uint8_t>(second);
        m_dlg->m_playState = kStateSeek;
        ASSERT_TRUE(testsupport::WaitFor([&] { return m_dlg->m_playState == kStatePaused; }, std::chrono::seconds(30)));
        ASSERT_EQ(m_feed.video[1].size(), 1u) << "a paused seek shows one picture";
        const auto at = std::find(recorded.begin(), recorded.end(), m_feed.video[1][0]);
        ASSERT_NE(at, recorded.end());
        const auto shown = static_cast<size_t>(at - recorded.begin());
        const int shownSecond = 22 + static_cast<int>(shown / 10);
        EXPECT_EQ(m_dlg->m_curFields.ss, shownSecond) << "the time is the picture's";
        EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdTime)->text(), QString::asprintf("   12:00:%02d", shownSecond));
        for (size_t next = shown + 1; next < recorded.size(); ++next) {
            m_feed.Clear();
            m_dlg->OnBnClickedStepForward();
            ASSERT_TRUE(
                testsupport::WaitFor([&] { return m_dlg->m_playState == kStatePaused; }, std::chrono::seconds(30)));
            ASSERT_EQ(m_feed.video[1].size(), 1u) << "the step to picture " << next << " shows one picture";
            ASSERT_TRUE(m_feed.video[1][0] == recorded[next]) << "the step to picture " << next;
            EXPECT_EQ(m_feed.audioBlocks, 0);
        }
    }
}

// Card player_four, copied with the rear camera's files of 12:01 and 12:02 taken away: front and rear,
// front only, front only, front and rear, two seconds each. With the rear camera shown alone, the
// recordings of the front camera alone have no picture to show: they are skipped whole, their sound
// too, whether playback runs into them or a seek lands in them, and the sound heard is that of the
// recordings whose pictures are shown.
TEST_F(PlaybackTest, RecordingsThatNoShownChannelHasAreSkippedWithTheirSound) {
    testsupport::ScratchDir dir("rear_shown_alone");
    const fs::path card = dir.Path() / "card";
    fs::copy(fs::path(OSTRAKEL_BINARY_DIR) / "testcards" / "player_four", card, fs::copy_options::recursive);
    std::vector<fs::path> rearOfTheMiddleTwo;
    for (const auto& e : fs::recursive_directory_iterator(card)) {
        const std::string name = e.path().filename().string();
        if (name == "20160315_120100_DNB.avi" || name == "20160315_120200_DNB.avi") {
            rearOfTheMiddleTwo.push_back(e.path());
        }
    }
    ASSERT_EQ(rearOfTheMiddleTwo.size(), 2u);
    for (const fs::path& f : rearOfTheMiddleTwo) {
        fs::remove(f);
    }
    const std::vector<Packet> recorded = RecordedChunks(1, card);
    ASSERT_EQ(recorded.size(), 40u); // 12:00 and 12:03, ten pictures a second
    const std::vector<Packet> lastRecording(recorded.begin() + 20, recorded.end());

    m_dlg->m_dataCtrl.m_channelEnabled = {0, 1, 0, 0};
    ASSERT_TRUE(m_dlg->OpenPath(card.string()));
    ASSERT_EQ(m_dlg->m_curFields.mi, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return m_feed.video[1].size() >= recorded.size(); },
                                     std::chrono::seconds(60)));
    {
        SCOPED_TRACE("played through");
        EXPECT_TRUE(m_feed.video[1] == recorded) << "every rear picture once, in recorded order";
        EXPECT_EQ(m_feed.audioMinutes, (std::vector<int>{0, 0, 3, 3}))
            << "the sound of 12:00 and 12:03, each second once";
        EXPECT_TRUE(m_feed.video[0].empty());
    }

    struct Seek {
        int mi, ss;
    };
    for (const Seek& seek : {Seek{1, 0}, Seek{1, 1}, Seek{2, 0}, Seek{2, 1}}) {
        SCOPED_TRACE("sought to 12:0" + std::to_string(seek.mi) + ":0" + std::to_string(seek.ss));
        m_feed.Clear();
        m_dlg->m_curFields =
            PlayFields{16, 2, 15, 12, static_cast<uint8_t>(seek.mi), static_cast<uint8_t>(seek.ss)};
        m_dlg->m_playing = 1;
        m_dlg->m_playState = kStateSeek;
        ASSERT_TRUE(testsupport::WaitFor([&] { return m_feed.video[1].size() >= lastRecording.size(); },
                                         std::chrono::seconds(60)));
        EXPECT_TRUE(m_feed.video[1] == lastRecording) << "playback goes on with the rear pictures of 12:03";
        EXPECT_EQ(m_feed.audioMinutes, (std::vector<int>{3, 3})) << "the sound of 12:03 alone";
        EXPECT_EQ(m_dlg->m_curFields.mi, 3);
    }
}

} // namespace
