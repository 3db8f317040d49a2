/*
 * Draws the partition bar: a white field with a top and left frame line, then up to four coloured
 * segments whose widths are the type's tenths of the control width, each labelled with its share
 * when the type is known. paintEvent, OnPaint and DrawBar form one chain, and SegmentWidths is
 * static, so it needs no widget.
 */
#include "UIPartition.h"

#include <QPainter>

namespace {

// Colours written 0x00BBGGRR.
QColor FromColorRef(unsigned colorRef) {
    // For example, 0x0000FF gives red 255, green 0 and blue 0.
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

constexpr unsigned kBackground = 0xFFFFFF;
constexpr unsigned kFrame = 0xC8C8C8;
constexpr unsigned kSegmentColours[4] = {0xE2B1B3, 0xB1E2B3, 0x7696EB, 0x0000FF};
constexpr unsigned kLabelColour = 0xFFFFFF;

// factors are tenths of the width; a null label means that segment has no text.
struct TypeShares {
    const char* type;
    float factors[4];
    const char* labels[4];
};

constexpr TypeShares kTypes[] = {
    {"A", {2.0f, 2.0f, 3.0f, 3.0f}, {"D.N(20%)", "D.S(20%)", "P.M(30%)", "P.S(30%)"}},
    {"B", {1.7f, 2.6f, 3.4f, 2.3f}, {"D.N(10%)", "D.S(30%)", "P.M(40%)", "P.S(20%)"}},
    {"C", {4.0f, 2.0f, 2.0f, 2.0f}, {"D.N(40%)", "D.S(20%)", "P.M(20%)", "P.S(20%)"}},
    {"D", {6.0f, 4.0f, 0.0f, 0.0f}, {"D.N(60%)", "D.S(40%)", nullptr, nullptr}},
    {"E", {10.0f, 0.0f, 0.0f, 0.0f}, {"D.N(100%)", nullptr, nullptr, nullptr}},
};

// The shares of a type; any other text draws the shares of "A" without labels.
const TypeShares& SharesOf(const std::string& type, bool& known) {
    for (const TypeShares& t : kTypes)
        if (type == t.type) {
            known = true;
            return t;
        }
    known = false;
    return kTypes[0];
}

} // namespace

UIPartition::UIPartition(QWidget* parent)
    : QWidget(parent), m_framePen(FromColorRef(kFrame), 1, Qt::SolidLine) {
    m_labelFont.setFamily(QStringLiteral("Arial"));
    m_labelFont.setPointSize(8);
}

std::array<int, 4> UIPartition::SegmentWidths(const std::string& type, int width) {
    bool known = false;
    const TypeShares& shares = SharesOf(type, known);
    // Each segment is rounded on its own, so the sum can differ from width: type B at 268 pixels
    // gives 46, 70, 91 and 62, which add up to 269.
    const float unit = static_cast<float>(width) / 10.0f;
    std::array<int, 4> widths{};
    for (size_t i = 0; i < 4; ++i)
        widths[i] = static_cast<int>(shares.factors[i] * unit + 0.5f);
    return widths;
}

void UIPartition::paintEvent(QPaintEvent* /*event*/) {
    OnPaint();
}

void UIPartition::OnPaint() {
    QPainter painter(this);
    DrawBar(painter);
}

void UIPartition::DrawBar(QPainter& painter) {
    const int w = width();
    const int h = height();
    painter.fillRect(0, 0, w, h, FromColorRef(kBackground));
    const std::array<int, 4> widths = SegmentWidths(m_partitionType, w);

    // Frame path through (right, bottom), one past the last pixel: only the top and left lines show.
    painter.save();
    painter.setPen(m_framePen);
    const QPoint path[] = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
    painter.drawPolyline(path, 5);
    painter.restore();

    // Segments start two pixels in from the frame and stop two pixels above the bottom, so a
    // control four pixels high or less draws no segments.
    const int left = 2, top = 2, bottom = h - 2;
    const int x1 = left + widths[0], x2 = x1 + widths[1], x3 = x2 + widths[2], x4 = x3 + widths[3];
    auto fill = [&](int x, int segWidth, unsigned colour) {
        if (segWidth > 0 && bottom > top)
            painter.fillRect(x, top, segWidth, bottom - top, FromColorRef(colour));
    };
    fill(left, widths[0], kSegmentColours[0]);
    // Segments after the first are filled one pixel narrower, leaving a white line between
    // neighbours; types E and D skip segments whose factor is zero anyway.
    if (m_partitionType != "E")
        fill(x1, widths[1] - 1, kSegmentColours[1]);
    if (m_partitionType != "D") {
        fill(x2, widths[2] - 1, kSegmentColours[2]);
        fill(x3, widths[3] - 1, kSegmentColours[3]);
    }

    bool known = false;
    const TypeShares& shares = SharesOf(m_partitionType, known);
    // An unknown type keeps the A widths drawn above but gets no labels.
    if (!known)
        return;
    painter.save();
    painter.setFont(m_labelFont);
    painter.setPen(FromColorRef(kLabelColour));
    // A QRect built from two corners includes both of them, so each cell is exactly as wide as the
    // segment filled under it.
    const QRect cells[4] = {QRect(QPoint(left, top), QPoint(x1 - 1, bottom - 1)),
                            QRect(QPoint(x1, top), QPoint(x2 - 2, bottom - 1)),
                            QRect(QPoint(x2, top), QPoint(x3 - 2, bottom - 1)),
                            QRect(QPoint(x3, top), QPoint(x4 - 2, bottom - 1))};
    for (size_t i = 0; i < 4; ++i)
        if (shares.labels[i] != nullptr)
            painter.drawText(cells[i], Qt::AlignCenter | Qt::TextSingleLine, QString::fromLatin1(shares.labels[i]));
    painter.restore();
}
