// The main window in a real window on an X server of the test's own (Xvfb) under a window manager
// (openbox), driven by real input (xdotool): what the offscreen platform cannot show. A click on the
// background must not leave the window moving, a drag must move it by the pointer's whole way, the
// print preview must open over the window and the system's print dialog over the preview. The setup
// dialog, with no caption bar either, moves by its background the same way.

#include "ControlLibraryTest.h"
#include "tools/testsupport/ChildProcess.h"
#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/WindowManager.h"
#include "tools/testsupport/XServer.h"
#include "viewer/recording/tests/InstallLanguageTable.h"
#include "viewer/player/CQuorinDlg.h"
#include "viewer/player/MainWindowLayout.h"
#include "viewer/player/widgets/CDlgPrint.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/setup/dialog/CSettingDialog.h"
#include "viewer/setup/dialog/CSetupPropSheet.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Places in failure messages as x,y.
void PrintTo(const QPoint& p, std::ostream* os) {
    *os << p.x() << "," << p.y();
}

namespace {

using namespace std::chrono_literals;

// The X server and its window manager for the whole program, started before the application object
// exists (its platform is fixed for its life); where they cannot start, the application runs
// offscreen and every test here skips with the reason.
struct XSession {
    testsupport::XServer server;
    testsupport::WindowManager wm;
    std::string failure;

    XSession() {
        failure = server.Start("1920x1080x24");
        if (failure.empty()) {
            failure = wm.Start(server.Display());
        }
        if (failure.empty()) {
            ::setenv("DISPLAY", server.Display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }
};

XSession& Session() {
    static XSession session;
    return session;
}

// Whether this run only lists the tests (CTest asks before each run): no server is needed for that.
bool OnlyListing() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) {
        if (arg == "--gtest_list_tests") {
            return true;
        }
    }
    return false;
}

[[maybe_unused]] const bool kStarted = [] {
    if (!OnlyListing()) {
        Session();
    }
    return true;
}();

// Runs xdotool with args while the event loop runs, so the window takes the input as it comes, as
// from a user's hand: a press is handled before its release is made.
::testing::AssertionResult Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildProcess xdo;
    if (!xdo.Start(argv)) {
        return ::testing::AssertionFailure() << "cannot start xdotool (package xdotool)";
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!xdo.Running()) {
            loop.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(30s, &loop, &QEventLoop::quit);
    loop.exec();
    if (xdo.Running()) {
        return ::testing::AssertionFailure() << "xdotool did not end";
    }
    if (xdo.ExitCode() != 0) {
        return ::testing::AssertionFailure() << "xdotool exit code " << xdo.ExitCode();
    }
    return ::testing::AssertionSuccess();
}

// The place of the X window id as the X server has it, (-1, -1) when xdotool cannot tell.
QPoint XPositionOf(const std::string& window) {
    const auto run = testsupport::RunTool({"xdotool", "getwindowgeometry", "--shell", window});
    QPoint at(-1, -1);
    for (const QString& line : QString::fromStdString(run.output).split('\n')) {
        if (line.startsWith("X=")) {
            at.setX(line.mid(2).toInt());
        } else if (line.startsWith("Y=")) {
            at.setY(line.mid(2).toInt());
        }
    }
    return run.exitCode == 0 ? at : QPoint(-1, -1);
}

// Shows a window on the X server at the place the window manager gives it: it is placed once X reports
// where it is and Qt agrees.
::testing::AssertionResult Placed(QWidget* window, const std::string& id) {
    if (!QTest::qWaitForWindowExposed(window)) {
        return ::testing::AssertionFailure() << "the window was not exposed";
    }
    if (!testsupport::WaitFor([&] { return XPositionOf(id) == window->pos(); }, 30s)) {
        return ::testing::AssertionFailure() << "X: " << XPositionOf(id).x() << "," << XPositionOf(id).y()
                                             << " Qt: " << window->pos().x() << "," << window->pos().y();
    }
    return ::testing::AssertionSuccess();
}

// Runs act on the modal window of type T once one is up (the one under it stays untouched).
template <class T, class Act> void WhenModalIs(Act act) {
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(w);
        }
    });
    poll->start(5);
}

// Counts the left-button presses and releases a window sees.
class MouseCount : public QObject {
public:
    explicit MouseCount(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~MouseCount() override { qApp->removeEventFilter(this); }
    MouseCount(const MouseCount&) = delete;
    MouseCount& operator=(const MouseCount&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window) {
            return false;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            ++presses;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            ++releases;
        }
        return false;
    }
    int presses = 0;
    int releases = 0;

private:
    QWidget* m_window;
};

