// The print dialog with a picture source that hands over snapshots as the video control does (rows
// bottom-up, 32 or 16 bits per pixel): the preview, Reload, and printing to a PDF file that pdftoppm
// turns back into pixels.
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "tools/testsupport/WidgetTestSupport.h"
#include "viewer/player/widgets/CDlgPrint.h"
#include "viewer/player/widgets/PrintPicture.h"
#include "viewer/recording/tests/InstallLanguageTable.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/testsupport/QtTestApp.h"

#include <QApplication>
#include <QMessageBox>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>

namespace {

// Hands gtest a QtTestApp environment, which gtest sets up before any test runs; the unused
// variable exists only so the call happens during static initialisation.
[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

// The program name passed to every SaveScreenshot call in this file.
constexpr const char* kProgram = "test_player_print";
using widgettest::Rgb;

// The quarters of the test picture, as seen upright.
constexpr QRgb kTopLeft = 0xFF0000, kTopRight = 0x00FF00, kBottomLeft = 0x0000FF, kBottomRight = 0xFFFF00;

// Picks the quarter by halves of the upright picture, using integer division: for 320 x 240, x =
// 160 is already right and y = 120 is already bottom, and with an odd width of 5 the right half
// gets columns 2 to 4.
QRgb QuarterColour(int x, int y, int w, int h) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
}

// Hands over a picture of four coloured quarters the way the control's snapshot does.
struct PictureSource : IPictureSource {
    // The size and depth that GetSnapshot reports, and the value it returns; a negative result
    // still reports the size but leaves the buffer untouched.
    int width = 320, height = 240, bits = 32, result = 0;
    // Counts SetTimeFormat calls so that GetSnapshot can check that each snapshot had exactly one
    // time-format call before it.
    int timeFormatCalls = 0;
    int snapshots = 0;
    QRgb tint = 0; // xor-ed into every pixel, to tell a reloaded picture from the first

