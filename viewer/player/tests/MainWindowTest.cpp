// The main window on the offscreen platform with a 1920 x 1080 screen and the real control library:
// the layout table and the 16:9 arithmetic, both layouts as placed on the widgets, screenshots with
// pixel probes, every view command clicked, the play buttons per state, the keys that never close the
// window, moving it by its background, its end, the hour's log read while in full screen, and the
// position texts and list row that playback and leaving full screen bring up to date.

#include "ControlLibraryTest.h"
#include "RecordedFix.h"
#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/ScratchDir.h"
#include "tools/testsupport/WidgetTestSupport.h"
#include "viewer/controls/CBitSlider.h"
#include "viewer/controls/CxSkinButton.h"
#include "viewer/controls/DlgProgress.h"
#include "viewer/player/CQuorinDlg.h"
#include "viewer/player/KelVadPlayer.h"
#include "viewer/player/PlaybackText.h"
#include "viewer/player/gdi_using.h"
#include "viewer/player/safe_array.h"
#include "viewer/player/widgets/CDlgGraph.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/player/widgets/tests/MapTestPage.h"
#include "viewer/player/widgets/tests/MapTileServer.h"
#include "viewer/recording/FrameSet.h"
#include "viewer/recording/GpsFix.h"
#include "viewer/recording/tests/InstallLanguageTable.h"
#include "viewer/res/skin/SkinBitmaps.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace mainwin;

constexpr const char* kProgram = "test_player_mainwindow";

// One offscreen screen of 1920 x 1080, set before the application object exists; the web engine of
// the map page wants OpenGL contexts shared.
[[maybe_unused]] const bool kScreen = [] {
    const fs::path folder = testsupport::NewProgramScratchDir("mainwindow-screen");
    const fs::path config = folder / "screen.json";
    std::ofstream(config) << R"({"screens": [{"name": "main", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                             R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();
using playertest::CardFolder;
using playertest::RecordedFix;
using playertest::RecordedFixDegrees;

QString Caption(const char* key) {
    return QString::fromStdString(LoadCaption(key));
}

// Whether a button's face shows a skin picture (the picture stretched over the button).
bool ShowsPicture(CxSkinButton* button, int bitmap) {
    const QImage face = widgettest::Grab(*button);
    const QImage picture = SkinBitmap(bitmap).scaled(face.size()).convertToFormat(QImage::Format_RGB32);
    return !picture.isNull() && face == picture;
}

// The test card's pixel colour equality, ignoring alpha.
bool SameRgb(QRgb a, QRgb b) {
    return (a & 0xFFFFFF) == (b & 0xFFFFFF);
}

class MainWindowTest : public playertest::ControlLibraryTest {
protected:
    static void SetUpTestSuite() {
        testsupport::InstallLanguageTable();
        ControlLibraryTest::SetUpTestSuite();
    }
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1920, 1080));
        m_dlg = std::make_unique<CQuorinDlg>();
        m_dlg->waitHook = [](int) {};
        ASSERT_TRUE(m_dlg->OnInitDialog());
        m_dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
    }
    void TearDown() override { m_dlg.reset(); }

    // Opens the card, lets it play into its first minute and halts it there (pause or stop); then
    // loads the map page with its tiles from the test's server (the program folder's page would fetch
    // them from the network), and gives the halted second the fix 37.566535, 126.977969.
    void OpenCardAndHaltOnTheTestPage(void (CQuorinDlg::*halt)(), const maptest::MapTileServer& tiles,
                                      const testsupport::ScratchDir& dir) {
        CQuorinDlg& d = *m_dlg;
        GPSMap& map = *d.m_map;
        ASSERT_TRUE(d.OpenPath(CardFolder().string()));
        // The first open loads the page from the program folder once more; the test's page comes after.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return d.m_firstRun == 0 && d.Text(CQuorinDlg::kIdTime)->text().startsWith("   12:00"); },
            std::chrono::seconds(30)));
        (d.*halt)();
        ASSERT_EQ(d.m_playing, 0);
        const QUrl page = QUrl::fromLocalFile(
            QString::fromStdString(maptest::WritePage(dir, "http://127.0.0.1:" + std::to_string(tiles.Port()))));
        bool loaded = false;
        const QMetaObject::Connection c =
            QObject::connect(&map, &QWebEngineView::loadFinished, &map, [&loaded](bool) { loaded = true; });
        map.Navigate(page.toLocalFile().toStdString());
        const bool stands = testsupport::WaitFor(
            [&] { return loaded && map.url() == page && !map.page()->isLoading(); }, maptest::kLong);
        QObject::disconnect(c);
        ASSERT_TRUE(stands);
        const PlayFields& at = d.m_curFields;
        HourData* hour = d.m_dataCtrl.GetHourData(at.yy, at.mm0, at.dd, at.hh);
        ASSERT_NE(hour, nullptr);
        hour->gps[static_cast<size_t>(at.mi * 60 + at.ss)] = std::make_unique<GpsFix>(GpsFix{37566535, 126977969, 0});
    }

    // Every control's place and visibility on the window against the layout's table.
    void ExpectPlacedAsComputed(bool fullScreen) {
        const auto places = ComputeLayout(fullScreen, m_dlg->size(), m_dlg->m_mapVisible != 0, m_dlg->m_ratio169 != 0);
        for (const auto& [id, place] : places) {
            SCOPED_TRACE("control " + std::to_string(id));
            QWidget* control = id == kIdVideo && m_dlg->m_pPlayer->Window() != nullptr ? m_dlg->m_pPlayer->Window()
                                                                                      : m_dlg->Control(id);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->geometry(), place.rect);
            if (id != kIdVideo) {
                EXPECT_EQ(control->isVisible(), place.visible);
            }
        }
    }
    std::unique_ptr<CQuorinDlg> m_dlg;
};