// Drags window (X window id) by the point p of its background, in window coordinates: presses there,
// moves the pointer past the drag distance and on, and lets go. Succeeds once the window has moved by
// the pointer's whole way, while the button is held and after it is up, and Qt agrees where it is,
// which is left in end.
::testing::AssertionResult DragByBackground(QWidget* window, const std::string& id, QPoint p, QPoint& end) {
    const QPoint start = XPositionOf(id);
    MouseCount seen(window);
    if (auto down = Xdo(
            {"mousemove", "--window", id, std::to_string(p.x()), std::to_string(p.y()), "mousedown", "1"});
        !down) {
        return down;
    }
    if (!testsupport::WaitFor([&] { return seen.presses == 1; }, 20s)) {
        return ::testing::AssertionFailure() << "the window saw " << seen.presses << " presses";
    }
    // Past the drag distance the window starts to move; it must not lose the way the pointer went
    // before that.
    const int step = QApplication::startDragDistance() + 5;
    QPoint travelled(0, 0);
    for (const QPoint move : {QPoint(step, 0), QPoint(4, 3), QPoint(100, 60), QPoint(-30, 25)}) {
        if (auto on = Xdo({"mousemove_relative", "--", std::to_string(move.x()), std::to_string(move.y())}); !on) {
            return on;
        }
        travelled += move;
    }
    // Within a pixel or two: the pointer's place is whole pixels, the window's too.
    const auto followed = [&] {
        end = XPositionOf(id);
        return end == window->pos() && (end - start - travelled).manhattanLength() <= 2;
    };
    const auto failure = [&](const char* when) {
        return ::testing::AssertionFailure()
               << when << ": moved from " << start.x() << "," << start.y() << " to " << end.x() << "," << end.y()
               << " (Qt " << window->pos().x() << "," << window->pos().y() << ") for a drag of " << travelled.x()
               << "," << travelled.y();
    };
    if (!testsupport::WaitFor(followed, 20s)) {
        return failure("button held");
    }
    if (auto up = Xdo({"mouseup", "1"}); !up) {
        return up;
    }
    if (!testsupport::WaitFor([&] { return seen.releases >= 1; }, 20s) || !testsupport::WaitFor(followed, 20s)) {
        return failure("button up");
    }
    return ::testing::AssertionSuccess();
}

class WindowManagerTest : public playertest::ControlLibraryTest {
protected:
    static void SetUpTestSuite() {
        testsupport::InstallLanguageTable();
        ControlLibraryTest::SetUpTestSuite();
    }
    void SetUp() override {
        if (!Session().failure.empty()) {
            GTEST_SKIP() << "no X server with a window manager here: " << Session().failure;
        }
        m_dlg = std::make_unique<CQuorinDlg>();
        m_dlg->waitHook = [](int) {};
        ASSERT_TRUE(m_dlg->OnInitDialog());
        // The map page is left alone: the machine's network state is no part of these tests.
        for (GPSMap* map : m_dlg->findChildren<GPSMap*>()) {
            map->SetConnectedProbe([] { return false; });
        }
        m_dlg->show();
        m_window = std::to_string(m_dlg->winId());
        ASSERT_TRUE(Placed(m_dlg.get(), m_window));
        m_start = m_dlg->pos();
    }
    void TearDown() override { m_dlg.reset(); }

    // Moves the main window to place, once X and Qt both have it there.
    ::testing::AssertionResult MovedTo(QPoint place) {
        m_dlg->move(place);
        if (!testsupport::WaitFor([&] { return XPositionOf(m_window) == place && m_dlg->pos() == place; }, 20s)) {
            return ::testing::AssertionFailure() << "the window did not go to " << place.x() << "," << place.y();
        }
        return ::testing::AssertionSuccess();
    }

    // A point of the top bar's background, in window coordinates.
    QPoint Background() const {
        const QPoint p(800, 30);
        EXPECT_EQ(m_dlg->childAt(p), nullptr) << "the point is on a control";
        return p;
    }

    // Clicks the map button and expects it to act (the map shown or hidden), with the window where it
    // was: the click reached the button, not a window manager still moving the window.
    void ExpectMapClickActsInPlace(QPoint at) {
        QWidget* button = m_dlg->Control(mainwin::kIdMap);
        ASSERT_NE(button, nullptr);
        const int before = m_dlg->m_mapVisible;
        const QPoint centre = button->mapTo(m_dlg.get(), button->rect().center());
        ASSERT_TRUE(Xdo({"mousemove", "--window", m_window, std::to_string(centre.x()), std::to_string(centre.y()),
                         "click", "1"}));
        EXPECT_TRUE(testsupport::WaitFor([&] { return m_dlg->m_mapVisible != before; }, 20s))
            << "the map button did not act";
        EXPECT_EQ(XPositionOf(m_window), at);
        EXPECT_EQ(m_dlg->pos(), at);
    }

