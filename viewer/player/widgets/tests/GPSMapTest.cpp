// The map page in Qt WebEngine on the offscreen platform, with its tiles from a small tile server that
// the test runs on 127.0.0.1: the page's contract, the script bridge and the offline and unreachable
// cases.
#include "tools/testsupport/ScratchDir.h"
#include "tools/testsupport/WidgetTestSupport.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/player/widgets/MapPageFiles.h"

#include <gtest/gtest.h>

#include "tools/testsupport/QtTestApp.h"

#include <QApplication>
#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <fstream>
#include <optional>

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
constexpr auto kLong = std::chrono::seconds(20);
constexpr const char* kTileServerConstant = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";

// Answers every request with one 256 x 256 PNG tile and counts the requests.
class TileServer : public QObject {
public:
    TileServer() {
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(QColor(0xd8, 0xe8, 0xc8));
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_requests[socket].append(socket->readAll());
                    if (!m_requests[socket].contains("\r\n\r\n"))
                        return;
                    ++m_served;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nAccess-Control-Allow-Origin: *\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(m_png.size()) + "\r\nConnection: close\r\n\r\n" + m_png);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 Port() const { return m_server.serverPort(); }
    int Served() const { return m_served; }

private:
    QTcpServer m_server;
    QByteArray m_png;
    std::map<QTcpSocket*, QByteArray> m_requests;
    int m_served = 0;
};

// A port on which nothing listens.
quint16 ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Writes map.html with its tile server constant pointing at tileBase, and the map library beside it.
std::string WritePage(const testsupport::ScratchDir& dir, const std::string& tileBase, bool withLibrary = true) {
    const auto html = MapPageHtml();
    std::string page(reinterpret_cast<const char*>(html.data()), html.size());
    const size_t at = page.find(kTileServerConstant);
    EXPECT_NE(at, std::string::npos);
    page.replace(at, std::string(kTileServerConstant).size(), tileBase + "/{z}/{x}/{y}.png");
    const std::string path = dir.File("map.html");
    std::ofstream(path, std::ios::binary) << page;
    if (withLibrary) {
        EXPECT_TRUE(WriteMapPageSupportFiles(dir.Path().string()));
    }
    return path;
}

// Runs a script in the page and waits for its answer.
QVariant Eval(GPSMap& map, const QString& script) {
    std::optional<QVariant> answer;
    map.page()->runJavaScript(script, [&answer](const QVariant& v) { answer = v; });
    EXPECT_TRUE(testsupport::WaitFor([&] { return answer.has_value(); }, kLong)) << script.toStdString();
    return answer.value_or(QVariant());
}

struct Position {
    double centreLat, centreLng, markerLat, markerLng;
    int zoom;
};

Position Where(GPSMap& map) {
    const QVariantList v =
        Eval(map, "[map.getCenter().lat, map.getCenter().lng, marker.getLatLng().lat, marker.getLatLng().lng, "
                  "map.getZoom()]")
            .toList();
    if (v.size() != 5)
        return {};
    return {v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble(), v[4].toInt()};
}

struct MapRig {
    GPSMap map;
    bool online = true;
    std::vector<std::pair<QString, bool>> answers;
    explicit MapRig(const std::string& page) {
        map.SetConnectedProbe([this] { return online; });
        QObject::connect(&map, &GPSMap::scriptCalled, [this](QString f, bool ran) { answers.emplace_back(f, ran); });
        map.resize(300, 196);
        map.show();
        bool loaded = false;
        QObject::connect(&map, &QWebEngineView::loadFinished, [&loaded](bool) { loaded = true; });
        map.Navigate(page);
        EXPECT_TRUE(testsupport::WaitFor([&] { return loaded; }, kLong));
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