TEST(MainWindowLayout, RecordsAndPlacesAsATable) {
    EXPECT_EQ(RecordRect(0), QRect(14, 460, 477, 249)); // given as edges
    struct Case {
        bool full;
        bool map;
        int id;
        QRect rect;
        bool visible;
    };
    const QSize normal(1050, 730);
    const QSize monitor(1920, 1080);
    const Case cases[] = {
        {false, true, kIdUpdate, {317, 5, 105, 38}, true},
        {false, true, kIdCapture, {630, 5, 104, 38}, true},
        {false, true, kIdFullScreen, {925, 13, 38, 21}, true},
        {false, true, kIdRestore, {925, 13, 38, 21}, false},
        {false, true, kIdScreenRatio, {861, 13, 64, 21}, false},
        {false, true, kIdFullScreen2, {925, 13, 38, 21}, false},
        {false, true, kIdExit, {999, 13, 37, 21}, true},
        {false, true, kIdPrevMinute, {320, 673, 56, 37}, true},
        {false, true, kIdPlay, {428, 673, 52, 37}, true},
        {false, true, kIdStop, {583, 673, 53, 37}, true},
        {false, true, kIdSpeed, {679, 682, 137, 10}, true},
        {false, true, kIdVolume, {877, 682, 137, 10}, true},
        {false, true, kIdRecordList, {5, 53, 300, 385}, true},
        {false, true, kIdGraph, {321, 492, 546, 166}, true},
        {false, true, kIdGraphMode, {874, 491, 74, 33}, true},
        {false, true, kIdGx, {932, 528, 92, 15}, true},
        {false, true, kIdTime, {932, 636, 92, 15}, true},
        {false, true, kIdLongitude, {196, 493, 100, 15}, false},
        {false, false, kIdLongitude, {196, 493, 100, 15}, true},
        {false, false, kIdLatitude, {83, 493, 100, 15}, true},
        {false, false, kIdTime, {932, 636, 92, 15}, true},
        {true, false, kIdLatitude, {83, 493, 100, 15}, false},
        {false, true, kIdMapBrowser, {5, 514, 300, 196}, true},
        {false, false, kIdMapBrowser, {5, 514, 0, 0}, false},
        {false, true, kIdVideo, {317, 53, 728, 416}, true},
        {true, true, kIdScreenRatio, {861 + 870, 13, 64, 21}, true},
        {true, true, kIdRestore, {925 + 870, 13, 38, 21}, true},
        {true, true, kIdMinimize, {963 + 870, 13, 36, 21}, true},
        {true, true, kIdExit, {999 + 870, 13, 37, 21}, true},
        {true, true, kIdFullScreen, {925, 13, 38, 21}, false},
        {true, true, kIdPrevMinute, {20, 1030, 56, 37}, true},
        {true, true, kIdStop, {297, 1030, 53, 37}, true},
        {true, true, kIdSpeed, {408, 1038, 212, 10}, true},
        {true, true, kIdVolume, {685, 1038, 136, 10}, true},
        {true, true, kIdRecordList, {5, 53, 300, 385}, false},
        {true, true, kIdGraph, {321, 492, 546, 166}, false},
        {true, true, kIdOpenCard, {172, 440, 67, 28}, false},
        {true, true, kIdDate, {932, 609, 92, 15}, false},
        {true, true, kIdMapBrowser, {5, 514, 0, 0}, false},
        {true, true, kIdVideo, {5, 52, 1910, 975}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.full ? "full screen, " : "normal, ") + "control " + std::to_string(c.id));
        const auto places = ComputeLayout(c.full, c.full ? monitor : normal, c.map, false);
        ASSERT_EQ(places.count(c.id), 1u);
        EXPECT_EQ(places.at(c.id).rect, c.rect);
        EXPECT_EQ(places.at(c.id).visible, c.visible);
    }
    // Every skinned button of the table has a record and pictures that exist at the record's size.
    for (const ControlRecord& b : kButtonRecords) {
        SCOPED_TRACE("button " + std::to_string(b.id));
        const SkinRecord& r = kSkinLayout[static_cast<size_t>(b.record)];
        for (int bitmap : {r.normal, r.pushed, r.normal2, r.pushed2}) {
            if (bitmap != 0) {
                EXPECT_EQ(SkinBitmapSize(bitmap), QSize(r.w, r.h)) << bitmap;
            }
        }
    }
}

TEST(MainWindowLayout, FullScreenVideoWithAndWithoutTheSixteenByNineLetterbox) {
    struct Case {
        QRect monitor;
        bool ratio;
        QRect video;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, false, {5, 52, 1910, 975}},
        // 975 < 1910 x 0.5625: (1910 - 975 / 0.5625) / 2 = 88.3 pixels off at the left and the right.
        {{0, 0, 1920, 1080}, true, {93, 52, 1734, 975}},
        // 4:3: 663 > 1014 x 0.5625 = 570.375, 46.3 pixels off at the top and the bottom.
        {{0, 0, 1024, 768}, true, {5, 98, 1014, 571}},
        {{0, 0, 1024, 768}, false, {5, 52, 1014, 663}},
        // An area of exactly 16:9 stays whole.
        {{0, 0, 1610, 1005}, true, {5, 52, 1600, 900}},
        // A second monitor right of the first.
        {{1920, 0, 1280, 1024}, true, {1925, 154, 1270, 715}},
        {{0, 0, 2560, 1080}, true, {413, 52, 1734, 975}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.monitor.width()) + "x" + std::to_string(c.monitor.height()) +
                     (c.ratio ? " 16:9" : ""));
        EXPECT_EQ(FullScreenVideoRect(c.monitor, c.ratio), c.video);
    }
}