    // The dialog must ask for format 0; the count feeds the ordering check in GetSnapshot.
    int SetTimeFormat(int format) override {
        EXPECT_EQ(format, 0);
        ++timeFormatCalls;
        return 0;
    }
    // Fills the buffer as the control would, reporting the size first so that the dialog sees the
    // claimed dimensions even when nothing is written.
    int GetSnapshot(uint8_t* buffer, int32_t* w, int32_t* h, int32_t* bpp, int32_t capacity) override {
        // The dialog is expected to offer this same buffer size on every call.
        EXPECT_EQ(capacity, 8355840);
        // Before the first snapshot timeFormatCalls must be 1 and snapshots 0, so SetTimeFormat
        // has to come first, once per snapshot.
        EXPECT_EQ(timeFormatCalls, snapshots + 1);
        ++snapshots;
        *w = width;
        *h = height;
        *bpp = bits;
        if (result < 0)
            return result;
        // Bytes per row: 320 x 4 = 1280 at 32 bits and 640 at 16, so a full 320 x 240 picture
        // takes 307200 bytes.
        const size_t row = static_cast<size_t>(width) * static_cast<size_t>(bits / 8);
        // For the too-big case 4000 x 3000 x 4 = 48000000 exceeds 8355840, so the size is
        // reported, nothing is written and 0 is returned.
        if (row * static_cast<size_t>(height) > static_cast<size_t>(capacity))
            return result; // a source that claims more than fits: the dialog must not read past it
        // Buffer row i holds picture row height - 1 - i, so buffer row 0 is the picture's bottom
        // row and the dialog has to flip it.
        for (int i = 0; i < height; ++i) {
            const int y = height - 1 - i; // bottom-up
            uint8_t* out = buffer + static_cast<size_t>(i) * row;
            for (int x = 0; x < width; ++x) {
                const QRgb c = QuarterColour(x, y, width, height) ^ tint;
                if (bits == 32) {
                    // 32-bit pixels are stored blue, green, red, then a zero byte.
                    const uint8_t px[4] = {static_cast<uint8_t>(qBlue(c)), static_cast<uint8_t>(qGreen(c)),
                                           static_cast<uint8_t>(qRed(c)), 0};
                    std::memcpy(out + x * 4, px, 4);
                } else {
                    // Packs 5-6-5, keeping the top 5, 6 and 5 bits of red, green and blue; yellow
                    // 0xFFFF00 becomes (31 << 11) | (63 << 5) = 0xFFE0.
                    const uint16_t v = static_cast<uint16_t>(((qRed(c) >> 3) << 11) | ((qGreen(c) >> 2) << 5) |
                                                             (qBlue(c) >> 3));
                    // The 16-bit value is stored low byte first.
                    out[x * 2] = static_cast<uint8_t>(v);
                    out[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
        return result;
    }
};

// Colours equal within what 5-6-5 pixels or a rasterised PDF keep of them.
bool Close(QRgb got, QRgb want) {
    // A difference below 40 per channel covers the 7 levels that 5-6-5 drops from red and blue,
    // the 3 it drops from green, and the blending of a rasterised PDF.
    return std::abs(qRed(got) - qRed(want)) < 40 && std::abs(qGreen(got) - qGreen(want)) < 40 &&
           std::abs(qBlue(got) - qBlue(want)) < 40;
}

// The quarters of the preview area show the picture upright.
void ExpectUprightPreview(CDlgPrint& dialog, QRgb tint = 0) {
    // Samples the grabbed dialog at the middle of each quarter of the preview, away from the
    // borders where scaling blends colours; the tint is xor-ed into what is expected.
    const QImage shot = widgettest::Grab(dialog);
    const QRect p = dialog.PreviewRect();
    EXPECT_TRUE(Close(shot.pixel(p.left() + p.width() / 4, p.top() + p.height() / 4), kTopLeft ^ tint));
    EXPECT_TRUE(Close(shot.pixel(p.left() + 3 * p.width() / 4, p.top() + p.height() / 4), kTopRight ^ tint));
    EXPECT_TRUE(Close(shot.pixel(p.left() + p.width() / 4, p.top() + 3 * p.height() / 4), kBottomLeft ^ tint));
    EXPECT_TRUE(Close(shot.pixel(p.left() + 3 * p.width() / 4, p.top() + 3 * p.height() / 4), kBottomRight ^ tint));
}

// Members are destroyed in reverse order, so the dialog goes before the source it points at and
// the owner widget it is parented to.
struct PrintRig {
    QWidget owner;
    PictureSource source;
    std::unique_ptr<CDlgPrint> dialog;
    PrintRig() { owner.resize(600, 400); }
    // Opening builds the dialog, which takes the first snapshot (later tests count it as 1); a
    // second call replaces the earlier dialog.
    CDlgPrint& Open() {
        dialog = std::make_unique<CDlgPrint>(&source, &owner);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return *dialog;
    }
};

TEST(PrintPicture, SnapshotsBecomeUprightImagesOnlyWhenTheirSizeIsSound) {
    PictureSource source;
    std::vector<uint8_t> buffer(320 * 240 * 4);
    int32_t w, h, bpp;
    for (int bits : {32, 16}) {
        source.bits = bits;
        // Sets the call count to snapshots + 1 so that GetSnapshot's ordering check passes without
        // the dialog's SetTimeFormat call.
        source.timeFormatCalls = source.snapshots + 1;
        source.GetSnapshot(buffer.data(), &w, &h, &bpp, 8355840);
        const QImage img = SnapshotToImage(buffer.data(), buffer.size(), w, h, bpp);
        ASSERT_FALSE(img.isNull()) << bits;
        // Top-left at (10, 10) shows the bottom-up rows were flipped; the mask drops the alpha
        // byte.
        EXPECT_EQ(img.pixel(10, 10) & 0xFFFFFF, kTopLeft) << bits;
        EXPECT_EQ(img.pixel(310, 230) & 0xFFFFFF, kBottomRight) << bits;
    }
    // Sizes the buffer cannot hold, depths the control never hands over, empty pictures.
    EXPECT_TRUE(SnapshotToImage(buffer.data(), buffer.size(), 321, 240, 32).isNull());
    EXPECT_TRUE(SnapshotToImage(buffer.data(), buffer.size(), 320, 240, 24).isNull());
    EXPECT_TRUE(SnapshotToImage(buffer.data(), buffer.size(), 0, 240, 32).isNull());
    EXPECT_TRUE(SnapshotToImage(buffer.data(), buffer.size(), -4, -4, 32).isNull());
    EXPECT_TRUE(SnapshotToImage(nullptr, 0, 320, 240, 32).isNull());
    // 2^20 x 2^20 x 4 bytes overflows 32-bit arithmetic, and the result must still be null.
    EXPECT_TRUE(SnapshotToImage(buffer.data(), buffer.size(), 1 << 20, 1 << 20, 32).isNull());

    // Portrait: across the shorter side; landscape: across the longer side; top edge, centred.
    EXPECT_EQ(PrintPlacement(QSize(4760, 6800), QSize(320, 240), QPageLayout::Portrait), QRect(0, 0, 4760, 3570));
    EXPECT_EQ(PrintPlacement(QSize(6800, 4760), QSize(320, 240), QPageLayout::Landscape), QRect(0, 0, 6800, 5100));
    EXPECT_EQ(PrintPlacement(QSize(6800, 4760), QSize(320, 240), QPageLayout::Portrait), QRect(1020, 0, 4760, 3570));
    EXPECT_TRUE(PrintPlacement(QSize(6800, 4760), QSize(0, 0), QPageLayout::Portrait).isEmpty());
}

TEST(CDlgPrint, PreviewShowsTheControlsPictureUprightAndReloadTakesItAgain) {
    // Makes the titles and button texts resolve to the English strings checked below.
    testsupport::InstallLanguageTable();
    for (int bits : {32, 16}) {
        PrintRig rig;
        rig.source.bits = bits;
        CDlgPrint& dialog = rig.Open();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Print"));
        EXPECT_EQ(dialog.findChild<QPushButton*>("1117")->text(), QStringLiteral("Reload"));
        EXPECT_EQ(dialog.findChild<QPushButton*>("1")->text(), QStringLiteral("OK"));
        EXPECT_EQ(dialog.size(), QSize(CDlgPrint::kWidth, CDlgPrint::kHeight));
        ASSERT_TRUE(dialog.HasPicture());
        ExpectUprightPreview(dialog);
        widgettest::SaveScreenshot(widgettest::Grab(dialog), kProgram, "preview-" + std::to_string(bits) + "bit");
        // Playback moved on: Reload shows the new picture.
        rig.source.tint = 0x808080;
        QTest::mouseClick(dialog.findChild<QPushButton*>("1117"), Qt::LeftButton);
        EXPECT_EQ(rig.source.snapshots, 2);
        ExpectUprightPreview(dialog, 0x808080);
    }
}

TEST(CDlgPrint, WithoutAPictureShowsNoPictureAndPrintsNothing) {
    testsupport::InstallLanguageTable();
    struct Case {
        const char* name;
        int result, width, height, bits;
        bool withSource;
    };
    // Each case leaves the dialog without a picture: a refused snapshot, a size over the buffer,
    // an unsupported depth, a zero size, and no source at all.
    const Case cases[] = {
        {"refused", -1, 320, 240, 32, true},
        {"too-big", 0, 4000, 3000, 32, true}, // claims more than the buffer holds
        {"24-bit", 0, 320, 240, 24, true},
        {"empty", 0, 0, 0, 32, true},
        {"no-control", 0, 320, 240, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRig rig;
        rig.source.result = c.result;
        rig.source.width = c.width;
        rig.source.height = c.height;
        rig.source.bits = c.bits;
        // Built directly instead of through Open, so that a null source can be passed.
        CDlgPrint dialog(c.withSource ? &rig.source : nullptr, &rig.owner);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_FALSE(dialog.HasPicture());
        const QImage shot = widgettest::Grab(dialog);
        const QRect p = dialog.PreviewRect();
        EXPECT_EQ(Rgb(shot, p.left() + 3, p.top() + 3), 0x000000u);
        bool orange = false; // "No Picture" in RGB(255, 137, 3), somewhere in the middle
        // Scans a 20-row strip through the preview's centre for any pixel with strong red and
        // little blue.
        for (int y = p.center().y() - 10; y < p.center().y() + 10; ++y)
            for (int x = p.left(); x < p.right(); ++x)
                orange = orange || (qRed(shot.pixel(x, y)) > 200 && qBlue(shot.pixel(x, y)) < 80);
        EXPECT_TRUE(orange);
        if (std::string(c.name) == "refused")
            widgettest::SaveScreenshot(shot, kProgram, "no-picture");
        // PrintFront returning 0 without calling the chooser shows that the dialog stops before
        // any printer is chosen.
        bool asked = false;
        dialog.SetPrinterChooser([&asked](QPrinter&) {
            asked = true;
            return true;
        });
        EXPECT_EQ(dialog.PrintFront(), 0);
        EXPECT_FALSE(asked);
    }
}

// Prints the dialog's picture to a PDF and rasterises the page at 50 dots per inch.
struct PrintedPage {
    QImage page;
    QRectF printableInch;
};

// The chooser sends output to a PDF file, and pdftoppm at 50 dots per inch with -singlefile writes
// name.png beside it, so inch positions times 50 give pixels.
PrintedPage PrintToPdf(CDlgPrint& dialog, const testsupport::ScratchDir& dir, QPageLayout::Orientation orientation,
                       const std::string& name) {
    PrintedPage out;
    const std::string pdf = dir.File(name + ".pdf");
    dialog.SetPrinterChooser([&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageOrientation(orientation);
        printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
        // Read inside the chooser after page size, orientation and 10 mm margins are set, because
        // the printable rectangle depends on all three.
        out.printableInch = printer.pageLayout().paintRect(QPageLayout::Inch);
        return true;
    });
    EXPECT_EQ(dialog.PrintFront(), 1);
    const auto tool = testsupport::RunTool({"pdftoppm", "-r", "50", "-png", "-singlefile", pdf, dir.File(name)});
    EXPECT_EQ(tool.exitCode, 0) << "pdftoppm (poppler-utils) failed or is missing: " << tool.output;
    // Converted so that pixel() gives RGB32 values comparable with Close.
    out.page = QImage(QString::fromStdString(dir.File(name + ".png"))).convertToFormat(QImage::Format_RGB32);
    widgettest::SaveScreenshot(out.page, kProgram, name);
    return out;
}

// Colour of the page pixel at an inch position.
bool Near(const QImage& page, QPointF inch, QRgb want) {
    // Truncates the inch position times 50 to the pixel at 50 dots per inch.
    return Close(page.pixel(static_cast<int>(inch.x() * 50), static_cast<int>(inch.y() * 50)), want);
}

TEST(CDlgPrint, PrintsThePictureAtTheTopAcrossThePageInItsColours) {
    testsupport::InstallLanguageTable();
    testsupport::ScratchDir dir("print-pdf");
    for (int bits : {32, 16}) {
        PrintRig rig;
        rig.source.bits = bits;
        CDlgPrint& dialog = rig.Open();
        // Portrait A4: the picture spans the printable width from the printable area's top.
        const PrintedPage portrait =
            PrintToPdf(dialog, dir, QPageLayout::Portrait, "portrait-" + std::to_string(bits) + "bit");
        ASSERT_FALSE(portrait.page.isNull());
        const QRectF a = portrait.printableInch;
        // The picture keeps its 320 x 240 shape: a printable A4 width of 190 mm is about 7.48 in,
        // giving about 5.61 in of height.
        const double pictureHeight = a.width() * 240 / 320;
        auto at = [&](double fx, double fy) { return QPointF(a.left() + a.width() * fx, a.top() + pictureHeight * fy); };
        EXPECT_TRUE(Near(portrait.page, at(0.1, 0.1), kTopLeft));
        EXPECT_TRUE(Near(portrait.page, at(0.9, 0.1), kTopRight));
        EXPECT_TRUE(Near(portrait.page, at(0.1, 0.9), kBottomLeft));
        EXPECT_TRUE(Near(portrait.page, at(0.9, 0.9), kBottomRight));
        // Nothing above the picture's top or below its bottom.
        EXPECT_TRUE(Near(portrait.page, QPointF(a.center().x(), a.top() + pictureHeight + 0.3), 0xFFFFFF));
        // Halfway between the page top and the printable top lies in the margin, which must stay
        // white.
        EXPECT_TRUE(Near(portrait.page, QPointF(a.center().x(), a.top() / 2), 0xFFFFFF));

        // Landscape: across the longer side, still from the top.
        const PrintedPage landscape =
            PrintToPdf(dialog, dir, QPageLayout::Landscape, "landscape-" + std::to_string(bits) + "bit");
        const QRectF b = landscape.printableInch;
        // Confirms that the orientation took effect before sideways positions are checked.
        ASSERT_GT(b.width(), b.height());
        EXPECT_TRUE(Near(landscape.page, QPointF(b.left() + b.width() * 0.1, b.top() + 0.3), kTopLeft));
        EXPECT_TRUE(Near(landscape.page, QPointF(b.left() + b.width() * 0.9, b.top() + 0.3), kTopRight));
    }
}

TEST(CDlgPrint, OkPrintsThePictureTakenAtOpeningAndCloses) {
    testsupport::InstallLanguageTable();
    testsupport::ScratchDir dir("print-ok");
    PrintRig rig;
    CDlgPrint& dialog = rig.Open();
    // Tinted after opening, so OK must print the snapshot taken at opening.
    rig.source.tint = 0x808080; // the playback moved on, but no Reload
    const std::string pdf = dir.File("ok.pdf");
    dialog.SetPrinterChooser([&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return true;
    });
    QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // Only the opening snapshot was taken; printing did not fetch a new one.
    EXPECT_EQ(rig.source.snapshots, 1);
    const auto tool = testsupport::RunTool({"pdftoppm", "-r", "30", "-png", "-singlefile", pdf, dir.File("ok")});
    ASSERT_EQ(tool.exitCode, 0) << tool.output;
    const QImage page(QString::fromStdString(dir.File("ok.png")));
    bool red = false, tinted = false;
    // Searches the upper third and left half of the page, where the picture's top-left quarter
    // lands.
    for (int y = 0; y < page.height() / 3; ++y) {
        for (int x = 0; x < page.width() / 2; ++x) {
            red = red || Close(page.pixel(x, y), kTopLeft);
            tinted = tinted || Close(page.pixel(x, y), kTopLeft ^ 0x808080);
        }
    }
    EXPECT_TRUE(red); // the first picture's colours, not the tinted one
    EXPECT_FALSE(tinted);

    // Cancelled printer choice: the dialog still closes, and nothing reaches the printer it was
    // choosing (the PDF it was pointed at is never written).
    PrintRig second;
    CDlgPrint& other = second.Open();
    const std::string cancelled = dir.File("cancelled.pdf");
    bool asked = false;
    other.SetPrinterChooser([&](QPrinter& printer) {
        asked = true;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(cancelled));
        // Returning false means the printer choice was cancelled.
        return false;
    });
    QTest::mouseClick(other.findChild<QPushButton*>("1"), Qt::LeftButton);
    EXPECT_TRUE(asked);
    EXPECT_EQ(other.result(), QDialog::Accepted);
    EXPECT_FALSE(other.isVisible());
    EXPECT_FALSE(std::filesystem::exists(cancelled));
}

TEST(CDlgPrint, WithoutADefaultPrinterSaysSoAndPrintsNothing) {
    // The message only appears without a default printer, so the test is skipped where one exists.
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this machine has a default printer";
    testsupport::InstallLanguageTable();
    PrintRig rig;
    CDlgPrint& dialog = rig.Open();
    QString shown;
    // PrintFront blocks in the message box's modal loop; this timer, run by that loop every 5 ms,
    // reads the box's text and accepts it so that PrintFront can return.
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    poll->start(5);
    EXPECT_EQ(dialog.PrintFront(), 0);
    EXPECT_EQ(shown, QStringLiteral("Not found a printer."));
}

TEST(CDlgPrint, DraggingTheClientAreaMovesTheDialog) {
    PrintRig rig;
    CDlgPrint& dialog = rig.Open();
    dialog.move(50, 60);
    const QPoint before = dialog.pos();
    // Press at (200, 12) and move to (230, 32): the dialog should move by the same (30, 20).
    QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(200, 12));
    QMouseEvent move(QEvent::MouseMove, QPointF(230, 32), dialog.mapToGlobal(QPointF(230, 32)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &move);
    QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(230, 32));
    EXPECT_EQ(dialog.pos(), before + QPoint(30, 20));
}

} // namespace
