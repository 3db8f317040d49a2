// The skin pictures and the skinned controls on the offscreen platform, driven with QTest's mouse and
// keys and checked by the pixels they paint.
#include "tools/testsupport/WidgetTestSupport.h"
#include "viewer/controls/CBitSlider.h"
#include "viewer/controls/CColoredListCtrl.h"
#include "viewer/controls/CWhiteTabCtrl.h"
#include "viewer/controls/CxSkinButton.h"
#include "viewer/controls/DlgProgress.h"
#include "viewer/controls/DragDialogByClient.h"
#include "viewer/recording/tests/InstallLanguageTable.h"
#include "viewer/res/skin/SkinBitmaps.h"

#include <gtest/gtest.h>

#include "tools/testsupport/QtTestApp.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <map>
#include <set>

namespace {

[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

constexpr const char* kProgram = "test_controls";
using widgettest::Grab;
using widgettest::Rgb;

// ---- skin pictures

TEST(SkinBitmaps, EveryPictureTheWindowsNameHasItsSize) {
    struct Expect {
        std::vector<int> ids;
        int w, h;
    };
    const Expect expected[] = {
        {{136, 137, 138}, 17, 17},
        {{177}, 18, 12},
        {{179, 625}, 125, 10},
        {{565}, 1050, 730},
        {{566}, 320, 45},
        {{609}, 830, 40},
        {{626}, 1050, 50},
        {{567, 568, 569, 570, 571, 572}, 104, 38},
        {{573, 574}, 105, 38},
        {{575, 576}, 37, 21},
        {{577, 578, 627, 628}, 38, 21},
        {{579, 580}, 36, 21},
        {{631, 632, 633, 634}, 64, 21},
        {{581, 582}, 65, 28},
        {{583, 584}, 67, 28},
        {{585, 586}, 71, 28},
        {{587, 588, 623, 624}, 74, 33},
        {{589, 590, 591, 592}, 48, 33},
        {{595, 596}, 56, 37},
        {{597, 598, 599, 600, 601, 602, 607, 608}, 52, 37},
        {{603, 604}, 51, 37},
        {{605, 606}, 53, 37},
    };
    std::set<int> listed;
    for (const Expect& e : expected) {
        for (int id : e.ids) {
            SCOPED_TRACE(id);
            listed.insert(id);
            const QImage img = SkinBitmap(id);
            ASSERT_FALSE(img.isNull());
            EXPECT_EQ(img.size(), QSize(e.w, e.h));
            EXPECT_EQ(SkinBitmapSize(id), QSize(e.w, e.h));
        }
    }
    const std::vector<int> ids = SkinBitmapIds();
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), listed);
    // The logo is written by start-up from its own picture; unknown numbers give nothing.
    EXPECT_TRUE(SkinBitmap(635).isNull());
    EXPECT_TRUE(SkinBitmap(0).isNull());
    EXPECT_FALSE(SkinBitmapSize(12345).isValid());
    widgettest::SaveScreenshot(SkinContactSheet(), kProgram, "skin-contact-sheet");
}

TEST(SkinBitmaps, PushedAndHoverFacesDifferFromTheNormalFace) {
    const std::pair<int, int> pairs[] = {{567, 568}, {589, 590}, {599, 600}, {575, 576}, {136, 137}, {136, 138},
                                         {585, 586}, {633, 631}, {587, 623}, {624, 588}, {179, 625}};
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(a);
        EXPECT_NE(SkinBitmap(a), SkinBitmap(b));
    }
    // The same number always gives the same picture.
    EXPECT_EQ(SkinBitmap(599), SkinBitmap(599));
}

// ---- skinned button