TEST(MainWindowHelpers, TemplatesColoursAndTexts) {
    ostd::safe_array<int> keys(3);
    keys[0] = 7;
    keys[5] = 9; // lands nowhere
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], 7);
    EXPECT_EQ(keys[5], 0);
    EXPECT_EQ(keys[2], 0);
    const ostd::safe_array<QString> labels{"0", "5", "10"};
    EXPECT_EQ(labels[3], QString());

    QImage image(40, 20, QImage::Format_RGB32);
    QPainter painter(&image);
    const QFont before = painter.font();
    {
        QFont big = before;
        big.setPixelSize(30);
        ostd::gdi_using<QFont> font(painter, big);
        EXPECT_EQ(painter.font().pixelSize(), 30);
    }
    EXPECT_EQ(painter.font(), before);
    painter.end();

    QFont font;
    CreateFontWithHeight(font, QFont(QStringLiteral("Arial")), 14);
    EXPECT_EQ(font.pixelSize(), 11); // a cell of 14 pixels
    EXPECT_EQ(WStringToCString(L"Talvorix \u00ba"), "Talvorix \xC2\xBA");

    // Statics are white, red, yellow and green; every other control has the default colours.
    EXPECT_EQ(CQuorinDlg::OnCtlColor(CQuorinDlg::kIdTime), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(CQuorinDlg::OnCtlColor(CQuorinDlg::kIdLatitude), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(CQuorinDlg::OnCtlColor(CQuorinDlg::kIdGx), QColor(0xFF, 0x00, 0x00));
    EXPECT_EQ(CQuorinDlg::OnCtlColor(CQuorinDlg::kIdGy), QColor(0xFF, 0xFF, 0x00));
    EXPECT_EQ(CQuorinDlg::OnCtlColor(CQuorinDlg::kIdGz), QColor(0x00, 0xFF, 0x00));
    EXPECT_FALSE(CQuorinDlg::OnCtlColor(CQuorinDlg::kIdRecordList).isValid());
}

TEST_F(MainWindowTest, InitialisedWindowSkinAndTexts) {
    EXPECT_EQ(m_dlg->windowTitle(), "Talvorix");
    EXPECT_TRUE(m_dlg->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(m_dlg->size(), QSize(1050, 730));
    EXPECT_FALSE(m_dlg->windowIcon().isNull());
    ASSERT_TRUE(m_dlg->m_pPlayer->Exists());
    EXPECT_EQ(m_dlg->m_pPlayer->Window()->geometry(), QRect(317, 53, 728, 416));
    ASSERT_NE(m_dlg->m_pGraph, nullptr);
    EXPECT_EQ(m_dlg->m_pGraph->GraphMode(), 0);
    EXPECT_EQ(m_dlg->m_pGraph->ValueAxis().min, -2000);
    ASSERT_NE(m_dlg->m_map, nullptr);
    EXPECT_EQ(m_dlg->m_map->page()->requestedUrl().fileName(), "map.html");
    EXPECT_EQ(m_dlg->m_dataCtrl.m_audioOn, 1);
    EXPECT_EQ(m_dlg->m_firstRun, 1);
    EXPECT_FALSE(m_dlg->m_pProgressDlg->isVisible());
    EXPECT_FALSE(m_dlg->Button(CQuorinDlg::kIdUnused1029)->isVisible());
    ExpectPlacedAsComputed(false);

    // The list's columns.
    const int widths[4] = {50, 70, 70, 93};
    const char* keys[4] = {"IDS_CAPTION_LIST_NUMBER", "IDS_CAPTION_LIST_DATE", "IDS_CAPTION_LIST_TIME",
                           "IDS_CAPTION_LIST_TYPE"};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(m_dlg->m_recordList->columnWidth(c), widths[c]);
        EXPECT_EQ(m_dlg->m_recordList->headerItem()->text(c), Caption(keys[c]));
    }
    // Tool tips by their keys, and the pictures of the normal layout.
    struct Tip {
        int id;
        const char* key;
        int bitmap;
    };
    const Tip tips[] = {
        {CQuorinDlg::kIdZoomIn, "IDS_CAPTION_TOOLTIP_GRAPH_ZOOM_OUT", 589},
        {CQuorinDlg::kIdZoomOut, "IDS_CAPTION_TOOLTIP_GRAPH_ZOOM_IN", 591},
        {CQuorinDlg::kIdFullScreen, "IDS_CAPTION_TOOLTIP_FULL", 577},
        {CQuorinDlg::kIdUpdate, "IDS_CAPTION_TOOLTIP_UPDATE", 573},
        {CQuorinDlg::kIdSetup, "IDS_CAPTION_TOOLTIP_SETUP", 571},
        {CQuorinDlg::kIdPrint, "IDS_CAPTION_TOOLTIP_PRINT", 567},
        {CQuorinDlg::kIdMap, "IDS_CAPTION_TOOLTIP_MAP_OFF", 586},
        {CQuorinDlg::kIdMinimize, "IDS_CAPTION_TOOLTIP_MINIMIZE", 579},
        {CQuorinDlg::kIdExit, "IDS_CAPTION_TOOLTIP_EXIT", 575},
        {CQuorinDlg::kIdGraphMode, "IDS_CAPTION_TOOLTIP_ACCELERATE", 587},
        {CQuorinDlg::kIdCapture, "IDS_CAPTION_TOOLTIP_CAPTURE", 569},
        {CQuorinDlg::kIdPrevMinute, "IDS_CAPTION_TOOLTIP_REWARD", 595},
        {CQuorinDlg::kIdStepBack, "IDS_CAPTION_TOOLTIP_BACK_PLAY", 597},
        {CQuorinDlg::kIdPlay, "IDS_CAPTION_TOOLTIP_PLAY", 599},
        {CQuorinDlg::kIdStepForward, "IDS_CAPTION_TOOLTIP_NEXT_PLAY", 601},
        {CQuorinDlg::kIdNextMinute, "IDS_CAPTION_TOOLTIP_NEXT_FORWARD", 603},
        {CQuorinDlg::kIdStop, "IDS_CAPTION_TOOLTIP_STOP", 605},
        {CQuorinDlg::kIdOpenFile, "IDS_CAPTION_TOOLTIP_OPEN_FILE", 581},
        {CQuorinDlg::kIdOpenCard, "IDS_CAPTION_TOOLTIP_DISK", 583},
        {CQuorinDlg::kIdRestore, "IDS_CAPTION_TOOLTIP_RESTORE", 0},
    };
    for (const Tip& t : tips) {
        SCOPED_TRACE(t.key);
        EXPECT_NE(Caption(t.key), "N/A");
        EXPECT_EQ(m_dlg->Button(t.id)->toolTip(), Caption(t.key));
        if (t.bitmap != 0) {
            EXPECT_TRUE(ShowsPicture(m_dlg->Button(t.id), t.bitmap));
        }
    }
    EXPECT_EQ(m_dlg->Button(CQuorinDlg::kIdGraphMode)->font().pixelSize(), 11);
    // Sliders: speed 0 to 5 at 2, volume 0 to 10 at 5.
    EXPECT_EQ(m_dlg->Slider(CQuorinDlg::kIdSpeed)->GetRangeMax(), 5);
    EXPECT_EQ(m_dlg->Slider(CQuorinDlg::kIdSpeed)->GetPos(), 2);
    EXPECT_EQ(m_dlg->Slider(CQuorinDlg::kIdVolume)->GetRangeMax(), 10);
    EXPECT_EQ(m_dlg->Slider(CQuorinDlg::kIdVolume)->GetPos(), 5);
    // The skin empties all seven texts.
    for (int id : kTextIds) {
        EXPECT_EQ(m_dlg->Text(id)->text(), "") << id;
    }
    m_dlg->SetStaticText(CQuorinDlg::kIdGx, "x");
    m_dlg->BlankStatic(CQuorinDlg::kIdGy);
    EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdGy)->text(), QString(24, ' '));
    ClearDialogItem(m_dlg.get(), CQuorinDlg::kIdGx);
    EXPECT_EQ(m_dlg->Text(CQuorinDlg::kIdGx)->text(), "");
}

// The points of a button's face drawn in light ink (the glyph), as a mask.
std::vector<bool> InkOf(CxSkinButton* button) {
    const QImage face = widgettest::Grab(*button).convertToFormat(QImage::Format_RGB32);
    std::vector<bool> ink;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x) {
            ink.push_back(qGray(face.pixel(x, y)) > 160);
        }
    }
    return ink;
}

// The zoom buttons say what they do. 1027 widens the graph's window, showing more time: its tip says
// zoom out and its face shows the "-" lens, which is the "+" lens of 1028 without its upright stroke
// (every inked point of 1027 is inked on 1028 too, and 1028 has more); 1028 narrows the window, and
// its tip says zoom in.
TEST_F(MainWindowTest, TheZoomButtonsSayWhatTheyDo) {
    CxSkinButton* wider = m_dlg->Button(CQuorinDlg::kIdZoomIn);
    CxSkinButton* narrower = m_dlg->Button(CQuorinDlg::kIdZoomOut);
    EXPECT_EQ(wider->toolTip(), "Zoom out");
    EXPECT_EQ(narrower->toolTip(), "Zoom in");

    const int before = m_dlg->m_pGraph->WindowSpan();
    QTest::mouseClick(wider, Qt::LeftButton);
    EXPECT_GT(m_dlg->m_pGraph->WindowSpan(), before);
    QTest::mouseClick(narrower, Qt::LeftButton);
    EXPECT_EQ(m_dlg->m_pGraph->WindowSpan(), before);

    ASSERT_EQ(wider->size(), narrower->size());
    const std::vector<bool> minus = InkOf(wider);
    const std::vector<bool> plus = InkOf(narrower);
    size_t minusInk = 0;
    size_t plusInk = 0;
    size_t minusOnly = 0;
    for (size_t i = 0; i < minus.size(); ++i) {
        minusInk += minus[i];
        plusInk += plus[i];
        minusOnly += minus[i] && !plus[i];
    }
    EXPECT_GT(minusInk, 0u);
    EXPECT_EQ(minusOnly, 0u) << "1027 has ink that 1028 lacks";
    EXPECT_GT(plusInk, minusInk + 4) << "1028's face has no more than 1027's";
}

