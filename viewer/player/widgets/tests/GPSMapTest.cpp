// The map page in Qt WebEngine on the offscreen platform, with its tiles from a small tile server that
// the test runs on 127.0.0.1: the page's contract, the script bridge and the offline and unreachable
// cases.
#include "tools/testsupport/ScratchDir.h"
#include "tools/testsupport/WidgetTestSupport.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/player/widgets/MapPageFiles.h"
#include "viewer/player/widgets/tests/MapTestPage.h"
#include "viewer/player/widgets/tests/MapTileServer.h"

#include <gtest/gtest.h>

#include "tools/testsupport/QtTestApp.h"

#include <QApplication>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>

// The web engine's own code (Chromium, as Debian builds it) frees some objects with a sized delete of
// another type; that is not this program's fault, so the address-sanitized build looks past it here.
extern "C" __attribute__((used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

namespace {

// WebEngine wants OpenGL contexts shared, set before the application object exists.
[[maybe_unused]] const bool kShareContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();
[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

constexpr const char* kProgram = "test_player_map";

using maptest::Eval;
using maptest::kLong;
using maptest::kTileServerConstant;
using maptest::Position;
using maptest::WritePage;
using maptest::Where;
using TileServer = maptest::MapTileServer;

// A port on which nothing listens.
quint16 ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

struct MapRig {
    GPSMap map;
    bool online = true;
    std::vector<std::pair<QString, bool>> answers;
    int loads = 0; // loads ended
    explicit MapRig(const std::string& page) {
        map.SetConnectedProbe([this] { return online; });
        QObject::connect(&map, &GPSMap::scriptCalled, [this](QString f, bool ran) { answers.emplace_back(f, ran); });
        QObject::connect(&map, &QWebEngineView::loadFinished, [this](bool) { ++loads; });
        map.resize(300, 196);
        map.show();
        map.Navigate(page);
        EXPECT_TRUE(testsupport::WaitFor([&] { return loads > 0; }, kLong));
    }
    // Calls through the bridge and waits for the page's answer.
    bool Call(const std::vector<std::string>& args, const std::string& function = "setPos") {
        const size_t before = answers.size();
        if (!map.CallScript(function, args))
            return false;
        EXPECT_TRUE(testsupport::WaitFor([&] { return answers.size() > before; }, kLong));
        return answers.size() > before && answers.back().second;
    }
    QString BodyText() { return Eval(map, "document.body.innerText").toString(); }
};

TEST(MapPage, PageFileKeepsItsFormAndContract) {
    const auto html = MapPageHtml();
    const std::string page(reinterpret_cast<const char*>(html.data()), html.size());
    ASSERT_GT(page.size(), 3u);
    EXPECT_EQ(page.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(page.find('\n'), page.find("\r\n") + 1); // CR LF line ends
    for (const char* part : {"function initialize()", "function setPos(lat, lng)", "\"map_canvas\"", "-34.397",
                             "120.844", ", 15)", "Cannot connect to map data", "Arial", "leaflet/leaflet.min.js",
                             kTileServerConstant, "X-UA-Compatible"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    // No script is fetched from elsewhere.
    EXPECT_EQ(page.find("<script type=\"text/javascript\" src=\"http"), std::string::npos);
    for (const MapPageFile& f : MapPageSupportFiles())
        EXPECT_GT(f.bytes.size(), 100u) << f.relativePath;
}

TEST(GPSMap, ScriptArgumentsReachThePageAsNumbersOnly) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {{"37.566535", 37.566535}, {"-34.397", -34.397}, {"  +12.5", 12.5},
                          {"abc", 0.0},             {"1); alert(2", 1.0},  {"", 0.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(GPSMap::ScriptNumber(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isnan(GPSMap::ScriptNumber("nan")));
    const QString call = GPSMap::ScriptCall("setPos", {37.566535, -0.5});
    EXPECT_TRUE(call.contains("window.setPos(37.566535000000002, -0.5)")) << call.toStdString();
    EXPECT_TRUE(GPSMap::ScriptCall("setPos", {GPSMap::ScriptNumber("inf"), 0}).contains("Infinity, 0"));
    for (const char* bad : {"", "set Pos", "setPos;alert(1)", "1abc", "a.b", "f()"})
        EXPECT_TRUE(GPSMap::ScriptCall(bad, {}).isEmpty()) << bad;
}

TEST(GPSMap, MapStartsAtTheDefaultAndSetPosMovesMarkerAndCentre) {
    TileServer tiles;
    testsupport::ScratchDir dir("gpsmap-online");
    MapRig rig(WritePage(dir, "http://127.0.0.1:" + std::to_string(tiles.Port())));
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return Eval(rig.map, "typeof tileShown !== 'undefined' && tileShown === true").toBool(); }, kLong))
        << rig.BodyText().toStdString() << " tiles served " << tiles.Served() << " library "
        << Eval(rig.map, "typeof L").toString().toStdString();
    EXPECT_GT(tiles.Served(), 0);
    EXPECT_TRUE(Eval(rig.map, "document.getElementById('map_canvas') !== null").toBool());
    EXPECT_EQ(Eval(rig.map, "document.querySelectorAll('.leaflet-marker-icon').length").toInt(), 1);
    Position p = Where(rig.map);
    EXPECT_NEAR(p.centreLat, -34.397, 1e-9);
    EXPECT_NEAR(p.centreLng, 120.844, 1e-9);
    EXPECT_NEAR(p.markerLat, -34.397, 1e-9);
    EXPECT_NEAR(p.markerLng, 120.844, 1e-9);
    EXPECT_EQ(p.zoom, 15);
    widgettest::SaveScreenshot(widgettest::Grab(rig.map), kProgram, "map-start");

    EXPECT_TRUE(rig.Call({"37.566535", "126.978000"}));
    p = Where(rig.map);
    EXPECT_NEAR(p.markerLat, 37.566535, 1e-9);
    EXPECT_NEAR(p.markerLng, 126.978, 1e-9);
    EXPECT_NEAR(p.centreLat, 37.566535, 1e-6);
    EXPECT_NEAR(p.centreLng, 126.978, 1e-6);
    EXPECT_EQ(Eval(rig.map, "document.querySelectorAll('.leaflet-marker-icon').length").toInt(), 1);
    widgettest::SaveScreenshot(widgettest::Grab(rig.map), kProgram, "map-moved");

    // A text that is not a number reaches the page as 0; script text in an argument stays a number.
    EXPECT_TRUE(rig.Call({"abc", "12"}));
    p = Where(rig.map);
    EXPECT_NEAR(p.markerLat, 0.0, 1e-9);
    EXPECT_NEAR(p.markerLng, 12.0, 1e-9);
    EXPECT_TRUE(rig.Call({"1); document.body.innerHTML = 'gone'; (2", "3"}));
    p = Where(rig.map);
    EXPECT_NEAR(p.markerLat, 1.0, 1e-9);
    EXPECT_NEAR(p.markerLng, 3.0, 1e-9);
    EXPECT_TRUE(Eval(rig.map, "document.getElementById('map_canvas') !== null").toBool());

    // A page without the function answers false; a name that is not a plain name is never sent.
    EXPECT_FALSE(rig.Call({}, "noSuchFunction"));
    EXPECT_FALSE(rig.map.CallScript("setPos(0,0);setPos", {"5", "5"}));

    // Offline: FALSE at once and the page is not touched.
    rig.online = false;
    EXPECT_FALSE(rig.map.CallScript("setPos", {"50", "50"}));
    p = Where(rig.map);
    EXPECT_NEAR(p.markerLat, 1.0, 1e-9);
}

// A call made while the page loads again waits for the loaded page: sent at once it would run in the
// page being replaced (or before the new one has built its map), and the marker would end at the
// page's default point. Of two waiting calls the newer one is made and the older one answered as not
// run.
TEST(GPSMap, CallsMadeWhileThePageLoadsReachTheLoadedPage) {
    TileServer tiles;
    testsupport::ScratchDir dir("gpsmap-reload");
    const std::string page = WritePage(dir, "http://127.0.0.1:" + std::to_string(tiles.Port()));
    MapRig rig(page);
    ASSERT_TRUE(rig.Call({"10", "20"}));
    struct Case {
        const char* what;
        std::function<void(GPSMap&)> load;
    };
    const Case cases[] = {{"loaded again", [](GPSMap& map) { map.Refresh(); }},
                          {"page asked for again", [&page](GPSMap& map) { map.Navigate(page); }},
                          // The first load ends unfinished; the calls wait for the second.
                          {"loaded again during a load", [&page](GPSMap& map) {
                               map.Navigate(page);
                               map.Refresh();
                           }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.answers.clear();
        const int loadsBefore = rig.loads;
        c.load(rig.map);
        ASSERT_TRUE(rig.map.CallScript("setPos", {"-33.8688", "151.2093"}));
        ASSERT_TRUE(rig.map.CallScript("setPos", {"37.566535", "126.978"}));
        ASSERT_TRUE(testsupport::WaitFor([&] { return rig.loads > loadsBefore && rig.answers.size() == 2; }, kLong))
            << "loads " << rig.loads - loadsBefore << ", answers " << rig.answers.size();
        EXPECT_EQ(rig.answers[0], (std::pair<QString, bool>("setPos", false)));
        EXPECT_EQ(rig.answers[1], (std::pair<QString, bool>("setPos", true)));
        const Position p = Where(rig.map);
        EXPECT_NEAR(p.markerLat, 37.566535, 1e-9);
        EXPECT_NEAR(p.markerLng, 126.978, 1e-9);
        EXPECT_NEAR(p.centreLat, 37.566535, 1e-6);
        EXPECT_NEAR(p.centreLng, 126.978, 1e-6);
        EXPECT_EQ(Eval(rig.map, "document.querySelectorAll('.leaflet-marker-icon').length").toInt(), 1);
    }
    // Once the page has loaded, calls go at once again.
    EXPECT_TRUE(rig.Call({"1", "2"}));
    EXPECT_NEAR(Where(rig.map).markerLat, 1.0, 1e-9);
}

// The window loads the page, and asks for it again while that load runs (the card's open refreshes the
// map just after the window navigated it). The engine mostly folds such a reload into the running load
// and reports no start of its own; whatever it does, a call made after the reload was asked for, and a
// call made once the page stands, reach the page that stays.
TEST(GPSMap, ReloadAskedWhileThePageLoadsLeavesCallsReachingThePage) {
    TileServer tiles;
    testsupport::ScratchDir dir("gpsmap-reload-during-load");
    const std::string page = WritePage(dir, "http://127.0.0.1:" + std::to_string(tiles.Port()));
    for (const int delayMs : {0, 20, 100}) {
        SCOPED_TRACE("reload " + std::to_string(delayMs) + " ms after the load started");
        GPSMap map;
        map.SetConnectedProbe([] { return true; });
        std::vector<std::pair<QString, bool>> answers;
        QObject::connect(&map, &GPSMap::scriptCalled, [&answers](QString f, bool ran) { answers.emplace_back(f, ran); });
        bool reloaded = false;
        QObject::connect(&map, &QWebEngineView::loadStarted, &map, [&map, &reloaded, delayMs] {
            QTimer::singleShot(delayMs, &map, [&map, &reloaded] {
                if (!reloaded) {
                    reloaded = true;
                    map.Refresh();
                }
            });
        });
        map.resize(300, 196);
        map.show();
        map.Navigate(page);
        ASSERT_TRUE(testsupport::WaitFor([&] { return reloaded; }, kLong));

        ASSERT_TRUE(map.CallScript("setPos", {"-33.8688", "151.2093"}));
        maptest::WaitForMarker(map, -33.8688, 151.2093);
        ASSERT_TRUE(testsupport::WaitFor([&] { return !map.page()->isLoading(); }, kLong));
        // The first call may have run in the page the reload replaced, and its answer may come from
        // there after the marker shows in the new page: every answer after it is the second call's.
        ASSERT_TRUE(testsupport::WaitFor([&] { return !answers.empty(); }, kLong));
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_TRUE(map.CallScript("setPos", {"37.566535", "126.978"}));
        maptest::WaitForMarker(map, 37.566535, 126.978);
        EXPECT_TRUE(testsupport::WaitFor([&] { return answers.size() > 1; }, kLong));
        EXPECT_EQ(std::vector(answers.begin() + 1, answers.end()),
                  (std::vector<std::pair<QString, bool>>{{"setPos", true}}));
    }
}

// A load the view did not ask for, as the engine starts a reload asked during a load only once that
// load has ended: the newest calls made in the page it replaces are made again in the new page, and
// answered only the once.
TEST(GPSMap, LoadStartedUnaskedGetsTheNewestCallsAgain) {
    TileServer tiles;
    testsupport::ScratchDir dir("gpsmap-unasked-load");
    MapRig rig(WritePage(dir, "http://127.0.0.1:" + std::to_string(tiles.Port())));
    ASSERT_TRUE(rig.Call({"10", "20"}));
    ASSERT_TRUE(rig.Call({"37.566535", "126.978"}));
    rig.answers.clear();
    const int loadsBefore = rig.loads;
    rig.map.page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(testsupport::WaitFor([&] { return rig.loads > loadsBefore && !rig.map.page()->isLoading(); }, kLong));
    maptest::WaitForMarker(rig.map, 37.566535, 126.978);
    // An answer of the call made again would have come with it.
    EXPECT_TRUE(rig.answers.empty());
    // The page asked for afresh starts at its default point: nothing is made again there.
    rig.map.Refresh();
    ASSERT_TRUE(testsupport::WaitFor([&] { return rig.loads > loadsBefore + 1 && !rig.map.page()->isLoading(); }, kLong));
    const Position p = Where(rig.map);
    EXPECT_NEAR(p.markerLat, -34.397, 1e-9);
    EXPECT_NEAR(p.markerLng, 120.844, 1e-9);
}

// The engine may drop an asked load without reporting anything: a reload stopped in the turn that
// asked for it never reports a start or an end. Calls wait for such a load only a while, then reach the
// page that stands; later calls go at once, and the next load is followed as before.
TEST(GPSMap, LoadThatNeverReportsStillLetsCallsReachThePage) {
    TileServer tiles;
    testsupport::ScratchDir dir("gpsmap-dropped-load");
    MapRig rig(WritePage(dir, "http://127.0.0.1:" + std::to_string(tiles.Port())));
    ASSERT_TRUE(rig.Call({"10", "20"}));
    int reports = 0;
    QObject::connect(rig.map.page(), &QWebEnginePage::loadingChanged, [&reports] { ++reports; });
    rig.map.SetLoadReportTimeout(std::chrono::milliseconds(200));
    rig.map.Refresh();
    rig.map.page()->triggerAction(QWebEnginePage::Stop);
    // Held until the wait for the load's report ends; once made, the page answers.
    rig.answers.clear();
    ASSERT_TRUE(rig.map.CallScript("setPos", {"37.566535", "126.978"}));
    EXPECT_TRUE(testsupport::WaitFor([&] { return !rig.answers.empty(); }, kLong));
    const size_t before = rig.answers.size();
    EXPECT_TRUE(rig.map.CallScript("setPos", {"1", "2"}));
    EXPECT_TRUE(testsupport::WaitFor([&] { return rig.answers.size() > before; }, kLong));
    if (reports != 0) {
        // Whether the engine drops the load stopped in the turn that asked for it is its own timing.
        GTEST_SKIP() << "the engine reported the load it was asked for and then stopped (" << reports
                     << " reports): no load was dropped here, so there was nothing to wait out";
    }

    const int loadsBefore = rig.loads;
    rig.map.Refresh();
    ASSERT_TRUE(rig.map.CallScript("setPos", {"37.566535", "126.978"}));
    EXPECT_TRUE(maptest::WaitForMarker(rig.map, 37.566535, 126.978));
    EXPECT_GT(rig.loads, loadsBefore);
}

// Without a page there is nothing to call: FALSE, and no answer follows.
TEST(GPSMap, NoPageLoadedAnswersFalseAndNothingArrives) {
    GPSMap map;
    map.SetConnectedProbe([] { return true; });
    int answers = 0;
    QObject::connect(&map, &GPSMap::scriptCalled, [&answers](QString, bool) { ++answers; });
    EXPECT_FALSE(map.CallScript("setPos", {"37.5", "127.0"}));
    // A later page load (an empty one) proves any answer of the refused call would have arrived by then.
    bool loaded = false;
    QObject::connect(&map, &QWebEngineView::loadFinished, [&loaded](bool) { loaded = true; });
    map.setHtml(QStringLiteral("<html><body></body></html>"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return loaded; }, kLong));
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(map.CallScript("setPos", {"1", "2"}));
    ASSERT_TRUE(testsupport::WaitFor([&] { return answers == 1; }, kLong));
}

TEST(GPSMap, UnreachableTileServerShowsTheFailureText) {
    testsupport::ScratchDir dir("gpsmap-unreachable");
    MapRig rig(WritePage(dir, "http://127.0.0.1:" + std::to_string(ClosedPort())));
    ASSERT_TRUE(testsupport::WaitFor([&] { return rig.BodyText() == "Cannot connect to map data"; }, kLong))
        << rig.BodyText().toStdString();
    widgettest::SaveScreenshot(widgettest::Grab(rig.map), kProgram, "map-unreachable");
    // Later calls still run, and change nothing.
    EXPECT_TRUE(rig.Call({"37.5", "127.0"}));
    EXPECT_EQ(rig.BodyText(), "Cannot connect to map data");
}

TEST(GPSMap, MissingMapLibraryShowsTheFailureText) {
    testsupport::ScratchDir dir("gpsmap-nolibrary");
    TileServer tiles;
    MapRig rig(WritePage(dir, "http://127.0.0.1:" + std::to_string(tiles.Port()), false));
    ASSERT_TRUE(testsupport::WaitFor([&] { return rig.BodyText() == "Cannot connect to map data"; }, kLong))
        << rig.BodyText().toStdString();
    EXPECT_EQ(tiles.Served(), 0);
}

} // namespace