struct ButtonRig {
    QWidget parent;
    CxSkinButton* button = new CxSkinButton(&parent);
    ButtonRig(unsigned normal, unsigned down, unsigned hover, unsigned checked) {
        parent.resize(200, 120);
        button->setGeometry(40, 30, 100, 50); // the owner's size before skinning
        button->SetSkinBitmaps(normal, down, hover, checked);
        parent.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    // The button's face matches picture id at a few inner points.
    bool Shows(int id) {
        const QImage face = Grab(*button);
        const QImage want = SkinBitmap(id);
        if (face.size() != want.size())
            return false;
        for (const QPoint p : {QPoint(want.width() / 2, want.height() / 2), QPoint(3, want.height() / 2),
                               QPoint(want.width() / 3, 4), QPoint(want.width() - 4, want.height() - 4)})
            if (Rgb(face, p.x(), p.y()) != (want.pixel(p) & 0xFFFFFF))
                return false;
        return true;
    }
};

TEST(CxSkinButton, TakesTheNormalPicturesSizeAndShowsTheFaceOfItsState) {
    ButtonRig rig(589, 590, 589, 589);
    EXPECT_EQ(rig.button->size(), QSize(48, 33));
    EXPECT_EQ(rig.button->pos(), QPoint(40, 30));
    QSignalSpy clicks(rig.button, &QAbstractButton::clicked);
    const QPoint inside(24, 16);
    const QPoint outside(120, 60); // in the parent's coordinates of the button: right of it

    EXPECT_TRUE(rig.Shows(589));
    widgettest::SaveScreenshot(Grab(rig.parent), kProgram, "button-normal");
    QTest::mousePress(rig.button, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(rig.button->isDown());
    EXPECT_TRUE(rig.Shows(590));
    widgettest::SaveScreenshot(Grab(rig.parent), kProgram, "button-pushed");
    // Dragged off while pressed: the normal face; back on: pushed again.
    QTest::mouseMove(rig.button, outside);
    EXPECT_FALSE(rig.button->isDown());
    EXPECT_TRUE(rig.Shows(589));
    QTest::mouseMove(rig.button, inside);
    EXPECT_TRUE(rig.Shows(590));
    // Released outside: no click.
    QTest::mouseMove(rig.button, outside);
    QTest::mouseRelease(rig.button, Qt::LeftButton, {}, outside);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(rig.button->Pressed());
    // A click inside clicks once; a double click is two clicks.
    QTest::mouseClick(rig.button, Qt::LeftButton, {}, inside);
    EXPECT_EQ(clicks.count(), 1);
    // A double click as the window system delivers it: press, release, double-click, release.
    QTest::mouseClick(rig.button, Qt::LeftButton, {}, inside);
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(inside), rig.button->mapToGlobal(QPointF(inside)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig.button, &second);
    QTest::mouseRelease(rig.button, Qt::LeftButton, {}, inside);
    EXPECT_EQ(clicks.count(), 3);
    // Disabled: the normal face.
    rig.button->setEnabled(false);
    EXPECT_TRUE(rig.Shows(589));
    widgettest::SaveScreenshot(Grab(rig.parent), kProgram, "button-disabled");
}

// The pointer moving over a widget with no button held.
void Hover(QWidget* widget, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

TEST(CxSkinButton, HoverFaceWhileThePointerIsOverIt) {
    ButtonRig close(136, 137, 138, 0);
    EXPECT_EQ(close.button->size(), QSize(17, 17));
    EXPECT_TRUE(close.Shows(136));
    Hover(close.button, QPoint(8, 8));
    ASSERT_TRUE(testsupport::WaitFor([&] { return close.button->Hovering(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(close.Shows(138));
    widgettest::SaveScreenshot(Grab(close.parent), kProgram, "button-close-hover");
    QTest::mouseMove(&close.parent, QPoint(190, 110));
    // The offscreen platform does not always make the leave event; send it as the window system would.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(close.button, &leave);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !close.button->Hovering(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(close.Shows(136));

    // A main-window button passes its normal picture as the hover picture: no change on hover.
    ButtonRig play(599, 600, 599, 599);
    Hover(play.button, QPoint(20, 20));
    ASSERT_TRUE(testsupport::WaitFor([&] { return play.button->Hovering(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(play.Shows(599));
}

TEST(CxSkinButton, WithoutPicturesKeepsItsSizeAndShowsTheButtonFace) {
    ButtonRig rig(0, 0, 0, 0);
    EXPECT_EQ(rig.button->size(), QSize(100, 50));
    EXPECT_EQ(rig.button->CurrentFace(), CxSkinButton::Face::ButtonFace);
    const QImage face = Grab(*rig.button);
    EXPECT_EQ(Rgb(face, 50, 25), rig.button->palette().color(QPalette::Button).rgb() & 0xFFFFFF);
}

TEST(CxSkinButton, ToolTipTextComesFromTheLanguageTableAndIsReplaced) {
    testsupport::InstallLanguageTable();
    ButtonRig rig(599, 600, 599, 599);
    rig.button->SetTooltip(LoadCaption("IDS_CAPTION_TOOLTIP_PLAY"));
    EXPECT_EQ(rig.button->toolTip(), QStringLiteral("Play"));
    rig.button->SetTooltip(LoadCaption("IDS_CAPTION_TOOLTIP_PAUSE"));
    EXPECT_EQ(rig.button->toolTip(), QStringLiteral("Pause"));
}

// ---- bitmap slider

struct SliderRig {
    QWidget parent;
    CBitSlider* slider = new CBitSlider(&parent);
    std::vector<std::pair<int, int>> reports; // (code, position)
    SliderRig(int width, int minimum, int maximum, int position) {
        parent.resize(300, 60);
        slider->move(20, 20);
        slider->SetThumb(177, 18, 12);
        slider->SetBitmaps(179, 625);
        slider->resize(width, 12);
        slider->SetRange(minimum, maximum);
        slider->SetPos(position);
        QObject::connect(slider, &CBitSlider::HScroll, [this](int code, int pos) { reports.emplace_back(code, pos); });
        parent.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    // Reports arrive posted, after the event that made them.
    void Settle() { QCoreApplication::processEvents(); }
};

TEST(CBitSlider, ClickOnTheChannelSetsThePositionAndReportsTrackThenEnd) {
    // 100-pixel channel: the slider is wider by the trackbar's own thumb.
    SliderRig rig(100 + CBitSlider::kOwnThumbWidth, 0, 5, 0);
    const int cl = rig.slider->GetChannelRect().left();
    struct Case {
        int x;
        int position;
    };
    const Case cases[] = {{cl + 50, 3}, {cl, 0}, {cl + 103, 5}, {cl + 19, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        rig.reports.clear();
        QTest::mousePress(rig.slider, Qt::LeftButton, {}, QPoint(c.x, 5));
        rig.Settle();
        EXPECT_EQ(rig.slider->GetPos(), c.position);
        ASSERT_EQ(rig.reports.size(), 1u);
        EXPECT_EQ(rig.reports[0], std::make_pair(CBitSlider::TB_THUMBTRACK, c.position));
        QTest::mouseRelease(rig.slider, Qt::LeftButton, {}, QPoint(c.x, 5));
        rig.Settle();
        ASSERT_EQ(rig.reports.size(), 2u);
        EXPECT_EQ(rig.reports[1], std::make_pair(CBitSlider::TB_ENDTRACK, c.position));
    }
    // A click that maps to the current position reports nothing.
    rig.reports.clear();
    QTest::mouseClick(rig.slider, Qt::LeftButton, {}, QPoint(cl + 19, 5));
    rig.Settle();
    EXPECT_TRUE(rig.reports.empty());
    // The wheel never moves it.
    QWheelEvent wheel(QPointF(30, 5), rig.slider->mapToGlobal(QPointF(30, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(rig.slider, &wheel);
    rig.Settle();
    EXPECT_EQ(rig.slider->GetPos(), 1);
    EXPECT_TRUE(rig.reports.empty());
}

TEST(CBitSlider, DragFollowsTheMouseAndKeysMoveItAsATrackbar) {
    SliderRig rig(125, 0, 10, 5);
    const QRect channel = rig.slider->GetChannelRect();
    auto xOf = [&](int pos) { return channel.left() + channel.width() * pos / 10; };
    QTest::mousePress(rig.slider, Qt::LeftButton, {}, QPoint(xOf(5), 5));
    QTest::mouseMove(rig.slider, QPoint(xOf(7), 5));
    QTest::mouseMove(rig.slider, QPoint(xOf(9), 5));
    QTest::mouseRelease(rig.slider, Qt::LeftButton, {}, QPoint(xOf(9), 5));
    rig.Settle();
    const std::vector<std::pair<int, int>> dragged = {
        {CBitSlider::TB_THUMBTRACK, 7}, {CBitSlider::TB_THUMBTRACK, 9}, {CBitSlider::TB_ENDTRACK, 9}};
    EXPECT_EQ(rig.reports, dragged);

    struct Key {
        Qt::Key key;
        int code;
        int position;
    };
    const Key keys[] = {{Qt::Key_Left, CBitSlider::TB_LINEUP, 8},    {Qt::Key_Right, CBitSlider::TB_LINEDOWN, 9},
                        {Qt::Key_Home, CBitSlider::TB_TOP, 0},       {Qt::Key_PageDown, CBitSlider::TB_PAGEDOWN, 2},
                        {Qt::Key_End, CBitSlider::TB_BOTTOM, 10},    {Qt::Key_PageUp, CBitSlider::TB_PAGEUP, 8},
                        {Qt::Key_Right, CBitSlider::TB_LINEDOWN, 9}, {Qt::Key_Right, CBitSlider::TB_LINEDOWN, 10},
                        {Qt::Key_Right, CBitSlider::TB_LINEDOWN, 10}};
    for (const Key& k : keys) {
        rig.reports.clear();
        QTest::keyClick(rig.slider, k.key);
        rig.Settle();
        EXPECT_EQ(rig.slider->GetPos(), k.position);
        const std::vector<std::pair<int, int>> want = {{k.code, k.position}, {CBitSlider::TB_ENDTRACK, k.position}};
        EXPECT_EQ(rig.reports, want);
    }
}

TEST(CBitSlider, PaintsFilledPartThumbAndChannelAtEachPosition) {
    SliderRig rig(125, 0, 5, 0);
    EXPECT_EQ(rig.slider->size(), QSize(125, 12));
    // A tick at every position, from the channel's left end to its right end.
    rig.slider->SetTicFreq(1);
    EXPECT_EQ(rig.slider->TickPositions(), (std::vector<int>{4, 27, 50, 74, 97, 121}));
    rig.slider->resize(125, 10);
    // The thumb window is the 18 x 12 frame; a second SetThumb changes nothing.
    EXPECT_EQ(rig.slider->ThumbWindow()->size(), QSize(18, 12));
    rig.slider->SetThumb(177, 10, 8);
    EXPECT_EQ(rig.slider->ThumbWindow()->size(), QSize(18, 12));

    const QImage filled = SkinBitmap(625);
    const QImage channel = SkinBitmap(179);
    const QImage thumb = SkinBitmap(177);
    for (int pos = 0; pos <= 5; ++pos) {
        SCOPED_TRACE(pos);
        rig.slider->SetPos(pos);
        const QImage shot = Grab(rig.parent).copy(QRect(rig.slider->pos(), QSize(125, 12)));
        const QRect w = rig.slider->GetThumbWindowRect();
        // Left of the trackbar's own 8-pixel thumb centred on the position's tick (4, 27, 50, 74, 97,
        // 121): tick - 4 - 18 + (18 - 8) / 2, never left of 0.
        constexpr int kLeft[6] = {0, 10, 33, 57, 80, 104};
        EXPECT_EQ(w, QRect(kLeft[pos], 0, 18, 12));
        EXPECT_EQ(rig.slider->ThumbWindow()->geometry(), w);
        // The thumb's own pixels at its place, the filled picture left of it, the channel right of it.
        EXPECT_EQ(Rgb(shot, w.left() + 4, 3), thumb.pixel(4, 3) & 0xFFFFFF);
        EXPECT_EQ(Rgb(shot, w.left() + 12, 8), thumb.pixel(12, 8) & 0xFFFFFF);
        if (w.left() > 2) {
            EXPECT_EQ(Rgb(shot, w.left() / 2, 5), filled.pixel(60, 5) & 0xFFFFFF);
        }
        if (w.right() < 120) {
            EXPECT_EQ(Rgb(shot, (w.right() + 125) / 2, 5), channel.pixel(60, 5) & 0xFFFFFF);
        }
        widgettest::SaveScreenshot(shot.scaled(shot.size() * 4), kProgram, "slider-position-" + std::to_string(pos));
    }
}

TEST(CBitSlider, AVolumeThumbShowsTheTopLeftFrameOfTheStrip) {
    QWidget parent;
    auto* slider = new CBitSlider(&parent);
    slider->SetThumb(177, 10, 8);
    slider->SetBitmaps(179, 625);
    EXPECT_EQ(slider->size(), QSize(125, 10));
    EXPECT_EQ(slider->ThumbWindow()->size(), QSize(10, 8));
    parent.resize(200, 40);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    const QImage shot = Grab(*const_cast<CBitWnd*>(slider->ThumbWindow()));
    const QImage strip = SkinBitmap(177);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(Rgb(shot, x, y), strip.pixel(x, y) & 0xFFFFFF) << x << "," << y;
}

// ---- coloured list, white tab strip, progress dialog

TEST(CColoredListCtrl, RowsAlternateTheOwnersColoursWithBlackText) {
    CColoredListCtrl list;
    list.SetRowColours(0xF9F7F0, 0xEFE8E5);
    list.setHeaderLabels({"No.", "Date", "Time", "Type"});
    for (int i = 0; i < 4; ++i)
        list.addTopLevelItem(new QTreeWidgetItem(
            QStringList{QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0')), "2016-05-23", "10:20:05", "DN"}));
    list.resize(300, 220);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QImage shot = Grab(*list.viewport());
    widgettest::SaveScreenshot(Grab(list), kProgram, "coloured-list");
    const QRgb even = qRgb(0xF0, 0xF7, 0xF9) & 0xFFFFFF;
    const QRgb odd = qRgb(0xE5, 0xE8, 0xEF) & 0xFFFFFF;
    // Rows 2 and 3: row 0 may be the current row, which the style marks.
    const QRect row0 = list.visualItemRect(list.topLevelItem(2));
    const QRect row1 = list.visualItemRect(list.topLevelItem(3));
    EXPECT_EQ(Rgb(shot, shot.width() - 5, row0.center().y()), even);
    EXPECT_EQ(Rgb(shot, shot.width() - 5, row1.center().y()), odd);
    // Below the last row the bands go on: rows 4 and 5 would be even and odd.
    const int h = row1.top() - row0.top();
    EXPECT_EQ(Rgb(shot, shot.width() - 5, row0.center().y() + 2 * h), even);
    EXPECT_EQ(Rgb(shot, shot.width() - 5, row0.center().y() + 3 * h), odd);
    // Cell text is black: the darkest pixel of row 0's first cell.
    int darkest = 255;
    for (int y = row0.top(); y < row0.bottom(); ++y)
        for (int x = 2; x < 40; ++x)
            darkest = std::min(darkest, qGray(shot.pixel(x, y)));
    EXPECT_LT(darkest, 60);
}

TEST(CWhiteTabCtrl, StripRightOfTheTabsIsWhite) {
    QWidget owner;
    owner.setAutoFillBackground(true);
    QPalette dark = owner.palette();
    dark.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
    owner.setPalette(dark);
    auto* tabs = new CWhiteTabCtrl(&owner);
    tabs->addTab(QStringLiteral("Play list"));
    tabs->addTab(QStringLiteral("Format"));
    tabs->addTab(QStringLiteral("Check"));
    tabs->SetStripLeft(200);
    tabs->setGeometry(0, 0, 400, 24);
    owner.resize(420, 60);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    const QImage shot = Grab(owner);
    widgettest::SaveScreenshot(shot, kProgram, "white-tab-strip");
    for (const QPoint p : {QPoint(201, 1), QPoint(300, 8), QPoint(399, 16)})
        EXPECT_EQ(Rgb(shot, p.x(), p.y()), 0xFFFFFFu) << p.x() << "," << p.y();
    EXPECT_NE(Rgb(shot, 300, 17), 0xFFFFFFu); // 17 pixels high: rows 0 to 16

    // Tabs reaching past the edge keep their captions: the strip starts after the last tab.
    tabs->addTab(QStringLiteral("Information"));
    tabs->addTab(QStringLiteral("Information"));
    const QRect last = tabs->tabRect(tabs->count() - 1);
    ASSERT_GT(last.left(), 200);
    ASSERT_LT(last.right(), 390);
    const QImage wide = Grab(owner);
    widgettest::SaveScreenshot(wide, kProgram, "white-tab-strip-wide");
    int inked = 0; // caption pixels inside the last tab
    for (int y = last.top(); y < std::min(last.bottom(), 16); ++y) {
        for (int x = last.left() + 2; x < last.right() - 1; ++x) {
            inked += qGray(wide.pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 10);
    EXPECT_EQ(Rgb(wide, last.right() + 2, 8), 0xFFFFFFu);
}

TEST(DlgProgress, ModelessDialogWithABarFrom0To100) {
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    DlgProgress progress(&owner);
    EXPECT_EQ(progress.windowTitle(), QStringLiteral("File Loading"));
    progress.setWindowTitle(QString::fromLatin1(DlgProgress::kLoadingTitle));
    EXPECT_EQ(progress.windowTitle(), QStringLiteral("Loading... Please wait..."));
    EXPECT_FALSE(progress.isModal());
    EXPECT_EQ(progress.size(), QSize(DlgProgress::kWidth, DlgProgress::kHeight));
    EXPECT_EQ(progress.Progress().minimum(), 0);
    EXPECT_EQ(progress.Progress().maximum(), 100);
    progress.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
    progress.SetPos(1);
    const QImage low = Grab(progress);
    progress.SetPos(99);
    EXPECT_EQ(progress.Progress().value(), 99);
    const QImage high = Grab(progress);
    widgettest::SaveScreenshot(high, kProgram, "progress-99");
    // The bar fills to the right: the middle of the bar changes between 1 % and 99 %.
    const QRect bar = progress.Progress().geometry();
    EXPECT_NE(low.pixel(bar.center()), high.pixel(bar.center()));
    // Modeless: the owner still takes input.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// ---- moving a dialog by its client area

class DraggedDialog : public QDialog {
protected:
    void mousePressEvent(QMouseEvent* event) override {
        DragDialogByClient(this, event);
        QDialog::mousePressEvent(event);
    }
};

// A frameless 300 x 200 dialog at (100, 100), shown.
void ShowFrameless(QDialog& dialog) {
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.resize(300, 200);
    dialog.move(100, 100);
    dialog.show();
}

TEST(DragDialogByClient, DraggingAnyPointMovesTheDialog) {
    DraggedDialog dialog;
    ShowFrameless(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QPoint before = dialog.pos();
    QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(150, 100));
    QTest::mouseMove(&dialog, QPoint(190, 130));
    QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(190, 130));
    EXPECT_EQ(dialog.pos(), before + QPoint(40, 30));
}

// Once a drag has ended, moves that still report the left button (its release went elsewhere, or a
// window system reports it late) leave the dialog where it is: a modal box opened mid-drag and
// answered with Enter, a release of any button, a lost grab.
TEST(DragDialogByClient, ADragEndsOnAModalBoxAReleaseOrALostGrab) {
    struct Case {
        const char* what;
        std::function<void(QDialog&, QPoint)> end;
    };
    const Case cases[] = {
        {"a message box opens and is answered with Enter",
         [](QDialog& dialog, QPoint) {
             QMessageBox box(QMessageBox::Information, QStringLiteral("Format"),
                             QStringLiteral("Format complete."), QMessageBox::Ok, &dialog);
             box.setWindowModality(Qt::ApplicationModal);
             box.show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
             QTest::keyClick(&box, Qt::Key_Return);
             ASSERT_TRUE(testsupport::WaitFor([&] { return !box.isVisible(); }, std::chrono::seconds(10)));
         }},
        {"the right button is released",
         [](QDialog& dialog, QPoint at) {
             QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(dialog.mapToGlobal(at)),
                                 Qt::RightButton, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(&dialog, &release);
         }},
        {"the grab is lost",
         [](QDialog& dialog, QPoint) {
             QEvent lost(QEvent::UngrabMouse);
             QApplication::sendEvent(&dialog, &lost);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DraggedDialog dialog;
        ShowFrameless(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const QPoint before = dialog.pos();
        // Global points are computed from the press: a moved dialog must not shift the pointer.
        const QPoint pressAt(150, 100);
        const QPoint pressGlobal = dialog.mapToGlobal(pressAt);
        auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButton button) {
            const QPoint local = dialog.mapFromGlobal(global);
            QMouseEvent e(type, QPointF(local), QPointF(global), button, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &e);
        };
        send(QEvent::MouseButtonPress, pressGlobal, Qt::LeftButton);
        send(QEvent::MouseMove, pressGlobal + QPoint(40, 30), Qt::NoButton);
        ASSERT_EQ(dialog.pos(), before + QPoint(40, 30));
        c.end(dialog, dialog.mapFromGlobal(pressGlobal + QPoint(40, 30)));
        QCoreApplication::processEvents();
        send(QEvent::MouseMove, pressGlobal + QPoint(200, 150), Qt::NoButton);
        EXPECT_EQ(dialog.pos(), before + QPoint(40, 30));
    }
}

} // namespace