// Every text a field or a column of the recording list can show fits it whole, measured with the
// font it is drawn in: the widest positions, G values, dates, times and type captions.
TEST_F(MainWindowTest, EveryTextFitsItsFieldAndColumn) {
    auto q = [](const std::string& t) { return QString::fromStdString(t); };
    QStringList g, date, time, latitude, longitude;
    for (int v : {-99999, 99999, -1500, 0}) {
        g << q(FormatGValue(v));
    }
    g << QString(24, ' ');
    for (char d = '0'; d <= '9'; ++d) {
        const std::string two(2, d);
        date << q("20" + two + "-" + two + "-" + two);
        time << q("   " + two + ":" + two + ":" + two);
    }
    for (int sign : {1, -1}) {
        // Whole and below ten seconds, every hemisphere letter.
        for (int micro : {89999997, 37288006, 5}) {
            latitude << q(FormatDegrees(sign * micro, true));
        }
        for (int micro : {179999997, 127001300, 5}) {
            longitude << q(FormatDegrees(sign * micro, false));
        }
    }
    const std::pair<int, QStringList> fields[] = {
        {CQuorinDlg::kIdGx, g},
        {CQuorinDlg::kIdGy, g},
        {CQuorinDlg::kIdGz, g},
        {CQuorinDlg::kIdDate, date},
        {CQuorinDlg::kIdTime, time},
        {CQuorinDlg::kIdLatitude, latitude},
        {CQuorinDlg::kIdLongitude, longitude},
    };
    for (const auto& [id, texts] : fields) {
        QLabel* label = m_dlg->Text(id);
        const QFontMetrics metrics(label->font());
        EXPECT_GE(label->font().pixelSize(), 9) << id << ": still readable";
        EXPECT_LE(metrics.height(), label->height()) << id;
        for (const QString& t : texts) {
            EXPECT_LE(metrics.horizontalAdvance(t), label->contentsRect().width())
                << id << " \"" << t.toStdString() << "\"";
        }
    }
    // The shown text is the whole text: nothing of a southern, western position is cut.
    m_dlg->SetStaticText(CQuorinDlg::kIdLatitude, FormatDegrees(-37288006, true));
    EXPECT_TRUE(m_dlg->Text(CQuorinDlg::kIdLatitude)->text().endsWith("S  "));

    QTreeWidget& list = *m_dlg->m_recordList;
    const QFontMetrics listMetrics(list.font());
    const QStringList columns[4] = {
        {Caption("IDS_CAPTION_LIST_NUMBER"), "1000", "999"},
        QStringList{Caption("IDS_CAPTION_LIST_DATE")} + date,
        {Caption("IDS_CAPTION_LIST_TIME"), "00:00:00", "23:59:59", "88:88:88"},
        {Caption("IDS_CAPTION_LIST_TYPE"), Caption("IDS_CAPTION_MODE_DRIVING_NORMAL_QUARNETIX"),
         Caption("IDS_CAPTION_MODE_DRIVING_MOTION_QUARNETIX"),
         Caption("IDS_CAPTION_MODE_DRIVING_SHOCK_QUARNETIX"),
         Caption("IDS_CAPTION_MODE_PARKING_NORMAL_QUARNETIX"),
         Caption("IDS_CAPTION_MODE_PARKING_MOTION_QUARNETIX"),
         Caption("IDS_CAPTION_MODE_PARKING_SHOCK_QUARNETIX")},
    };
    // A cell draws its text inside the style's focus margin and one pixel more at each side.
    const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    EXPECT_GE(list.font().pixelSize(), 9);
    for (int c = 0; c < 4; ++c) {
        for (const QString& t : columns[c]) {
            EXPECT_LE(listMetrics.horizontalAdvance(t), list.columnWidth(c) - 2 * margin)
                << "column " << c << " \"" << t.toStdString() << "\"";
        }
    }
}

// Both layouts as a person sees them, kept as screenshots, with a few pixels probed per region.
TEST_F(MainWindowTest, NormalAndFullScreenScreenshots) {
    // A card playing, then paused, so that the list, the texts and the graph show something.
    ASSERT_TRUE(m_dlg->OpenPath(CardFolder().string()));
    ASSERT_TRUE(testsupport::WaitFor([&] { return m_dlg->Text(CQuorinDlg::kIdTime)->text().startsWith("   12:00"); },
                                     std::chrono::seconds(30)));
    m_dlg->OnBnClickedPlay();
    ASSERT_EQ(m_dlg->m_playing, 0);
    QCoreApplication::processEvents();
    QImage normal = widgettest::Grab(*m_dlg);
    widgettest::SaveScreenshot(normal, kProgram, "main-window");
    ASSERT_EQ(normal.size(), QSize(1050, 730));
    const QImage background = SkinBitmap(565).convertToFormat(QImage::Format_RGB32);
    // The skin's background between the top buttons and around the texts.
    for (const QPoint p : {QPoint(800, 30), QPoint(10, 720), QPoint(1045, 480)}) {
        EXPECT_TRUE(SameRgb(normal.pixel(p), background.pixel(p))) << p.x() << "," << p.y();
    }
    // Button faces: the centre of each picture.
    for (const auto& [id, bitmap] : {std::pair{CQuorinDlg::kIdUpdate, 573}, {CQuorinDlg::kIdPlay, 599},
                                     {CQuorinDlg::kIdExit, 575}, {CQuorinDlg::kIdMap, 586}}) {
        const QRect r = m_dlg->Button(id)->geometry();
        const QImage face = SkinBitmap(bitmap).convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(SameRgb(normal.pixel(r.center()), face.pixel(face.rect().center()))) << id;
    }
    // The slider scales: light label pixels under each slider, at the first and the last label.
    auto hasLabel = [](const QImage& image, QRect area) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 200 && c.blue() > 200) {
                    return true;
                }
            }
        }
        return false;
    };
    for (int id : {CQuorinDlg::kIdSpeed, CQuorinDlg::kIdVolume}) {
        const QRect s = m_dlg->Slider(id)->geometry();
        const int top = s.top() + s.height() + 2;
        EXPECT_TRUE(hasLabel(normal, QRect(s.left() + 9 - 6, top, 12, 14))) << id;
        EXPECT_TRUE(hasLabel(normal, QRect(s.right() - 9 - 8, top, 16, 14))) << id;
    }

    m_dlg->SetFullScreen(1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return m_dlg->size() == QSize(1920, 1080); }, std::chrono::seconds(10)));
    const QImage full = widgettest::Grab(*m_dlg);
    widgettest::SaveScreenshot(full, kProgram, "main-window-fullscreen");
    ASSERT_EQ(full.size(), QSize(1920, 1080));
    const QRgb fill = qRgb(0x40, 0x40, 0x41); // 0x414040 as 0x00BBGGRR
    for (const QPoint p : {QPoint(1000, 20), QPoint(2, 500), QPoint(1917, 700)}) {
        EXPECT_TRUE(SameRgb(full.pixel(p), fill)) << p.x() << "," << p.y();
    }
    const QImage top = SkinBitmap(566).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(SameRgb(full.pixel(10, 10), top.pixel(10, 10)));
    const QImage panel = SkinBitmap(609).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(SameRgb(full.pixel(5 + 400, 1080 - 45 + 2), panel.pixel(400, 2)));
    EXPECT_FALSE(SameRgb(full.pixel(1500, 1080 - 25), fill)); // the bottom bar
    const QRect speed = m_dlg->Slider(CQuorinDlg::kIdSpeed)->geometry();
    EXPECT_TRUE(hasLabel(full, QRect(speed.left() + 9 - 6, speed.bottom() + 3, 12, 14)));
    const QRect restore = m_dlg->Button(CQuorinDlg::kIdRestore)->geometry();
    const QImage restoreFace = SkinBitmap(627).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(SameRgb(full.pixel(restore.center()), restoreFace.pixel(restoreFace.rect().center())));
    ExpectPlacedAsComputed(true);

    m_dlg->SetFullScreen(0);
    EXPECT_EQ(m_dlg->size(), QSize(1050, 730));
    ExpectPlacedAsComputed(false);
}

