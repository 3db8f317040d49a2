// The map page as the tests load it: map.html written into a scratch folder with its tile server
// constant pointing at a test server, and the page's state read back by running script in it.
#pragma once

#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/player/widgets/MapPageFiles.h"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace maptest {

constexpr auto kLong = std::chrono::seconds(20);
constexpr const char* kTileServerConstant = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";

// Writes map.html into folder with its tile server constant pointing at tileBase, and the map library
// beside it.
inline std::string WritePageInto(const std::filesystem::path& folder, const std::string& tileBase,
                                 bool withLibrary = true) {
    const auto html = MapPageHtml();
    std::string page(reinterpret_cast<const char*>(html.data()), html.size());
    const size_t at = page.find(kTileServerConstant);
    EXPECT_NE(at, std::string::npos);
    page.replace(at, std::string(kTileServerConstant).size(), tileBase + "/{z}/{x}/{y}.png");
    const std::string path = (folder / "map.html").string();
    std::ofstream(path, std::ios::binary) << page;
    if (withLibrary) {
        EXPECT_TRUE(WriteMapPageSupportFiles(folder.string()));
    }
    return path;
}

inline std::string WritePage(const testsupport::ScratchDir& dir, const std::string& tileBase,
                             bool withLibrary = true) {
    return WritePageInto(dir.Path(), tileBase, withLibrary);
}

// Runs a script in the page and waits for its answer.
inline QVariant Eval(QWebEngineView& view, const QString& script) {
    std::optional<QVariant> answer;
    view.page()->runJavaScript(script, [&answer](const QVariant& v) { answer = v; });
    EXPECT_TRUE(testsupport::WaitFor([&] { return answer.has_value(); }, kLong)) << script.toStdString();
    return answer.value_or(QVariant());
}

struct Position {
    double centreLat, centreLng, markerLat, markerLng;
    int zoom;
};

// Where the page's map is centred and its marker stands; all zero when the page has no map.
inline Position Where(QWebEngineView& view) {
    const QVariantList v = Eval(view, "(typeof map === 'undefined' || !map) ? [] : [map.getCenter().lat, "
                                      "map.getCenter().lng, marker.getLatLng().lat, marker.getLatLng().lng, "
                                      "map.getZoom()]")
                               .toList();
    if (v.size() != 5)
        return {};
    return {v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble(), v[4].toInt()};
}

// Waits until the page's marker stands where target says it should when the page's answer arrives
// (nothing: nowhere yet), asking the page again as each answer comes in, so a page that replaces the
// one asked shows in the next answer. seen, when given, describes the last answer.
inline bool WaitForMarkerAt(QWebEngineView& view, std::function<std::optional<std::pair<double, double>>()> target,
                            std::chrono::milliseconds deadline = kLong, std::string* seen = nullptr) {
    struct State {
        std::function<std::optional<std::pair<double, double>>()> target;
        bool asking = false;
        bool there = false;
        bool waitEnded = false; // an answer after the wait finds what target reads gone
        std::string seen;
    };
    // The last answer may arrive after the wait has given up.
    const auto state = std::make_shared<State>();
    state->target = std::move(target);
    const QString script = QStringLiteral("(typeof marker === 'undefined' || !marker) ? [] : "
                                          "[marker.getLatLng().lat, marker.getLatLng().lng]");
    const bool there = testsupport::WaitFor(
        [&] {
            if (!state->asking && !state->there) {
                state->asking = true;
                view.page()->runJavaScript(script, [state](const QVariant& v) {
                    state->asking = false;
                    if (state->waitEnded)
                        return;
                    const QVariantList at = v.toList();
                    const auto want = state->target();
                    state->there = want && at.size() == 2 && std::abs(at[0].toDouble() - want->first) < 1e-9 &&
                                   std::abs(at[1].toDouble() - want->second) < 1e-9;
                    std::ostringstream text;
                    text.precision(10);
                    if (at.size() == 2)
                        text << "marker at " << at[0].toDouble() << ", " << at[1].toDouble();
                    else
                        text << "no marker";
                    if (want)
                        text << ", wanted at " << want->first << ", " << want->second;
                    state->seen = text.str();
                });
            }
            return state->there;
        },
        deadline);
    state->waitEnded = true;
    if (seen != nullptr)
        *seen = state->seen;
    return there;
}

// The same for a fixed place; a failure to get there is reported.
inline bool WaitForMarker(QWebEngineView& view, double lat, double lng, std::chrono::milliseconds deadline = kLong) {
    std::string seen;
    const bool there = WaitForMarkerAt(
        view, [lat, lng] { return std::optional<std::pair<double, double>>({lat, lng}); }, deadline, &seen);
    EXPECT_TRUE(there) << seen;
    return there;
}

} // namespace maptest
