/*
 * Paints the viewer's skin pictures with QPainter at run time, keyed by the resource numbers the
 * windows ask for. Table maps each number to an Entry. A Button entry carries size, symbol, label
 * and face; the other kinds carry only the size their painter draws. SkinBitmap looks a number up,
 * paints it through Paint on first request and caches the image, while SkinBitmapSize answers from
 * the table alone without painting. SkinBitmapIds lists the numbers in ascending order, and
 * SkinContactSheet draws every picture with its number and size onto one image for inspection.
 */
#include "SkinBitmaps.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <map>
#include <string_view>

namespace {

// One palette for every picture.
const QColor kPanelTop(0x3b, 0x40, 0x49);
const QColor kPanelBottom(0x24, 0x27, 0x2d);
const QColor kPushedTop(0x1c, 0x1e, 0x22);
const QColor kPushedBottom(0x2a, 0x2d, 0x33);
const QColor kHoverTop(0x4d, 0x53, 0x5e);
const QColor kHoverBottom(0x33, 0x37, 0x3e);
const QColor kBorder(0x12, 0x13, 0x16);
const QColor kHighlight(0x5a, 0x61, 0x6c);
const QColor kInk(0xe8, 0xea, 0xed);
const QColor kDimInk(0x8a, 0x90, 0x99);
const QColor kAccent(0xf2, 0xa3, 0x2c);
const QColor kWindow(0x41, 0x40, 0x40); // the main window's text background, 0x414040
const QColor kWell(0x16, 0x17, 0x1a);
const QColor kDanger(0xd8, 0x3b, 0x2f);

// The symbols DrawGlyph can draw; None leaves the box empty, as label-only buttons need.
enum class Glyph {
    None, Play, Pause, Stop, StepBack, StepForward, PrevMinute, NextMinute, ZoomIn, ZoomOut, Close,
    Minimise, FullScreen, Restore, Gear, Printer, Camera, Update, Card, Folder, Pin, Wave, Speed
};
// Pushed and LitPushed draw the sunken panel, and Lit and LitPushed turn a switch's lamp on. Hover
// only changes the panel shade, and for Close also the ink.
enum class Face { Normal, Pushed, Hover, Lit, LitPushed };

// A null label means a symbol-only button; width and height are the size of the painted image.
struct ButtonPicture {
    int width;
    int height;
    Glyph glyph;
    const char* label;
    Face face;
};

// Every kind but Button ignores the glyph, label and face of its ButtonPicture.
enum class Kind { Button, Thumb, Channel, Filled, Background, FullTop, FullPanel, FullBottom };

struct Entry {
    // For the other kinds only button.width and button.height are used. SkinBitmapSize reports
    // them for every kind, so they must match the sizes the painters hard-code, such as 18 x 12
    // for the thumb and 1050 x 730 for the background.
    Kind kind;
    ButtonPicture button;
};

Entry Btn(int w, int h, Glyph g, const char* label, Face f) { return Entry{Kind::Button, {w, h, g, label, f}}; }
Entry Plain(Kind kind, int w, int h) { return Entry{kind, {w, h, Glyph::None, nullptr, Face::Normal}}; }

// Every picture by resource number. Sizes are those the windows place them at.
const std::map<int, Entry>& Table() {
    // Built once, on the first call, by an immediately invoked lambda; a static local is
    // initialised only once. emplace leaves an existing key untouched, so a number entered twice
    // keeps its first entry.
    static const std::map<int, Entry> table = [] {
        std::map<int, Entry> t;
        // Most buttons come as a Normal and a Pushed picture with the same size, symbol and label.
        auto pair = [&t](int normal, int pushed, int w, int h, Glyph g, const char* label) {
            t.emplace(normal, Btn(w, h, g, label, Face::Normal));
            t.emplace(pushed, Btn(w, h, g, label, Face::Pushed));
        };
        // Close buttons of the disk manager and the setup dialog: normal, pushed, pointer over it.
        t.emplace(136, Btn(17, 17, Glyph::Close, nullptr, Face::Normal));
        t.emplace(137, Btn(17, 17, Glyph::Close, nullptr, Face::Pushed));
        t.emplace(138, Btn(17, 17, Glyph::Close, nullptr, Face::Hover));
        // Slider strips: thumb, channel right of it, filled part left of it.
        t.emplace(177, Plain(Kind::Thumb, 18, 12));
        t.emplace(179, Plain(Kind::Channel, 125, 10));
        t.emplace(625, Plain(Kind::Filled, 125, 10));
        // Main window backgrounds: the normal layout, and the full-screen title, control panel and band.
        t.emplace(565, Plain(Kind::Background, 1050, 730));
        t.emplace(566, Plain(Kind::FullTop, 320, 45));
        t.emplace(609, Plain(Kind::FullPanel, 830, 40));
        t.emplace(626, Plain(Kind::FullBottom, 1050, 50));
        // Command buttons along the top.
        pair(567, 568, 104, 38, Glyph::Printer, "PRINT");
        pair(569, 570, 104, 38, Glyph::Camera, "CAPTURE");
        pair(571, 572, 104, 38, Glyph::Gear, "SETUP");
        pair(573, 574, 105, 38, Glyph::Update, "UPDATE");
        // Window buttons.
        pair(575, 576, 37, 21, Glyph::Close, nullptr);
        pair(577, 578, 38, 21, Glyph::FullScreen, nullptr);
        pair(579, 580, 36, 21, Glyph::Minimise, nullptr);
        pair(627, 628, 38, 21, Glyph::Restore, nullptr);
        // The 16:9 switch has four pictures: 633 and 634 off (normal, pushed), 631 and 632 on
        // (lit, lit and pushed).
        pair(633, 634, 64, 21, Glyph::None, "16:9");
        t.emplace(631, Btn(64, 21, Glyph::None, "16:9", Face::Lit));
        t.emplace(632, Btn(64, 21, Glyph::None, "16:9", Face::LitPushed));
        // Opening a file or a card, the map switch.
        pair(581, 582, 65, 28, Glyph::Folder, "FILE");
        pair(583, 584, 67, 28, Glyph::Card, "CARD");
        // MAP has no pushed picture: 585 shows the switch off and 586 shows it on.
        t.emplace(585, Btn(71, 28, Glyph::Pin, "MAP", Face::Normal));
        t.emplace(586, Btn(71, 28, Glyph::Pin, "MAP", Face::Lit));
        // Graph mode and zoom.
        t.emplace(587, Btn(74, 33, Glyph::None, "G-SENSOR", Face::Normal));
        t.emplace(623, Btn(74, 33, Glyph::None, "G-SENSOR", Face::Pushed));
        t.emplace(624, Btn(74, 33, Glyph::Speed, "SPEED", Face::Normal));
        t.emplace(588, Btn(74, 33, Glyph::Speed, "SPEED", Face::Pushed));
        // 589/590 face the button that widens the graph's window, 591/592 the one that narrows it.
        pair(589, 590, 48, 33, Glyph::ZoomOut, nullptr);
        pair(591, 592, 48, 33, Glyph::ZoomIn, nullptr);
        // Transport.
        pair(595, 596, 56, 37, Glyph::PrevMinute, nullptr);
        pair(597, 598, 52, 37, Glyph::StepBack, nullptr);
        pair(599, 600, 52, 37, Glyph::Play, nullptr);
        pair(601, 602, 52, 37, Glyph::StepForward, nullptr);
        pair(603, 604, 51, 37, Glyph::NextMinute, nullptr);
        pair(605, 606, 53, 37, Glyph::Stop, nullptr);
        pair(607, 608, 52, 37, Glyph::Pause, nullptr);
        return t;
    }();
    return table;
}

QFont LabelFont(int pixelSize, bool bold = true) {
    QFont font(QStringLiteral("Liberation Sans"));
    // The style hint lets Qt substitute another sans-serif face when the named family is not
    // installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QPainterPath Rounded(const QRectF& r, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A panel with a vertical gradient, a dark outline and a light inner top edge.
void Panel(QPainter& p, const QRectF& r, const QColor& top, const QColor& bottom, qreal radius) {
    // The outline is stroked on a rectangle inset by half a pixel, so the 1-pixel line falls on
    // pixel centres and stays sharp under antialiasing. The highlight is inset by the radius so it
    // stops short of the rounded corners.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(kBorder, 1));
    p.setBrush(g);
    p.drawPath(Rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    p.setPen(QPen(kHighlight, 1));
    p.drawLine(QPointF(r.left() + radius, r.top() + 1.5), QPointF(r.right() - radius, r.top() + 1.5));
}

void Triangle(QPainter& p, QPointF tip, qreal w, qreal h, bool right) {
    // right makes the tip point right with the base w to its left, and h is the base length. For
    // Play, a tip at c.x + 0.32s with w = 0.58s puts the base at c.x - 0.26s.
    const qreal dx = right ? -w : w;
    p.drawPolygon(QPolygonF{tip, QPointF(tip.x() + dx, tip.y() - h / 2), QPointF(tip.x() + dx, tip.y() + h / 2)});
}

// The symbol of a button, drawn into a square box with the given ink.
void DrawGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& ink) {
    // s, the shorter side of the box, scales every coordinate, so a symbol fits any box. The
    // closing restore undoes the pen and brush changes made here.
    const qreal s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // Filled symbols use the ink brush with no pen, and outlined ones switch to this pen. It is at
    // least 1.5 pixels wide and thicker in bigger boxes: s = 27 gives 3.
    const QPen line(ink, std::max(1.5, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glyph) {
    case Glyph::None:
        break;
    case Glyph::Play:
        Triangle(p, QPointF(c.x() + s * 0.32, c.y()), s * 0.58, s * 0.66, true);
        break;
    case Glyph::Pause:
        p.drawRect(QRectF(c.x() - s * 0.26, c.y() - s * 0.32, s * 0.18, s * 0.64));
        p.drawRect(QRectF(c.x() + s * 0.08, c.y() - s * 0.32, s * 0.18, s * 0.64));
        break;
    case Glyph::Stop:
        p.drawRect(QRectF(c.x() - s * 0.27, c.y() - s * 0.27, s * 0.54, s * 0.54));
        break;
    case Glyph::StepBack:
        p.drawRect(QRectF(c.x() - s * 0.34, c.y() - s * 0.3, s * 0.12, s * 0.6));
        Triangle(p, QPointF(c.x() - s * 0.2, c.y()), s * 0.5, s * 0.6, false);
        break;
    case Glyph::StepForward:
        Triangle(p, QPointF(c.x() + s * 0.2, c.y()), s * 0.5, s * 0.6, true);
        p.drawRect(QRectF(c.x() + s * 0.22, c.y() - s * 0.3, s * 0.12, s * 0.6));
        break;
    case Glyph::PrevMinute:
        // A bar, then two triangles pointing left with the second tip at the centre; NextMinute
        // mirrors this.
        p.drawRect(QRectF(c.x() - s * 0.46, c.y() - s * 0.3, s * 0.1, s * 0.6));
        Triangle(p, QPointF(c.x() - s * 0.36, c.y()), s * 0.4, s * 0.6, false);
        Triangle(p, QPointF(c.x() + 0.0, c.y()), s * 0.4, s * 0.6, false);
        break;
    case Glyph::NextMinute:
        Triangle(p, QPointF(c.x() + 0.0, c.y()), s * 0.4, s * 0.6, true);
        Triangle(p, QPointF(c.x() + s * 0.36, c.y()), s * 0.4, s * 0.6, true);
        p.drawRect(QRectF(c.x() + s * 0.36, c.y() - s * 0.3, s * 0.1, s * 0.6));
        break;
    case Glyph::ZoomIn:
    case Glyph::ZoomOut: {
        p.setBrush(Qt::NoBrush);
        p.setPen(line);
        // The lens sits up and left of the centre so the handle can run to the lower right. The
        // horizontal stroke alone means zoom out, and the vertical one turns it into a plus.
        const QPointF lens(c.x() - s * 0.08, c.y() - s * 0.08);
        p.drawEllipse(lens, s * 0.28, s * 0.28);
        p.drawLine(QPointF(lens.x() + s * 0.2, lens.y() + s * 0.2), QPointF(c.x() + s * 0.4, c.y() + s * 0.4));
        p.drawLine(QPointF(lens.x() - s * 0.14, lens.y()), QPointF(lens.x() + s * 0.14, lens.y()));
        if (glyph == Glyph::ZoomIn)
            p.drawLine(QPointF(lens.x(), lens.y() - s * 0.14), QPointF(lens.x(), lens.y() + s * 0.14));
        break;
    }
    case Glyph::Close:
        p.setPen(line);
        p.drawLine(QPointF(c.x() - s * 0.25, c.y() - s * 0.25), QPointF(c.x() + s * 0.25, c.y() + s * 0.25));
        p.drawLine(QPointF(c.x() + s * 0.25, c.y() - s * 0.25), QPointF(c.x() - s * 0.25, c.y() + s * 0.25));
        break;
    case Glyph::Minimise:
        p.setPen(line);
        p.drawLine(QPointF(c.x() - s * 0.28, c.y() + s * 0.22), QPointF(c.x() + s * 0.28, c.y() + s * 0.22));
        break;
    case Glyph::FullScreen:
    case Glyph::Restore: {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        // Four corner brackets with arms of length b. FullScreen starts each at the outer corner,
        // a from the centre, with arms pointing inwards. Restore starts at a - b with arms
        // pointing outwards, so both cover the same square.
        const qreal a = s * 0.34, b = s * 0.14;
        const bool out = glyph == Glyph::FullScreen;
        for (int sx : {-1, 1}) {
            for (int sy : {-1, 1}) {
                const QPointF corner(c.x() + sx * a, c.y() + sy * a);
                const QPointF inner(c.x() + sx * (a - b), c.y() + sy * (a - b));
                const QPointF k = out ? corner : inner;
                const qreal dir = out ? -1 : 1;
                p.drawLine(k, QPointF(k.x() + dir * sx * b, k.y()));
                p.drawLine(k, QPointF(k.x(), k.y() + dir * sy * b));
            }
        }
        break;
    }
    case Glyph::Gear: {
        // translate and rotate sit inside their own save and restore, so the hub circles below are
        // drawn unrotated. Eight teeth at 45 degrees each complete the ring.
        p.save();
        p.translate(c);
        for (int i = 0; i < 8; ++i) {
            p.drawRect(QRectF(-s * 0.07, -s * 0.42, s * 0.14, s * 0.2));
            p.rotate(45);
        }
        p.restore();
        p.drawEllipse(c, s * 0.28, s * 0.28);
        // The hub's hole is painted in the panel's bottom colour rather than cut out; the camera
        // lens, card contacts and pin head use the same colour.
        p.setBrush(kPanelBottom);
        p.drawEllipse(c, s * 0.11, s * 0.11);
        break;
    }
    case Glyph::Printer:
        p.drawRoundedRect(QRectF(c.x() - s * 0.42, c.y() - s * 0.12, s * 0.84, s * 0.36), 2, 2);
        p.drawRect(QRectF(c.x() - s * 0.24, c.y() - s * 0.4, s * 0.48, s * 0.22));
        p.setBrush(kInk);
        p.drawRect(QRectF(c.x() - s * 0.24, c.y() + s * 0.12, s * 0.48, s * 0.3));
        break;
    case Glyph::Camera:
        p.drawRoundedRect(QRectF(c.x() - s * 0.42, c.y() - s * 0.22, s * 0.84, s * 0.52), 3, 3);
        p.drawRect(QRectF(c.x() - s * 0.16, c.y() - s * 0.34, s * 0.32, s * 0.14));
        p.setBrush(kPanelBottom);
        p.drawEllipse(QPointF(c.x(), c.y() + s * 0.04), s * 0.17, s * 0.17);
        break;
    case Glyph::Update: {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        const QRectF arc(c.x() - s * 0.3, c.y() - s * 0.3, s * 0.6, s * 0.6);
        // Qt arc angles are in sixteenths of a degree. The arc starts at 30 degrees and spans 280,
        // leaving a gap where the arrowhead sits.
        p.drawArc(arc, 30 * 16, 280 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        const QPointF end(c.x() + s * 0.26, c.y() - s * 0.15);
        p.drawPolygon(QPolygonF{QPointF(end.x() - s * 0.16, end.y() - s * 0.06),
                                QPointF(end.x() + s * 0.12, end.y() - s * 0.14),
                                QPointF(end.x() + s * 0.04, end.y() + s * 0.14)});
        break;
    }
    case Glyph::Card:
        p.drawPolygon(QPolygonF{QPointF(c.x() - s * 0.26, c.y() - s * 0.4), QPointF(c.x() + s * 0.12, c.y() - s * 0.4),
                                QPointF(c.x() + s * 0.3, c.y() - s * 0.22), QPointF(c.x() + s * 0.3, c.y() + s * 0.4),
                                QPointF(c.x() - s * 0.26, c.y() + s * 0.4)});
        p.setBrush(kPanelBottom);
        for (int i = 0; i < 3; ++i)
            p.drawRect(QRectF(c.x() - s * 0.16 + i * s * 0.13, c.y() - s * 0.32, s * 0.07, s * 0.16));
        break;
    case Glyph::Folder:
        p.drawRoundedRect(QRectF(c.x() - s * 0.42, c.y() - s * 0.22, s * 0.84, s * 0.56), 2, 2);
        p.drawRect(QRectF(c.x() - s * 0.42, c.y() - s * 0.32, s * 0.34, s * 0.14));
        break;
    case Glyph::Pin: {
        QPainterPath pin;
        pin.moveTo(c.x(), c.y() + s * 0.44);
        pin.cubicTo(c.x() - s * 0.5, c.y() - s * 0.05, c.x() - s * 0.3, c.y() - s * 0.44, c.x(), c.y() - s * 0.44);
        pin.cubicTo(c.x() + s * 0.3, c.y() - s * 0.44, c.x() + s * 0.5, c.y() - s * 0.05, c.x(), c.y() + s * 0.44);
        p.drawPath(pin);
        p.setBrush(kPanelBottom);
        p.drawEllipse(QPointF(c.x(), c.y() - s * 0.12), s * 0.12, s * 0.12);
        break;
    }
    case Glyph::Wave: {
        p.setPen(QPen(ink, std::max(1.5, s / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath wave;
        wave.moveTo(c.x() - s * 0.45, c.y());
        wave.lineTo(c.x() - s * 0.25, c.y());
        wave.lineTo(c.x() - s * 0.12, c.y() - s * 0.36);
        wave.lineTo(c.x() + s * 0.06, c.y() + s * 0.36);
        wave.lineTo(c.x() + s * 0.2, c.y());
        wave.lineTo(c.x() + s * 0.45, c.y());
        p.drawPath(wave);
        break;
    }
    case Glyph::Speed: {
        p.setPen(QPen(ink, std::max(1.5, s / 10), Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF dial(c.x() - s * 0.42, c.y() - s * 0.3, s * 0.84, s * 0.84);
        // The dial is the upper half of its rectangle, 0 to 180 degrees, with the needle running
        // from just below the centre up to the right.
        p.drawArc(dial, 0, 180 * 16);
        p.drawLine(QPointF(c.x(), c.y() + s * 0.12), QPointF(c.x() + s * 0.26, c.y() - s * 0.16));
        break;
    }
    }
    p.restore();
}

QImage PaintButton(const ButtonPicture& b) {
    // The panel is chosen by face, then a lamp may take the right end. What is left holds either a
    // lone centred symbol or a symbol and label centred together.
    QImage img(b.width, b.height, QImage::Format_RGB32);
    // The window colour fills the corners outside the rounded panel, so the antialiased edge
    // blends into the window the picture is placed on.
    img.fill(kWindow);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool pushed = b.face == Face::Pushed || b.face == Face::LitPushed;
    const bool lit = b.face == Face::Lit || b.face == Face::LitPushed;
    // The radius is a fifth of the height, capped at 4: a height of 17 gives 3.4 and a height of
    // 38 gives 4.
    const qreal radius = std::min(4.0, b.height / 5.0);
    const QRectF r(0, 0, b.width, b.height);
    if (pushed)
        Panel(p, r, kPushedTop, kPushedBottom, radius);
    else if (b.face == Face::Hover)
        Panel(p, r, kHoverTop, kHoverBottom, radius);
    else
        Panel(p, r, kPanelTop, kPanelBottom, radius);

    // Pushed buttons draw their symbol in the accent colour, and a Close button under the pointer
    // uses kDanger.
    QColor ink = pushed ? kAccent : kInk;
    if (b.glyph == Glyph::Close && b.face == Face::Hover)
        ink = kDanger;
    const qreal shift = pushed ? 1.0 : 0.0;
    // Adding shift to all four edges moves the content 1 pixel right and down without resizing it,
    // so a pushed button looks pressed in.
    const QRectF inner = r.adjusted(3 + shift, 3 + shift, -3 + shift, -3 + shift);

    // Switches (map, 16:9) carry a lamp: lit when on, dark when off.
    const bool switchable = b.face == Face::Lit || b.face == Face::LitPushed ||
                            ((b.glyph == Glyph::Pin || std::string_view(b.label ? b.label : "") == "16:9") &&
                             b.face == Face::Normal);
    qreal lampSpace = 0;
    if (switchable) {
        // The lamp diameter d is a fifth of the height, at least 4, and 2d is kept free right of
        // the content: a height of 28 gives d = 5.6 and reserves 11.2 pixels.
        const qreal d = std::max(4.0, b.height / 5.0);
        const QPointF lamp(inner.right() - d, inner.center().y());
        p.setPen(QPen(kBorder, 1));
        p.setBrush(lit ? kAccent : kWell);
        p.drawEllipse(lamp, d / 2, d / 2);
        lampSpace = d * 2;
    }

    const QRectF content = inner.adjusted(0, 0, -lampSpace, 0);
    if (b.label == nullptr) {
        const qreal g = std::min(content.width(), content.height());
        DrawGlyph(p, b.glyph, QRectF(content.center().x() - g / 2, content.center().y() - g / 2, g, g), ink);
    } else {
        // The font size is 3/10 of the height in whole pixels, held between 9 and 13: a height of
        // 38 gives 11 and a height of 21 gives 9.
        const QFont font = LabelFont(std::clamp(b.height * 3 / 10, 9, 13));
        const QFontMetrics fm(font);
        // The symbol is at most 20 pixels and 2 less than the content height. The symbol and label
        // are centred as one group, which never starts left of the content even when it is wider.
        const qreal glyphSize = b.glyph == Glyph::None ? 0 : std::min(content.height() - 2, 20.0);
        const qreal gap = glyphSize > 0 ? 4 : 0;
        const qreal textWidth = fm.horizontalAdvance(QString::fromLatin1(b.label));
        const qreal total = glyphSize + gap + textWidth;
        qreal x = content.left() + std::max(0.0, (content.width() - total) / 2);
        if (glyphSize > 0) {
            DrawGlyph(p, b.glyph, QRectF(x, content.center().y() - glyphSize / 2, glyphSize, glyphSize), ink);
            x += glyphSize + gap;
        }
        p.setFont(font);
        p.setPen(lit || pushed ? kAccent : kInk);
        p.drawText(QRectF(x, content.top(), content.right() - x + 1, content.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(b.label));
    }
    return img;
}

// The slider thumb: an 18 x 12 knob whose top-left 10 x 8 corner is a complete small knob too, for the
// volume slider, which shows only that part of the strip.
QImage PaintThumb() {
    QImage img(18, 12, QImage::Format_RGB32);
    img.fill(QColor(0xc9, 0xcd, 0xd3));
    QPainter p(&img);
    const QColor light(0xf4, 0xf5, 0xf7), dark(0x5c, 0x62, 0x6b);
    // Each bevel has light top and left edges and dark bottom and right edges. Without
    // antialiasing, each line covers whole pixels. The inner 10 x 8 bevel gives the small knob
    // edges of its own.
    auto bevel = [&](int w, int h) {
        p.setPen(light);
        p.drawLine(0, 0, w - 1, 0);
        p.drawLine(0, 0, 0, h - 1);
        p.setPen(dark);
        p.drawLine(0, h - 1, w - 1, h - 1);
        p.drawLine(w - 1, 0, w - 1, h - 1);
    };
    bevel(18, 12);
    bevel(10, 8);
    // The two accent grip lines, at x 4 and 5 from y 2 to 5, lie inside the 10 x 8 corner, so the
    // small knob shows them too.
    p.setPen(kAccent);
    p.drawLine(4, 2, 4, 5);
    p.drawLine(5, 2, 5, 5);
    return img;
}

QImage PaintTrack(bool filled, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kWindow);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The groove leaves 2.5 pixels of window above and below it, so a height of 10 gives a 5-pixel
    // groove.
    const QRectF groove(0.5, 2.5, w - 1, h - 5);
    QLinearGradient g(groove.topLeft(), groove.bottomLeft());
    // The filled part left of the thumb takes the accent colour, and the channel stays dark.
    if (filled) {
        g.setColorAt(0, kAccent.lighter(120));
        g.setColorAt(1, kAccent.darker(130));
    } else {
        g.setColorAt(0, kWell);
        g.setColorAt(1, QColor(0x2c, 0x2f, 0x35));
    }
    p.setPen(QPen(kBorder, 1));
    p.setBrush(g);
    p.drawRoundedRect(groove, 2, 2);
    return img;
}

void Label(QPainter& p, const QRectF& r, const QString& text, int px, Qt::Alignment align, const QColor& ink = kDimInk) {
    p.setFont(LabelFont(px));
    p.setPen(ink);
    p.drawText(r, align, text);
}

void Wordmark(QPainter& p, const QRectF& r) {
    p.setFont(LabelFont(22));
    p.setPen(kInk);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TALVORIX"));
    // The word is measured with the same font, so the accent square starts 8 pixels after it.
    const int w = QFontMetrics(LabelFont(22)).horizontalAdvance(QStringLiteral("TALVORIX"));
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawRoundedRect(QRectF(r.left() + w + 8, r.center().y() - 4, 8, 8), 2, 2);
}

// A sunken well that a window or control sits in.
void Well(QPainter& p, const QRect& r) {
    p.setPen(QPen(kBorder, 1));
    p.setBrush(kWell);
    // The rectangle is grown by 1.5 on the left and top and by 0.5 on the right and bottom. For x
    // 5 and width 300 the outline lands on pixels 3 and 305, and the well colour fills 4 to 304,
    // covering all of r.
    p.drawRect(QRectF(r).adjusted(-1.5, -1.5, 0.5, 0.5));
}

// The normal layout's background, 1050 x 730: title bar, wells under the list, map, video and graph,
// and the captions of the texts the window writes.
QImage PaintBackground() {
    QImage img(1050, 730, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(img.rect(), kWindow);
    QLinearGradient title(0, 0, 0, 48);
    title.setColorAt(0, kPanelTop);
    title.setColorAt(1, kPanelBottom);
    // A gradient title bar covers the top 48 rows, with a border line on row 48 below it.
    p.fillRect(QRect(0, 0, 1050, 48), title);
    p.fillRect(QRect(0, 48, 1050, 1), kBorder);
    Wordmark(p, QRectF(14, 0, 290, 48));
    p.setPen(QPen(kBorder, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offset keeps the 1-pixel frame on the image's outermost pixels.
    p.drawRect(QRectF(0.5, 0.5, 1049, 729));
    // Wells: list, map, video, graph.
    Well(p, QRect(5, 53, 300, 385));
    Well(p, QRect(5, 514, 300, 196));
    Well(p, QRect(317, 53, 728, 416));
    Well(p, QRect(321, 492, 546, 166));
    Label(p, QRectF(8, 440, 160, 28), QStringLiteral("RECORDINGS"), 12, Qt::AlignLeft | Qt::AlignVCenter);
    // Captions of the G values, date and time (texts at x 932).
    const std::pair<int, const char*> captions[] = {{528, "X"}, {555, "Y"}, {582, "Z"}, {609, "DATE"}, {636, "TIME"}};
    // The right-aligned boxes end at x 928, just left of the values the window writes at x 932.
    for (const auto& [y, text] : captions)
        Label(p, QRectF(874, y, 54, 15), QString::fromLatin1(text), 11, Qt::AlignRight | Qt::AlignVCenter);
    // Slider captions above the speed and volume sliders.
    Label(p, QRectF(679, 664, 137, 14), QStringLiteral("SPEED"), 10, Qt::AlignLeft | Qt::AlignVCenter);
    Label(p, QRectF(877, 664, 137, 14), QStringLiteral("VOLUME"), 10, Qt::AlignLeft | Qt::AlignVCenter);
    return img;
}

QImage PaintFullTop() {
    QImage img(320, 45, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(img.rect(), kWindow);
    Wordmark(p, QRectF(12, 0, 300, 45));
    return img;
}

QImage PaintFullPanel() {
    QImage img(830, 40, QImage::Format_RGB32);
    // This fill shows in the corners outside the panel's radius of 6.
    img.fill(QColor(0x2e, 0x31, 0x37));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Panel(p, QRectF(0, 0, 830, 40), kPanelTop, kPanelBottom, 6);
    return img;
}

QImage PaintFullBottom() {
    QImage img(1050, 50, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 50);
    g.setColorAt(0, QColor(0x2e, 0x31, 0x37));
    g.setColorAt(1, QColor(0x1e, 0x20, 0x24));
    p.fillRect(img.rect(), g);
    p.fillRect(QRect(0, 0, 1050, 1), kBorder);
    return img;
}

QImage Paint(const Entry& e) {
    // Only the two track kinds take their size from the entry; the other painters draw fixed
    // sizes.
    switch (e.kind) {
    case Kind::Button:
        return PaintButton(e.button);
    case Kind::Thumb:
        return PaintThumb();
    case Kind::Channel:
        return PaintTrack(false, e.button.width, e.button.height);
    case Kind::Filled:
        return PaintTrack(true, e.button.width, e.button.height);
    case Kind::Background:
        return PaintBackground();
    case Kind::FullTop:
        return PaintFullTop();
    case Kind::FullPanel:
        return PaintFullPanel();
    case Kind::FullBottom:
        return PaintFullBottom();
    }
    // Reached only for a value outside the enumerators, and gives a null image.
    return {};
}

} // namespace

QImage SkinBitmap(int id) {
    // Unknown numbers return a null image and are not cached. Each picture is painted once and
    // kept for the rest of the run. QImage is implicitly shared, so returning the cached one
    // copies no pixels.
    static std::map<int, QImage> cache;
    const auto entry = Table().find(id);
    if (entry == Table().end())
        return {};
    auto cached = cache.find(id);
    if (cached == cache.end())
        cached = cache.emplace(id, Paint(entry->second)).first;
    return cached->second;
}

QSize SkinBitmapSize(int id) {
    const auto entry = Table().find(id);
    // The size comes from the table without painting; an unknown number gives an invalid QSize.
    return entry == Table().end() ? QSize() : QSize(entry->second.button.width, entry->second.button.height);
}

std::vector<int> SkinBitmapIds() {
    std::vector<int> ids;
    // std::map iterates in key order, so the numbers come out ascending.
    for (const auto& [id, entry] : Table())
        ids.push_back(id);
    return ids;
}

QImage SkinContactSheet() {
    // Small pictures in rows of cells with their numbers; the backgrounds scaled down below them.
    constexpr int kCell = 120, kPerRow = 8, kLabel = 16;
    std::vector<int> small, large;
    for (int id : SkinBitmapIds())
        (SkinBitmapSize(id).width() > kCell - 8 ? large : small).push_back(id);
    const int rows = (static_cast<int>(small.size()) + kPerRow - 1) / kPerRow;
    int height = rows * (50 + kLabel) + 10;
    for (int id : large) {
        const QSize s = SkinBitmapSize(id);
        // Each large picture adds its height, reduced in integer arithmetic when wider than the
        // sheet, plus a caption row and a 10-pixel gap.
        height += (s.width() > kCell * kPerRow ? s.height() * kCell * kPerRow / s.width() : s.height()) + kLabel + 10;
    }
    QImage sheet(kCell * kPerRow, height, QImage::Format_RGB32);
    sheet.fill(QColor(0x70, 0x70, 0x70));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(LabelFont(11, false));
    int y = 5;
    for (size_t i = 0; i < small.size(); ++i) {
        const int col = static_cast<int>(i) % kPerRow;
        // Each new row starts 66 pixels below the last: 50 for the picture area and 16 for its
        // caption.
        if (col == 0 && i > 0)
            y += 50 + kLabel;
        const QImage img = SkinBitmap(small[i]);
        const int x = col * kCell + (kCell - img.width()) / 2;
        // An image is centred across its cell and within a 42-pixel band, with a caption of its
        // number and size below.
        p.drawImage(x, y + (42 - img.height()) / 2, img);
        p.setPen(Qt::white);
        p.drawText(QRect(col * kCell, y + 46, kCell, kLabel), Qt::AlignCenter,
                   QStringLiteral("%1  %2x%3").arg(small[i]).arg(img.width()).arg(img.height()));
    }
    // The large pictures start one row height plus 10 pixels below the last small row.
    y += 50 + kLabel + 10;
    for (int id : large) {
        const QImage img = SkinBitmap(id);
        QRect target(0, y, img.width(), img.height());
        if (img.width() > sheet.width())
            target.setSize(img.size().scaled(sheet.width(), 10000, Qt::KeepAspectRatio));
        p.drawImage(target, img);
        p.setPen(Qt::white);
        p.drawText(QRect(0, target.bottom() + 1, sheet.width(), kLabel), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("%1  %2x%3").arg(id).arg(img.width()).arg(img.height()));
        // The next picture starts below this caption plus a 10-pixel gap.
        y = target.bottom() + 1 + kLabel + 10;
    }
    return sheet;
}