// Each view button clicked, and what it did.
TEST_F(MainWindowTest, ViewCommandsClickedAsATable) {
    CQuorinDlg& d = *m_dlg;
    const QRect normalRect = d.geometry();
    struct Case {
        const char* what;
        int button;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"map off", CQuorinDlg::kIdMap,
         [&] {
             EXPECT_EQ(d.m_mapVisible, 0);
             EXPECT_FALSE(d.m_map->isVisible());
             EXPECT_EQ(d.m_map->size(), QSize(0, 0));
             EXPECT_TRUE(d.Text(CQuorinDlg::kIdLatitude)->isVisible());
             EXPECT_TRUE(d.Text(CQuorinDlg::kIdLongitude)->isVisible());
             EXPECT_EQ(d.Button(CQuorinDlg::kIdMap)->toolTip(), Caption("IDS_CAPTION_TOOLTIP_MAP_ON"));
             EXPECT_TRUE(ShowsPicture(d.Button(CQuorinDlg::kIdMap), 585));
         }},
        {"map on", CQuorinDlg::kIdMap,
         [&] {
             EXPECT_EQ(d.m_mapVisible, 1);
             EXPECT_TRUE(d.m_map->isVisible());
             EXPECT_EQ(d.m_map->geometry(), QRect(5, 514, 300, 196));
             EXPECT_FALSE(d.Text(CQuorinDlg::kIdLatitude)->isVisible());
             EXPECT_EQ(d.Text(CQuorinDlg::kIdLatitude)->text(), "");
             EXPECT_EQ(d.Button(CQuorinDlg::kIdMap)->toolTip(), Caption("IDS_CAPTION_TOOLTIP_MAP_OFF"));
             EXPECT_TRUE(ShowsPicture(d.Button(CQuorinDlg::kIdMap), 586));
         }},
        {"graph shows speed", CQuorinDlg::kIdGraphMode,
         [&] {
             EXPECT_EQ(d.m_pGraph->GraphMode(), 1);
             EXPECT_EQ(d.Button(CQuorinDlg::kIdGraphMode)->toolTip(), Caption("IDS_CAPTION_TOOLTIP_SPEED"));
             EXPECT_TRUE(ShowsPicture(d.Button(CQuorinDlg::kIdGraphMode), 624));
         }},
        {"graph shows G values", CQuorinDlg::kIdGraphMode,
         [&] {
             EXPECT_EQ(d.m_pGraph->GraphMode(), 0);
             EXPECT_EQ(d.Button(CQuorinDlg::kIdGraphMode)->toolTip(), Caption("IDS_CAPTION_TOOLTIP_ACCELERATE"));
             EXPECT_TRUE(ShowsPicture(d.Button(CQuorinDlg::kIdGraphMode), 587));
         }},
        {"zoom in at 120 stays", CQuorinDlg::kIdZoomOut, [&] { EXPECT_EQ(d.m_pGraph->WindowSpan(), 120); }},
        {"zoom out to 600", CQuorinDlg::kIdZoomIn, [&] { EXPECT_EQ(d.m_pGraph->WindowSpan(), 600); }},
        {"zoom out to 3600", CQuorinDlg::kIdZoomIn, [&] { EXPECT_EQ(d.m_pGraph->WindowSpan(), 3600); }},
        {"zoom out to 14400", CQuorinDlg::kIdZoomIn, [&] { EXPECT_EQ(d.m_pGraph->WindowSpan(), 14400); }},
        {"zoom out at 14400 stays", CQuorinDlg::kIdZoomIn, [&] { EXPECT_EQ(d.m_pGraph->WindowSpan(), 14400); }},
        {"zoom in to 3600", CQuorinDlg::kIdZoomOut, [&] { EXPECT_EQ(d.m_pGraph->WindowSpan(), 3600); }},
        {"full screen", CQuorinDlg::kIdFullScreen,
         [&] {
             EXPECT_EQ(d.m_fullScreen, 1);
             EXPECT_EQ(d.geometry(), QRect(0, 0, 1920, 1080));
             EXPECT_EQ(d.m_restoreRect, normalRect);
             EXPECT_EQ(d.m_pPlayer->Window()->geometry(), QRect(5, 52, 1910, 975));
             EXPECT_TRUE(d.Button(CQuorinDlg::kIdRestore)->isVisible());
             EXPECT_FALSE(d.m_pGraph->isVisible());
         }},
        {"16:9 on", CQuorinDlg::kIdScreenRatio,
         [&] {
             EXPECT_EQ(d.m_ratio169, 1);
             EXPECT_EQ(d.m_pPlayer->Window()->geometry(), QRect(93, 52, 1734, 975));
             EXPECT_TRUE(ShowsPicture(d.Button(CQuorinDlg::kIdScreenRatio), 631));
         }},
        {"16:9 off", CQuorinDlg::kIdScreenRatio,
         [&] {
             EXPECT_EQ(d.m_ratio169, 0);
             EXPECT_EQ(d.m_pPlayer->Window()->geometry(), QRect(5, 52, 1910, 975));
             EXPECT_TRUE(ShowsPicture(d.Button(CQuorinDlg::kIdScreenRatio), 633));
             EXPECT_EQ(d.m_fullScreen, 1);
         }},
        {"restore", CQuorinDlg::kIdRestore,
         [&] {
             EXPECT_EQ(d.m_fullScreen, 0);
             EXPECT_EQ(d.geometry(), normalRect);
             EXPECT_EQ(d.m_pPlayer->Window()->geometry(), QRect(317, 53, 728, 416));
             EXPECT_TRUE(d.m_pGraph->isVisible());
             EXPECT_FALSE(d.Button(CQuorinDlg::kIdRestore)->isVisible());
         }},
        {"minimise", CQuorinDlg::kIdMinimize,
         [&] {
             EXPECT_TRUE(testsupport::WaitFor([&] { return d.isMinimized(); }, std::chrono::seconds(10)));
             d.showNormal();
         }},
        {"exit", CQuorinDlg::kIdExit,
         [&] {
             EXPECT_EQ(d.result(), QDialog::Rejected);
             EXPECT_FALSE(d.isVisible());
         }},
    };
    d.setResult(-1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CxSkinButton* button = d.Button(c.button);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        c.check();
    }
}