    // Clicks or drags the setup dialog's background, then clicks its next tab and expects the tab to
    // change with the dialog where the click or the drag left it.
    static void ClickOrDragThenChangeTab(CSettingDialog& dialog, bool drag) {
        const std::string id = std::to_string(dialog.winId());
        ASSERT_TRUE(Placed(&dialog, id));
        // The title band right of the title.
        const QPoint background(300, 12);
        ASSERT_EQ(dialog.childAt(background), nullptr) << "the point is on a control";
        QPoint at = dialog.pos();
        if (drag) {
            ASSERT_TRUE(DragByBackground(&dialog, id, background, at));
        } else {
            MouseCount seen(&dialog);
            ASSERT_TRUE(Xdo({"mousemove", "--window", id, std::to_string(background.x()),
                             std::to_string(background.y()), "click", "1"}));
            ASSERT_TRUE(testsupport::WaitFor([&] { return seen.releases >= 1; }, 20s));
            EXPECT_EQ(seen.presses, 1);
        }
        QTabWidget* tabs = dialog.Sheet()->GetTabControl();
        ASSERT_NE(tabs, nullptr);
        const int next = (tabs->currentIndex() + 1) % tabs->count();
        const QPoint tab = tabs->tabBar()->mapTo(&dialog, tabs->tabBar()->tabRect(next).center());
        ASSERT_TRUE(Xdo(
            {"mousemove", "--window", id, std::to_string(tab.x()), std::to_string(tab.y()), "click", "1"}));
        EXPECT_TRUE(testsupport::WaitFor([&] { return tabs->currentIndex() == next; }, 20s))
            << "the tab did not change";
        EXPECT_EQ(XPositionOf(id), at);
        EXPECT_EQ(dialog.pos(), at);
    }

    std::unique_ptr<CQuorinDlg> m_dlg;
    std::string m_window; // the X window id, for xdotool
    QPoint m_start;
};

// A click on the background leaves no move behind: the next click acts. (Asked for on the press, the
// move would start while the button comes up, and the window manager would go on moving the window
// until the next click.)
TEST_F(WindowManagerTest, AClickOnTheBackgroundLeavesTheNextClickToTheButtons) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        MouseCount seen(m_dlg.get());
        const QPoint p = Background();
        ASSERT_TRUE(Xdo({"mousemove", "--window", m_window, std::to_string(p.x()), std::to_string(p.y()), "click",
                         "1"}));
        ASSERT_TRUE(testsupport::WaitFor([&] { return seen.releases >= 1; }, 20s));
        EXPECT_EQ(seen.presses, 1);
        ExpectMapClickActsInPlace(m_start);
    }
}

// Pressing the background and moving the pointer with the button held moves the window with it
// through the window manager; once the button is up, clicks reach the buttons again.
TEST_F(WindowManagerTest, DraggingTheBackgroundMovesTheWindow) {
    QPoint end;
    ASSERT_TRUE(DragByBackground(m_dlg.get(), m_window, Background(), end));
    ExpectMapClickActsInPlace(end);
}

// The print dialog opens centred over the main window, wherever the window is.
TEST_F(WindowManagerTest, ThePrintDialogOpensOverTheWindow) {
    // Off the screen's centre, so a dialog centred on the screen is told apart.
    ASSERT_TRUE(MovedTo(QPoint(60, 40)));
    const QRect window = m_dlg->frameGeometry();
    QRect dialogAt;
    WhenModalIs<CDlgPrint>([&](CDlgPrint* dialog) {
        const std::string id = std::to_string(dialog->winId());
        testsupport::WaitFor(
            [&] {
                const QPoint at = XPositionOf(id);
                dialogAt = QRect(at, dialog->size());
                return at == dialog->pos();
            },
            20s);
        dialog->reject();
    });
    m_dlg->OnBnClickedPrint();
    ASSERT_TRUE(dialogAt.isValid());
    EXPECT_TRUE(window.contains(dialogAt)) << dialogAt.x() << "," << dialogAt.y();
    EXPECT_LE((dialogAt.center() - window.center()).manhattanLength(), 2)
        << "dialog centre " << dialogAt.center().x() << "," << dialogAt.center().y() << ", window centre "
        << window.center().x() << "," << window.center().y();
}

