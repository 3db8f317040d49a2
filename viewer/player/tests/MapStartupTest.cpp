// The viewer's start-up with a card given, as the program makes it: the window navigates its map page,
// the card opens (and loads the page again) on the first pass of the event loop, and the first tick of
// the open's timer navigates once more. The page in the program folder takes its tiles from a tile
// server on 127.0.0.1; the marker must reach the playing second's fix. This program has the one test:
// its program folder's map.html is the test's own.

#include "ControlLibraryTest.h"
#include "RecordedFix.h"
#include "platform/paths/PathParts.h"
#include "tools/testsupport/QtTestApp.h"
#include "viewer/player/CQuorinDlg.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/player/widgets/tests/MapTestPage.h"
#include "viewer/player/widgets/tests/MapTileServer.h"
#include "viewer/recording/tests/InstallLanguageTable.h"

#include <QTimer>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

class MapStartupTest : public playertest::ControlLibraryTest {
protected:
    static void SetUpTestSuite() {
        testsupport::InstallLanguageTable();
        ControlLibraryTest::SetUpTestSuite();
    }
};

// The program opens the card on the first pass of its event loop. How far the map page's first load has
// come by then depends on the machine: on this offscreen platform the engine mostly reports the load
// only after the open and the timer's navigation; on a real display it reports it before. Both orders
// are made here.
TEST_F(MapStartupTest, MarkerFollowsThePlayingPositionFromStartUp) {
    maptest::MapTileServer tiles;
    std::string folder;
    GetModuleFolder(folder);
    maptest::WritePageInto(folder, "http://127.0.0.1:" + std::to_string(tiles.Port()));
    const std::string card = playertest::CardFolder().string();

    for (const bool openOnceTheLoadStarted : {false, true}) {
        SCOPED_TRACE(openOnceTheLoadStarted ? "card opened once the page's load started"
                                            : "card opened on the first pass of the event loop");
        CQuorinDlg dlg;
        dlg.waitHook = [](int) {};
        ASSERT_TRUE(dlg.OnInitDialog());
        ASSERT_NE(dlg.m_map, nullptr);
        GPSMap& map = *dlg.m_map;
        // The machine's network state is no part of this test: the tiles come from 127.0.0.1.
        map.SetConnectedProbe([] { return true; });
        dlg.show();
        auto open = [&dlg, card] { QTimer::singleShot(0, &dlg, [&dlg, card] { dlg.OpenPath(card); }); };
        if (openOnceTheLoadStarted) {
            QObject::connect(&map, &QWebEngineView::loadStarted, &dlg, open, Qt::SingleShotConnection);
        } else {
            open();
        }

        // The marker is held against the fix of the second playing when the page answers. Playback ends
        // on the card's last second, which has a fix.
        std::string seen;
        const bool reached = maptest::WaitForMarkerAt(
            map, [&dlg] { return playertest::RecordedFixDegrees(dlg); }, std::chrono::seconds(40), &seen);
        EXPECT_TRUE(reached) << seen << " (" << static_cast<int>(dlg.m_curFields.mi) << ":"
                             << static_cast<int>(dlg.m_curFields.ss) << "), tiles served " << tiles.Served();
        EXPECT_EQ(dlg.m_firstRun, 0); // the open's timer navigated the page once more
    }
}

} // namespace