TEST_F(MainWindowTest, PlayButtonsPerStateAsATable) {
    CQuorinDlg& d = *m_dlg;
    struct Case {
        int state;
        int playing;
        int minute; // 1 enabled, 0 disabled, -1 unchanged
        int step;
        int picture;
        const char* play;
        const char* back;
        const char* next;
    };
    const char* kPlay = "IDS_CAPTION_TOOLTIP_PLAY";
    const char* kBackPause = "IDS_CAPTION_TOOLTIP_BACK_PUASE";
    const char* kNextPause = "IDS_CAPTION_TOOLTIP_NEXT_PAUSE";
    const Case cases[] = {
        {kStateIdle, 0, -1, 0, 599, kPlay, kBackPause, kNextPause},
        {kStateIdle, 1, -1, 0, 599, kPlay, kBackPause, kNextPause},
        {kStateStopped, 1, -1, 0, 599, kPlay, kBackPause, kNextPause},
        {kStatePaused, 0, 1, 1, 599, kPlay, kBackPause, kNextPause},
        {kStatePaused, 1, 1, 1, 599, kPlay, kBackPause, kNextPause},
        {kStatePlaying, 1, 1, 1, 607, "IDS_CAPTION_TOOLTIP_PAUSE", "IDS_CAPTION_TOOLTIP_BACK_PLAY",
         "IDS_CAPTION_TOOLTIP_NEXT_PLAY"},
        {kStateSeek, 1, 1, 1, 607, "IDS_CAPTION_TOOLTIP_PAUSE", "IDS_CAPTION_TOOLTIP_BACK_PLAY",
         "IDS_CAPTION_TOOLTIP_NEXT_PLAY"},
        {kStateSeek, 0, 1, -1, 599, kPlay, kBackPause, kNextPause},
        {kStateGraphDrag, 0, 1, -1, 599, kPlay, kBackPause, kNextPause},
    };
    for (const Case& c : cases) {
        for (bool before : {false, true}) {
            SCOPED_TRACE("state " + std::to_string(c.state) + " playing " + std::to_string(c.playing) +
                         (before ? ", enabled before" : ", disabled before"));
            for (int id : {CQuorinDlg::kIdPrevMinute, CQuorinDlg::kIdNextMinute, CQuorinDlg::kIdStepBack,
                           CQuorinDlg::kIdStepForward}) {
                d.Button(id)->setEnabled(before);
            }
            d.m_playState = c.state;
            d.m_playing = c.playing;
            d.UpdatePlayButtons();
            const bool minute = c.minute < 0 ? before : c.minute == 1;
            const bool step = c.step < 0 ? before : c.step == 1;
            EXPECT_EQ(d.Button(CQuorinDlg::kIdPrevMinute)->isEnabled(), minute);
            EXPECT_EQ(d.Button(CQuorinDlg::kIdNextMinute)->isEnabled(), minute);
            EXPECT_EQ(d.Button(CQuorinDlg::kIdStepBack)->isEnabled(), step);
            EXPECT_EQ(d.Button(CQuorinDlg::kIdStepForward)->isEnabled(), step);
            EXPECT_TRUE(ShowsPicture(d.Button(CQuorinDlg::kIdPlay), c.picture));
            EXPECT_EQ(d.Button(CQuorinDlg::kIdPlay)->toolTip(), Caption(c.play));
            EXPECT_EQ(d.Button(CQuorinDlg::kIdStepBack)->toolTip(), Caption(c.back));
            EXPECT_EQ(d.Button(CQuorinDlg::kIdStepForward)->toolTip(), Caption(c.next));
        }
    }
    d.m_playState = kStateIdle;
    d.m_playing = 0;
}

// The latitude and longitude texts stand in for the map: one rule, however the window came to its
// state (at start, by MAP off and on, by full screen and back through the restore button or Escape).
TEST_F(MainWindowTest, PositionTextsShowOnlyWhileTheMapIsHidden) {
    CQuorinDlg& d = *m_dlg;
    ASSERT_TRUE(d.OpenPath(CardFolder().string())); // texts with a position in them while it plays
    struct Step {
        const char* what;
        int button; // clicked; 0: Escape pressed
        bool mapShown;
        bool fullScreen;
    };
    const Step steps[] = {
        {"start", -1, true, false},
        {"map off", kIdMap, false, false},
        {"map on", kIdMap, true, false},
        {"full screen, map shown", kIdFullScreen, true, true},
        {"restored", kIdRestore, true, false},
        {"map off again", kIdMap, false, false},
        {"full screen, map hidden", kIdFullScreen, false, true},
        {"Escape", 0, false, false},
        {"map on again", kIdMap, true, false},
        {"full screen once more", kIdFullScreen, true, true},
        {"Escape once more", 0, true, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.button > 0) {
            CxSkinButton* button = d.Button(s.button);
            ASSERT_TRUE(button->isVisible());
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        } else if (s.button == 0) {
            QTest::keyClick(&d, Qt::Key_Escape);
        }
        ASSERT_EQ(d.m_mapVisible != 0, s.mapShown);
        ASSERT_EQ(d.m_fullScreen != 0, s.fullScreen);
        EXPECT_EQ(d.m_map->isVisible(), s.mapShown && !s.fullScreen);
        for (int id : {kIdLatitude, kIdLongitude}) {
            EXPECT_EQ(d.Text(id)->isVisible(), !s.mapShown && !s.fullScreen) << "text " << id;
        }
        EXPECT_EQ(d.Text(kIdTime)->isVisible(), !s.fullScreen);
    }
}

// Enter and Escape never close the window, wherever the focus is; in full screen they restore it.
TEST_F(MainWindowTest, EnterAndEscapeKeepTheWindowAndRestoreFromFullScreen) {
    CQuorinDlg& d = *m_dlg;
    d.setResult(-1);
    for (QWidget* target : {static_cast<QWidget*>(&d), static_cast<QWidget*>(d.m_recordList)}) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(std::to_string(key));
            QTest::keyClick(target, key);
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.result(), -1);
            EXPECT_EQ(d.m_fullScreen, 0);
            d.SetFullScreen(1);
            ASSERT_EQ(d.m_fullScreen, 1);
            QTest::keyClick(target, key);
            EXPECT_EQ(d.m_fullScreen, 0);
            EXPECT_EQ(d.size(), QSize(1050, 730));
            EXPECT_TRUE(d.isVisible());
        }
    }
}

// Dragging the background moves the window outside full screen; in full screen it stays.
TEST_F(MainWindowTest, DraggingTheBackgroundMovesTheWindow) {
    CQuorinDlg& d = *m_dlg;
    auto drag = [&](QPoint from, QPoint by) {
        const QPoint global = d.mapToGlobal(from);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(global), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by), QPointF(global + by), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(from + by), QPointF(global + by), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &release);
    };
    const QPoint start = d.pos();
    drag(QPoint(800, 30), QPoint(50, 40));
    if (d.pos() == start) {
        GTEST_SKIP() << "the window system moves the window itself";
    }
    EXPECT_EQ(d.pos(), start + QPoint(50, 40));
    d.SetFullScreen(1);
    drag(QPoint(800, 30), QPoint(50, 40));
    EXPECT_EQ(d.pos(), QPoint(0, 0));
}

// Leaving full screen loads the map page again. Paused, no later second moves the marker, so the
// position sent on the way out must reach the loaded page: the marker stands at the paused second's
// fix, not at the page's default point.
TEST_F(MainWindowTest, LeavingFullScreenWhilePausedKeepsTheMarkerAtThePosition) {
    CQuorinDlg& d = *m_dlg;
    GPSMap& map = *d.m_map;
    maptest::MapTileServer tiles;
    testsupport::ScratchDir dir("mainwindow-map");
    map.SetConnectedProbe([] { return true; });
    int loads = 0;
    std::vector<std::pair<QString, bool>> answers;
    QObject::connect(&map, &QWebEngineView::loadFinished, &map, [&loads](bool) { ++loads; });
    QObject::connect(&map, &GPSMap::scriptCalled, &map,
                     [&answers](QString f, bool ran) { answers.emplace_back(f, ran); });
    ASSERT_NO_FATAL_FAILURE(OpenCardAndHaltOnTheTestPage(&CQuorinDlg::OnBnClickedPlay, tiles, dir));

    d.SetFullScreen(1);
    const int loadsBefore = loads;
    answers.clear();
    std::string sent; // what the window sent, for the failure messages
    d.mapScriptHook = [&sent](const std::string& f, const std::vector<std::string>& a) {
        sent += f + "(" + (a.size() == 2 ? a[0] + ", " + a[1] : "") + ") ";
    };
    d.SetFullScreen(0);
    // A position sent more than once on the way out waits once; the ones it replaced answer false.
    const std::pair<QString, bool> ran("setPos", true);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            return loads > loadsBefore && !map.page()->isLoading() &&
                   std::find(answers.begin(), answers.end(), ran) != answers.end();
        },
        maptest::kLong))
        << "loads " << loads - loadsBefore << ", answers " << answers.size() << ", sent " << sent;
    const maptest::Position p = maptest::Where(map);
    SCOPED_TRACE("sent " + sent);
    EXPECT_NEAR(p.markerLat, 37.566535, 1e-9);
    EXPECT_NEAR(p.markerLng, 126.977969, 1e-9);
    EXPECT_NEAR(p.centreLat, 37.566535, 1e-6);
    EXPECT_NEAR(p.centreLng, 126.977969, 1e-6);
}