// The system's print dialog, opened by OK in the preview, opens over the preview and on its screen:
// in fresh dialogs one after another, wherever the main window is, and near the screen's corner too.
TEST_F(WindowManagerTest, TheSystemPrintDialogOpensOverThePreview) {
    const QRect screen = m_dlg->screen()->geometry();
    constexpr int kTitleBar = 40; // the most the window manager's frame adds above the client area
    // Left to the window manager, the dialog landed in a corner now and then: several rounds.
    const QPoint places[] = {{60, 40},  {820, 330}, {60, 40},   {400, 200}, {1300, 700},
                             {820, 330}, {200, 300}, {60, 40},   {700, 100}, {400, 200}};
    int round = 0;
    for (const QPoint place : places) {
        SCOPED_TRACE("round " + std::to_string(round++) + " at " + std::to_string(place.x()) + "," +
                     std::to_string(place.y()));
        ASSERT_TRUE(MovedTo(place));
        QRect preview;
        QRect printDialog;
        QPoint printDialogX(-1, -1);
        WhenModalIs<CDlgPrint>([&](CDlgPrint* dialog) {
            const std::string id = std::to_string(dialog->winId());
            if (Placed(dialog, id)) {
                preview = dialog->frameGeometry();
            }
            dialog->SetPrinterChooser([dialog](QPrinter& printer) { return RunSystemPrintDialog(printer, dialog); });
            WhenModalIs<QPrintDialog>([&](QPrintDialog* system) {
                const std::string systemId = std::to_string(system->winId());
                // Placed once X has it in one place on two looks in a row; its client area is then
                // where X has it, below the window manager's title bar.
                QPoint last(-1, -1);
                if (QTest::qWaitForWindowExposed(system) &&
                    testsupport::WaitFor(
                        [&] {
                            printDialogX = XPositionOf(systemId);
                            const bool settled = printDialogX == last && printDialogX != QPoint(-1, -1);
                            last = printDialogX;
                            return settled;
                        },
                        20s)) {
                    printDialog = QRect(printDialogX, system->size());
                }
                system->reject();
            });
            // The pointer goes to OK first: the click closes the preview, which xdotool must not have to
            // look at again.
            const QPoint ok = dialog->findChild<QPushButton*>(QStringLiteral("1"))->geometry().center();
            EXPECT_TRUE(Xdo({"mousemove", "--window", id, std::to_string(ok.x()), std::to_string(ok.y())}));
            EXPECT_TRUE(Xdo({"click", "1"}));
            // OK closes the preview whether or not a page was printed.
            EXPECT_TRUE(testsupport::WaitFor([&] { return !dialog->isVisible(); }, 20s));
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        m_dlg->OnBnClickedPrint();
        ASSERT_TRUE(preview.isValid()) << "the preview was not placed";
        ASSERT_TRUE(printDialog.isValid()) << "the print dialog was not placed; X has it at " << printDialogX.x()
                                           << "," << printDialogX.y();
        EXPECT_TRUE(screen.contains(printDialog))
            << "print dialog " << printDialog.x() << "," << printDialog.y() << " " << printDialog.width() << "x"
            << printDialog.height();
        const QRect centred = QRect(QPoint(), printDialog.size()).translated(preview.center() - QRect(QPoint(), printDialog.size()).center());
        if (screen.contains(centred)) {
            // Centred, allowing for the window manager's frame around it.
            EXPECT_LE((printDialog.center() - preview.center()).manhattanLength(), kTitleBar)
                << "print dialog centre " << printDialog.center().x() << "," << printDialog.center().y()
                << ", preview centre " << preview.center().x() << "," << preview.center().y();
        } else {
            EXPECT_TRUE(printDialog.contains(preview.center()))
                << "print dialog " << printDialog.x() << "," << printDialog.y() << ", preview centre "
                << preview.center().x() << "," << preview.center().y();
        }
    }
}

// The setup dialog, opened from the main window, has no caption bar either and moves by its
// background the same way: a click there leaves the next click to the tabs with the dialog in place,
// and a drag moves it, after which the tabs take clicks again.
TEST_F(WindowManagerTest, TheSetupDialogMovesByItsBackgroundOnlyWhenDragged) {
    for (const bool drag : {false, true}) {
        SCOPED_TRACE(drag ? "drag" : "click");
        bool opened = false;
        testsupport::WhenModal([&](QWidget* w) {
            auto* dialog = dynamic_cast<CSettingDialog*>(w);
            if (dialog == nullptr) {
                w->close();
                return;
            }
            opened = true;
            ClickOrDragThenChangeTab(*dialog, drag);
            dialog->reject();
        });
        m_dlg->OnBnClickedSetup();
        EXPECT_TRUE(opened) << "the setup dialog did not open";
    }
}

} // namespace