// What the window shows of the playing second: its time, and its position as the texts give it.
struct ShownSecond {
    std::string time, latitude, longitude;
    bool operator==(const ShownSecond&) const = default;
};

ShownSecond Shown(const CQuorinDlg& d) {
    return {d.Text(CQuorinDlg::kIdTime)->text().toStdString(), d.Text(CQuorinDlg::kIdLatitude)->text().toStdString(),
            d.Text(CQuorinDlg::kIdLongitude)->text().toStdString()};
}

// What the window should show of the playback position: the recorded fix of its second, or empty texts.
ShownSecond Expected(const CQuorinDlg& d) {
    char time[32];
    std::snprintf(time, sizeof time, "   %02d:%02d:%02d", d.m_curFields.hh, d.m_curFields.mi, d.m_curFields.ss);
    const GpsFix* fix = RecordedFix(d);
    if (fix == nullptr)
        return {time, "", ""};
    return {time, FormatDegrees(fix->latitude, true), FormatDegrees(fix->longitude, false)};
}

std::ostream& operator<<(std::ostream& out, const ShownSecond& s) {
    return out << "[" << s.time << "|" << s.latitude << "|" << s.longitude << "]";
}

// With the map hidden, its place shows the latitude and longitude texts: they follow the playing
// second, a second without a fix leaving them empty.
TEST_F(MainWindowTest, PositionTextsFollowPlaybackWhileTheMapIsHidden) {
    CQuorinDlg& d = *m_dlg;
    d.OnBnClickedMap();
    ASSERT_EQ(d.m_mapVisible, 0);
    ASSERT_TRUE(d.Text(CQuorinDlg::kIdLatitude)->isVisible());
    ASSERT_TRUE(d.OpenPath(CardFolder().string()));
    // Each second as it was shown, next to what it should have shown (the card's two recordings, two
    // seconds each: the first second of each has no fix, the second has one).
    std::vector<ShownSecond> shown, expected;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            const ShownSecond now = Shown(d);
            // The time text is written with the position texts: once it names the playback position's
            // second, the texts are those of that second.
            if (now.time == Expected(d).time && (shown.empty() || shown.back().time != now.time)) {
                shown.push_back(now);
                expected.push_back(Expected(d));
            }
            return now.time == "   12:01:01";
        },
        std::chrono::seconds(30)))
        << "reached " << Shown(d);
    EXPECT_EQ(shown, expected);
    const auto withFix = std::count_if(expected.begin(), expected.end(), [](const ShownSecond& s) { return !s.latitude.empty(); });
    EXPECT_GE(withFix, 2) << "seconds seen: " << expected.size();
}

// Showing the map empties the texts; hiding it again shows the playing second's position at once,
// also once playback has stopped and no new second comes to fill them.
TEST_F(MainWindowTest, HidingTheMapShowsThePositionOfThePlayingSecond) {
    CQuorinDlg& d = *m_dlg;
    if (d.m_mapVisible != 0) {
        d.OnBnClickedMap();
    }
    ASSERT_TRUE(d.OpenPath(CardFolder().string()));
    ASSERT_TRUE(testsupport::WaitFor([&] { return Shown(d).time == "   12:01:01"; }, std::chrono::seconds(30)))
        << "reached " << Shown(d);
    ASSERT_NE(RecordedFix(d), nullptr);
    d.OnBnClickedMap();
    ASSERT_EQ(d.m_mapVisible, 1);
    EXPECT_EQ(Shown(d).latitude, "");
    d.OnBnClickedMap();
    ASSERT_EQ(d.m_mapVisible, 0);
    EXPECT_EQ(Shown(d), Expected(d));
    EXPECT_NE(Shown(d).latitude, "");
}

// Showing the map again loads its page afresh, which starts at its default point. Paused or stopped,
// no new second moves the marker: it must still reach the halted second's fix in the refreshed page.
TEST_F(MainWindowTest, MapShownAgainWhileHaltedShowsThePlayingPosition) {
    CQuorinDlg& d = *m_dlg;
    GPSMap& map = *d.m_map;
    maptest::MapTileServer tiles;
    map.SetConnectedProbe([] { return true; });
    const std::pair<const char*, void (CQuorinDlg::*)()> cases[] = {{"paused", &CQuorinDlg::OnBnClickedPlay},
                                                                    {"stopped", &CQuorinDlg::OnBnClickedStop}};
    for (const auto& [what, halt] : cases) {
        SCOPED_TRACE(what);
        testsupport::ScratchDir dir(std::string("mainwindow-map-shown-") + what);
        ASSERT_NO_FATAL_FAILURE(OpenCardAndHaltOnTheTestPage(halt, tiles, dir));
        ASSERT_EQ(d.m_mapVisible, 1);
        d.OnBnClickedMap();
        ASSERT_EQ(d.m_mapVisible, 0);
        d.OnBnClickedMap();
        ASSERT_EQ(d.m_mapVisible, 1);
        std::string seen;
        EXPECT_TRUE(maptest::WaitForMarkerAt(map, [&d] { return RecordedFixDegrees(d); }, maptest::kLong, &seen))
            << seen;
    }
}

// Full screen keeps the list and the texts still while playback goes on into the next recording's
// minute; leaving it selects the playing minute's row and shows its position, the map shown or not.
TEST_F(MainWindowTest, LeavingFullScreenShowsThePlayingMinutesRowAndPosition) {
    CQuorinDlg& d = *m_dlg;
    for (const bool mapShown : {false, true}) {
        SCOPED_TRACE(mapShown ? "map shown" : "map hidden");
        if ((d.m_mapVisible != 0) != mapShown) {
            d.OnBnClickedMap();
        }
        ASSERT_TRUE(d.OpenPath(CardFolder().string()));
        auto selectedKey = [&] {
            const QList<QTreeWidgetItem*> rows = d.m_recordList->selectedItems();
            const int row = rows.size() == 1 ? d.m_recordList->indexOfTopLevelItem(rows[0]) : -1;
            return row >= 0 && row < static_cast<int>(d.m_minuteKeys.size()) ? d.m_minuteKeys[static_cast<size_t>(row)]
                                                                             : -1;
        };
        ASSERT_TRUE(testsupport::WaitFor([&] { return selectedKey() == MinuteKey(16, 2, 15, 12, 0); },
                                         std::chrono::seconds(30)));
        ASSERT_EQ(d.m_curFields.mi, 0);
        d.SetFullScreen(1);
        // On to the second with a fix of the next minute's recording, where playback ends.
        ASSERT_TRUE(testsupport::WaitFor([&] { return d.m_curFields.mi == 1 && d.m_curFields.ss == 1; },
                                         std::chrono::seconds(30)));
        ASSERT_NE(RecordedFix(d), nullptr);
        EXPECT_EQ(selectedKey(), MinuteKey(16, 2, 15, 12, 0)); // kept still in full screen
        d.SetFullScreen(0);
        EXPECT_EQ(selectedKey(), MinuteKey(16, 2, 15, 12, 1));
        EXPECT_EQ(Shown(d), Expected(d));
        EXPECT_NE(Shown(d).latitude, "");
    }
}

// Timer 100's first tick sends the display switches once, never in full screen.
TEST_F(MainWindowTest, FirstRunTimerIsIgnoredInFullScreen) {
    CQuorinDlg& d = *m_dlg;
    d.SetFullScreen(1);
    d.OnTimer(CQuorinDlg::kFirstRunTimerId);
    EXPECT_EQ(d.m_firstRun, 1);
    d.SetFullScreen(0);
    d.OnTimer(CQuorinDlg::kFirstRunTimerId);
    EXPECT_EQ(d.m_firstRun, 0);
    EXPECT_EQ(d.m_map->page()->requestedUrl().fileName(), "map.html");
}

// Commands before the window is initialised and after its end act on nothing that is not there; the
// end runs once however often it is asked for.
TEST_F(MainWindowTest, CommandsWithoutTheirControlsAndTheEndTwice) {
    auto everyCommand = [](CQuorinDlg& d) {
        d.OnBnClickedGraphMode();
        d.OnBnClickedZoomIn();
        d.OnBnClickedZoomOut();
        d.OnBnClickedMap();
        d.OnBnClickedMap();
        d.OnBnClickedRestore(); // not in full screen: nothing to restore
        d.OnBnClickedScreenRatio();
        d.OnBnClickedScreenRatio();
        d.SetFullScreen(2);
        d.SetFullScreen(0);
        d.UpdatePlayButtons();
        d.OnTimer(CQuorinDlg::kFirstRunTimerId);
        d.OnTimer(CQuorinDlg::kPlaybackTimerId);
        d.update();
        QCoreApplication::processEvents();
    };
    {
        CQuorinDlg fresh;
        fresh.show();
        everyCommand(fresh);
        EXPECT_EQ(fresh.m_pGraph, nullptr);
        EXPECT_EQ(fresh.m_mapVisible, 1);
        EXPECT_EQ(fresh.m_fullScreen, 0);
    }
    m_dlg->OnDestroy();
    EXPECT_EQ(m_dlg->m_pGraph, nullptr);
    EXPECT_EQ(m_dlg->m_pProgressDlg, nullptr);
    EXPECT_EQ(m_dlg->m_playState, kStateStopped);
    EXPECT_FALSE(m_dlg->m_pPlayer->Exists());
    m_dlg->OnDestroy();
    everyCommand(*m_dlg);
    EXPECT_FALSE(m_dlg->OnInitDialog());
}

// In full screen a new hour's log.txt is read all the same (the list selection stays), so the G values
// and the graph are right after the window is restored.
TEST_F(MainWindowTest, FullScreenStillReadsTheHoursLog) {
    CQuorinDlg& d = *m_dlg;
    ASSERT_TRUE(d.OpenPath(CardFolder().string()));
    ASSERT_NE(d.m_dataCtrl.FindHourData(16, 2, 15, 12), nullptr);
    HourData* hour = d.m_dataCtrl.GetHourData(16, 2, 15, 12);
    ASSERT_EQ(hour->logLoaded, 1);
    auto samples = [&] {
        int n = 0;
        for (const auto& g : hour->gsensor) {
            n += g != nullptr ? 1 : 0;
        }
        return n;
    };
    const int loaded = samples();
    ASSERT_GT(loaded, 0);
    // As if playback had not entered this hour yet.
    for (auto& g : hour->gsensor) {
        g.reset();
    }
    hour->logLoaded = 0;
    d.SetFullScreen(1);
    d.m_recordList->clearSelection();
    d.m_playing = 0;
    d.m_playState = kStateSeek;
    d.m_stopped = 0;
    d.PlaybackTick();
    EXPECT_EQ(hour->logLoaded, 1);
    EXPECT_EQ(samples(), loaded);
    EXPECT_TRUE(d.m_recordList->selectedItems().isEmpty());
    d.SetFullScreen(0);
}

// Dragging the graph moves the playback position through the window: GraphDrag while dragged, then
// the position, a seek and Seek.
TEST_F(MainWindowTest, DraggingTheGraphMovesThePlaybackPosition) {
    CQuorinDlg& d = *m_dlg;
    ASSERT_TRUE(d.OpenPath(CardFolder().string()));
    d.OnBnClickedPlay(); // pause
    ASSERT_EQ(d.m_playing, 0);
    CDlgGraph* graph = d.m_pGraph;
    const int start = graph->Cursor();
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), QPointF(graph->mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(graph, &e);
    };
    const QPoint centre = graph->rect().center();
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    EXPECT_EQ(d.m_playState, kStateGraphDrag);
    send(QEvent::MouseMove, centre - QPoint(graph->width() / 4, 0), Qt::LeftButton);
    const int moved = graph->Cursor();
    EXPECT_GT(moved, start); // dragging left shows later seconds
    EXPECT_EQ(d.m_timelineSecond, moved);
    send(QEvent::MouseButtonRelease, centre - QPoint(graph->width() / 4, 0), Qt::NoButton);
    EXPECT_EQ(d.m_playState, kStateSeek);
    EXPECT_EQ(d.m_curFields.mi * 60 + d.m_curFields.ss, moved % 3600);
}

// The graph takes the loaded timeline: a drag far past either end stops at that end (at the end, on
// the last second that holds pictures, the one before the end that closes it), the seek there
// succeeds (paused, the engine settles in Paused instead of seeking again every tick), and the time
// text shows the second it went to.
TEST_F(MainWindowTest, DraggingTheGraphPastEitherEndStopsAtTheTimeline) {
    CQuorinDlg& d = *m_dlg;
    ASSERT_TRUE(d.OpenPath(CardFolder().string()));
    CDlgGraph* graph = d.m_pGraph;
    const int first = d.m_dataCtrl.m_timelineStart;
    const int last = d.m_dataCtrl.m_timelineEnd;
    ASSERT_LT(first, last);
    EXPECT_EQ(graph->TimelineStart(), first);
    EXPECT_EQ(graph->TimelineEnd(), last);
    // Played to a known second, then paused.
    ASSERT_TRUE(testsupport::WaitFor([&] { return d.Text(CQuorinDlg::kIdTime)->text() == "   12:00:01"; },
                                     std::chrono::seconds(30)));
    d.OnBnClickedPlay();
    ASSERT_EQ(d.m_playing, 0);
    graph->SetWindowSpan(14400); // one graph width is four hours
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), QPointF(graph->mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(graph, &e);
    };
    struct Case {
        const char* what;
        int dx;
        int dragged; // where the drag stops
        int second;  // where the seek lands
        const char* time;
    };
    const Case cases[] = {
        {"left, to later seconds", -graph->width(), last, last - 1, nullptr},
        {"right, to earlier seconds", graph->width(), first, first, "   12:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint from = graph->rect().center();
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, from + QPoint(c.dx, 0), Qt::LeftButton);
        EXPECT_EQ(graph->Cursor(), c.dragged);
        send(QEvent::MouseButtonRelease, from + QPoint(c.dx, 0), Qt::NoButton);
        EXPECT_EQ(d.m_timelineSecond, c.second);
        EXPECT_EQ(graph->Cursor(), c.second);
        EXPECT_EQ(d.m_playState, kStateSeek);
        d.PlaybackTick();
        EXPECT_EQ(d.m_playState, kStatePaused) << "the seek failed";
        const int second = c.second % 3600;
        char time[32];
        std::snprintf(time, sizeof time, "   12:%02d:%02d", second / 60, second % 60);
        EXPECT_EQ(d.Text(CQuorinDlg::kIdTime)->text().toStdString(), c.time != nullptr ? c.time : time);
        EXPECT_EQ(d.m_curFields.mi * 60 + d.m_curFields.ss, second);
    }
}

} // namespace
