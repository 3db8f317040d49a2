/*
 * Paints the graph strip below the video and turns drags on it into moves of the playback
 * position. Each paint is rendered into an off-screen image: a label panel and plot take the top
 * four fifths, and an event band with time labels takes the rest. The plot shows either three
 * G-sensor axes or one speed series, read through indexers over the DataCtrl for a window of
 * m_windowSpan seconds centred on m_cursor. Painting also fills m_eventsInView and m_timeLabels,
 * so both hold what the last paint showed. Mouse handlers move m_cursor within the timeline and
 * report each step to the IGraphOwner.
 */
#include "CDlgGraph.h"

#include "IGraphOwner.h"
#include "sensor_value_indexer.h"
#include "speed_value_indexer.h"
#include "viewer/recording/BuiltInTables.h"
#include "viewer/recording/DataCtrl.h"
#include "viewer/recording/EventOverlapTraversaler.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace {

// Converts a 0x00BBGGRR colour reference to a QColor.
QColor Colour(int colourRef) {
    return QColor::fromRgb(ColourRefToRgb(colourRef));
}

// Bounds v to [lo, hi]; lo is checked first, so when lo exceeds hi the result is lo.
long long Clamp(long long v, long long lo, long long hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The labels' font at a cell height in pixels (ascent plus descent plus leading, as the dialog font's
// height counts it): Arial's metrics, whose letters take about 13/16 of the cell.
QFont GraphFont(int cellHeight) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(cellHeight * 13 / 16);
    return font;
}

} // namespace

// The 64-bit product cannot overflow for int inputs. Adding half the divisor before the truncating
// divide rounds halves away from zero: MulDiv(7, 1, 2) is (7 + 1) / 2 = 4, and MulDiv(-7, 1, 2) is
// -4.
int MulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    const long long product = static_cast<long long>(a) * b;
    const bool negative = (product < 0) != (c < 0);
    const long long magnitude = (std::llabs(product) + std::llabs(static_cast<long long>(c)) / 2) /
                                std::llabs(static_cast<long long>(c));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int GetEventColour(int type, int defaultColour) {
    // The table is keyed by small type codes; anything else has no entry.
    if (type < 0 || type > 127)
        return defaultColour;
    // The range check runs before the char cast, so a type such as 200 cannot wrap into a valid
    // key.
    return CharCodeTable::Lookup(static_cast<char>(type), g_eventColours, defaultColour);
}

CDlgGraph::CDlgGraph(QWidget* parent) : QWidget(parent) {
    // The widget tells Qt it covers every pixel itself, so Qt does not erase the background before
    // each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Builds m_axis from the G limits, so the label panel has an axis before any caller picks a
    // mode.
    SetGraphMode(0);
}

CDlgGraph::~CDlgGraph() = default;

void CDlgGraph::SetGraphMode(int mode) {
    // Any mode other than 0 takes the speed limits. The axis is a copy, so later SetGLimits or
    // SetSpeedLimits calls reach it only when SetGraphMode runs again.
    m_mode = mode;
    if (mode == 0)
        m_axis = DlgGraphAxis(m_gLimits.min, m_gLimits.max, m_gLimits.span, 0.001, 1000, "%.1fG");
    else
        m_axis = DlgGraphAxis(m_speedLimits.min, m_speedLimits.max, m_speedLimits.span, 0.01, 5000, "%g");
}

void CDlgGraph::SetTimeline(int start, int end) {
    m_timelineStart = start;
    m_timelineEnd = end;
}

// A zero or negative span is ignored, which keeps the paint-time division by the window width away
// from zero.
void CDlgGraph::SetWindowSpan(int seconds) {
    if (seconds > 0)
        m_windowSpan = seconds;
}

// Steps one place along kZoomChain: ZoomInSpan(600) gives 3600. The last entry, and any span not
// in the chain such as 300, comes back unchanged.
int CDlgGraph::ZoomInSpan(int span) {
    for (size_t i = 0; i + 1 < kZoomChain.size(); ++i)
        if (kZoomChain[i] == span)
            return kZoomChain[i + 1];
    return span;
}

// The mirror of ZoomInSpan: ZoomOutSpan(600) gives 120, while 120 and spans outside the chain stay
// as they are.
int CDlgGraph::ZoomOutSpan(int span) {
    for (size_t i = 1; i < kZoomChain.size(); ++i)
        if (kZoomChain[i] == span)
            return kZoomChain[i - 1];
    return span;
}

// Both the curves and the time labels are skipped unless this holds.
bool CDlgGraph::HasHours() const {
    return m_data != nullptr && m_data->m_hourCount > 0 && !m_data->m_hours.empty();
}

// Renders the same picture a paint shows, so a caller can take it without the widget being on
// screen.
QImage CDlgGraph::Render() {
    QImage image(size(), QImage::Format_RGB32);
    QPainter painter(&image);
    OnPaint(painter, size());
    return image;
}

void CDlgGraph::paintEvent(QPaintEvent*) {
    // Drawn whole off screen, then copied in one transfer.
    const QImage picture = Render();
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
}

void CDlgGraph::OnPaint(QPainter& painter, const QSize& client) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int h = client.height();
    const int w = client.width();
    // With a client height of 100, the plot gets 80 rows and the band gets 20. Each label panel is
    // the configured width but no taller than its area, so at this height the band's panel is 20
    // wide and the plot's is 30.
    const int plotHeight = MulDiv(h, 4, 5);
    const int plotPanel = std::min(m_labelPanelWidth, plotHeight);
    const int bandPanel = std::min(m_labelPanelWidth, h - plotHeight);
    const QRect plotPanelRect(0, 0, plotPanel, plotHeight);
    const QRect bandPanelRect(0, plotHeight, bandPanel, h - plotHeight);
    const QRect plot(plotPanel, 0, std::max(0, w - plotPanel), plotHeight);
    const QRect band(bandPanel, plotHeight, std::max(0, w - bandPanel), h - plotHeight);

    painter.fillRect(plot, Colour(0x000000));
    painter.fillRect(plotPanelRect, Colour(0x202020));
    painter.fillRect(bandPanelRect, Colour(0x202020));
    painter.save();
    painter.setFont(GraphFont(14));
    painter.setPen(Colour(0xFFFFFF));
    DrawLabelPanel(painter, plotPanelRect);
    painter.restore();

    // With span 120 and cursor 1000, the window runs from 940 to 1060. The 64-bit arithmetic keeps
    // a cursor near INT_MIN or INT_MAX from overflowing.
    const int span = std::max(1, m_windowSpan);
    const long long start = static_cast<long long>(m_cursor) - span / 2;
    const long long end = static_cast<long long>(m_cursor) + span / 2;

    // The window's start as a TimelineSecond; a window reaching below INT_MIN starts there.
    const int windowStart = static_cast<int>(Clamp(start, INT_MIN, INT_MAX - span));
    if (m_mode == 0) {
        if (m_data != nullptr)
            m_gBaselines = m_data->m_avgGOffset;
        nsutilex::sensor_value_indexer values(m_data, windowStart, span);
        nsutilex::sensor_axis_indexer baselines(&m_gBaselines);
        DrawSeries(painter, plot, values, baselines, {Colour(0x0000FF), Colour(0x00FFFF), Colour(0x00FF00)},
                   m_gLimits);
    } else {
        nsutilex::speed_value_indexer values(m_data, windowStart, span);
        nsutilex::speed_axis_indexer baselines(&m_speedBaselines);
        DrawSeries(painter, plot, values, baselines, {Colour(0x00FFFF)}, m_speedLimits);
    }

    painter.fillRect(band, Colour(0x404040));
    // The list is rebuilt on every paint, so after painting it holds only the events that overlap
    // the current window.
    m_eventsInView.clear();
    if (m_data != nullptr)
        CollectOverlappingEvents(m_eventsInView, *m_data, static_cast<int>(Clamp(start, INT_MIN, INT_MAX)),
                                 static_cast<int>(Clamp(end, INT_MIN, INT_MAX)));
    const long long width = end - start;
    // Maps a second to an x in the band, first bounded to the timeline and then to the window. The
    // -2 shifts each band two pixels left.
    auto eventX = [&](long long s) {
        const long long clamped = Clamp(Clamp(s, m_timelineStart, m_timelineEnd), start, end);
        return static_cast<int>(band.left() - 2 + (clamped - start) * band.width() / width);
    };
    for (const NaEvent& event : m_eventsInView) {
        int x1 = eventX(event.start);
        // Using end + 1 gives an event that starts and ends in the same second one second's width.
        int x2 = eventX(static_cast<long long>(event.end) + 1);
        if (x1 > x2)
            std::swap(x1, x2);
        painter.fillRect(QRect(x1, band.top(), x2 - x1, band.height()),
                         Colour(GetEventColour(event.type, kDefaultEventColour)));
    }
    DrawAxes(painter, band, start, end);

    // The cursor sits span / 2 seconds after start, so it lands near the middle of the plot. The
    // line runs down through the event band as well.
    const int cursorX = plot.left() + MulDiv(static_cast<int>(m_cursor - start), plot.width(), span);
    painter.setPen(QPen(Colour(0x0000FF), 1));
    painter.drawLine(cursorX, plot.top(), cursorX, band.top() + band.height() - 1);
}

void CDlgGraph::DrawLabelPanel(QPainter& painter, const QRect& panel) {
    const DlgGraphAxis& a = m_axis;
    // An axis with no step or no span would loop forever or divide by zero, so the panel is left
    // blank.
    if (a.step <= 0 || a.span == 0)
        return;
    const int h = panel.height();
    const QFontMetrics metrics(painter.font());
    const int textHeight = metrics.height();
    const int first = a.step * (a.min / a.step);
    const int last = a.step * (a.max / a.step);
    for (long long v = first; v <= last; v += a.step) {
        // Values are measured upward from the panel's bottom. With h 80, min -1500 and span 3150,
        // the value 0 is 38 pixels up, so its label is centred at row 42.
        const long long d = (Clamp(v, a.min, a.max) - a.min) * h / a.span;
        const int centre = static_cast<int>(h - d);
        const QRect line(panel.left(), centre - textHeight / 2, panel.width(), textHeight);
        painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromStdString(a.Label(static_cast<int>(v))));
    }
}

void CDlgGraph::DrawSeries(QPainter& painter, const QRect& plot, nsutilex::value_indexer& values,
                           nsutilex::axis_indexer& baselines, const std::vector<QColor>& colours, Limits limits) {
    if (!HasHours() || limits.span == 0)
        return;
    const long long begin = values.begin_key();
    const long long end = begin + values.key_count();
    // At most as many series are drawn as there are both baselines and colours, and never more
    // than the three slots of the arrays below.
    const int axes = std::min<int>(baselines.key_count(), static_cast<int>(colours.size()));
    if (end <= begin || axes == 0)
        return;
    // The sample range is bounded to the timeline, so seconds outside the recording are never
    // read.
    const long long from = std::min<long long>(std::max<long long>(begin, m_timelineStart), m_timelineEnd);
    const long long to = std::min<long long>(std::max<long long>(end, m_timelineStart), m_timelineEnd);
    const int plotRight = plot.left() + plot.width();

    auto yOf = [&](int value) {
        return plot.top() + static_cast<int>((limits.max - Clamp(value, limits.min, limits.max)) * plot.height() /
                                             limits.span);
    };
    auto xOf = [&](long long t) {
        return plot.left() + static_cast<int>((Clamp(t, begin, end) - begin) * plot.width() / (end - begin));
    };

    std::array<int, 3> y{};
    std::array<int, 3> previous{};
    int previousX = 0;
    bool havePrevious = false;

    // Line mode applies when every sample can have its own pixel column: 120 samples on a
    // 400-pixel plot fall about 3.3 pixels apart. With 3600 samples on the same plot, several
    // samples share each pixel, so column mode is used instead.
    if (plot.width() >= end - begin) {
        // Line mode: one segment per axis between neighbouring samples; gaps are bridged.
        for (long long t = from; t < to; ++t) {
            nsutilex::axis_indexer& sample = values.value_at(static_cast<int>(t));
            // A second with no sample is skipped, so the next segment joins the last drawn point
            // directly.
            if (sample.key_count() == 0)
                continue;
            const int x = xOf(t);
            if (x > plotRight)
                break;
            for (int i = 0; i < axes; ++i)
                y[static_cast<size_t>(i)] = yOf(sample.value_at(i));
            if (havePrevious) {
                for (int i = 0; i < axes; ++i) {
                    painter.setPen(QPen(colours[static_cast<size_t>(i)], 1));
                    painter.drawLine(previousX, previous[static_cast<size_t>(i)], x, y[static_cast<size_t>(i)]);
                }
            }
            previous = y;
            previousX = x;
            havePrevious = true;
        }
        return;
    }

    // Column mode: per pixel column the sample farthest from the middle stands for the column, drawn as
    // bars from each axis's baseline.
    std::array<int, 3> base{};
    for (int i = 0; i < axes; ++i)
        base[static_cast<size_t>(i)] = yOf(baselines.value_at(i));
    std::array<int, 3> representative{};
    long long bestScore = -1;
    int column = 0;
    int lastX = 0;
    bool pending = false;
    // Axes whose value equals their baseline draw nothing. If none drew, a single point on the
    // third axis's baseline keeps the column from staying empty.
    auto drawColumn = [&](int x, int barWidth) {
        bool drew = false;
        for (int i = 0; i < axes; ++i) {
            const int b = base[static_cast<size_t>(i)];
            const int r = representative[static_cast<size_t>(i)];
            if (b != r) {
                painter.fillRect(QRect(x, std::min(b, r), barWidth, std::abs(b - r)), colours[static_cast<size_t>(i)]);
                drew = true;
            }
        }
        if (!drew && axes > 2) {
            painter.setPen(QPen(colours[2], 1));
            painter.drawPoint(x, base[2]);
        }
    };
    for (long long t = from; t < to; ++t) {
        nsutilex::axis_indexer& sample = values.value_at(static_cast<int>(t));
        if (sample.key_count() == 0)
            continue;
        const int x = xOf(t);
        lastX = x;
        if (x > plotRight)
            break;
        // The score is the sum of the squared y pixel coordinates of the axes. The sample with the
        // highest score in a column becomes its representative.
        long long score = 0;
        for (int i = 0; i < axes; ++i) {
            y[static_cast<size_t>(i)] = yOf(sample.value_at(i));
            const long long offset = y[static_cast<size_t>(i)];
            score += offset * offset;
        }
        // When x moves past the pending column, that column is complete and is drawn before the
        // new one starts.
        if (pending && x > column) {
            drawColumn(column, 1);
            pending = false;
        }
        if (!pending) {
            column = x;
            representative = y;
            bestScore = score;
            pending = true;
        } else if (score > bestScore) {
            representative = y;
            bestScore = score;
        }
    }
    if (pending)
        drawColumn(column, std::max(1, lastX - column + 1));
}

void CDlgGraph::DrawAxes(QPainter& painter, const QRect& band, long long start, long long end) {
    // The label list is cleared first, so a paint that draws no time labels leaves it empty.
    m_timeLabels.clear();
    if (!HasHours() || end <= start)
        return;
    painter.save();
    const QFont labelFont = GraphFont(16);
    painter.setFont(labelFont);
    const QFontMetrics metrics(labelFont);
    // Shifting x by half the tick mark's width centres the tick glyph on its second.
    const int m = metrics.horizontalAdvance(m_tickMark) / 2;
    const int top = band.top() + m_labelInset;
    const int bottom = band.top() + band.height() - m_labelInset;
    auto xOf = [&](long long s) {
        return static_cast<int>(band.left() - m + (Clamp(s, start, end) - start) * band.width() / (end - start));
    };
    const long long span = end - start;
    // The tick spacing follows the window width. A 120-second window gets ticks every 10 s, 600
    // gets every minute, 3600 every ten minutes, and anything wider every hour.
    const long long d = span <= 120 ? 10 : span <= 600 ? 60 : span <= 3600 ? 600 : 3600;
    const QColor white = Colour(0xFFFFFF);

    long long tickStart = start;
    long long tickEnd = end;
    // The start caption is right-aligned so its tick lands on the timeline's first second. It is
    // drawn only if it fits inside the band, and ticks then begin at the timeline start.
    if (start < m_timelineStart) {
        const QString text = m_startText + QLatin1Char(' ') + m_tickMark;
        const int right = xOf(m_timelineStart) + 2 * m;
        const int left = right - metrics.horizontalAdvance(text);
        if (left >= band.left()) {
            painter.setPen(white);
            const QRect box(left, top, right - left, bottom - top);
            painter.drawText(box, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, text);
            m_timeLabels.push_back({text, box});
        }
        tickStart = m_timelineStart;
    }
    if (m_timelineEnd < end) {
        const QString text = m_tickMark + QLatin1Char(' ') + m_endText;
        const int left = xOf(m_timelineEnd);
        const int right = left + metrics.horizontalAdvance(text);
        if (right < band.left() + band.width()) {
            painter.setPen(white);
            const QRect box(left, top, right - left + 1, bottom - top);
            painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
            m_timeLabels.push_back({text, box});
        }
        tickEnd = m_timelineEnd;
    }

    // Ticks begin at the multiple of d after tickStart. A tick is drawn only when the following
    // tick also lies within range, because its label box spans the whole gap to that next tick.
    for (long long e = d * (tickStart / d) + d; e + d <= tickEnd; e += d) {
        unsigned number = 0;
        const QString* unit = &m_secondUnit;
        if (d == 10) {
            // Adding 60 before the second modulo keeps negative seconds in 0 to 59.
            number = static_cast<unsigned>(((e % 60) + 60) % 60);
        } else if (d == 60 || d == 600) {
            number = static_cast<unsigned>((((e / 60) % 60) + 60) % 60);
            unit = &m_minuteUnit;
        } else {
            NaEvent when;
            // Hour labels take the hour from the recording's wall-clock time for that second, not
            // from the second count.
            m_data->GetTimeOfSecond(static_cast<int>(Clamp(e, INT_MIN, INT_MAX)), when);
            number = when.hour;
            unit = &m_hourUnit;
        }
        const int x1 = xOf(e);
        const int x2 = xOf(e + d);
        const QString digits = QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
        QString text = m_tickMark + QLatin1Char(' ') + digits + *unit;
        // An hour label too wide for its gap drops its unit and keeps only the tick and the
        // digits.
        if (d == 3600 && metrics.horizontalAdvance(text) > x2 - x1)
            text = m_tickMark + QLatin1Char(' ') + digits;
        const QRect box(x1, top, std::max(0, x2 - x1), bottom - top);
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
        painter.setPen(Colour(0x000000));
        // The label is drawn first in black at a small offset, then in white on top, which gives
        // it a shadow.
        painter.drawText(box.translated(m_labelShadow, m_labelShadow), flags, text);
        painter.setPen(white);
        painter.drawText(box, flags, text);
        m_timeLabels.push_back({text, box});
    }
    painter.restore();
}

void CDlgGraph::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Records where the drag begins, since moves are measured from this x.
    m_lastMouseX = event->position().toPoint().x();
    if (m_owner != nullptr)
        m_owner->SetPlayState(IGraphOwner::kStateGraphDrag);
}

void CDlgGraph::mouseMoveEvent(QMouseEvent* event) {
    if (m_owner == nullptr || !(event->buttons() & Qt::LeftButton) || width() <= 0)
        return;
    const int x = event->position().toPoint().x();
    // Pixels are scaled to seconds across the whole widget width. With a 120-second span and a
    // 600-pixel width, a 50-pixel drag to the right gives 10 seconds, and the cursor moves 10
    // seconds earlier.
    const long long delta = static_cast<long long>(m_windowSpan) * (x - m_lastMouseX) / width();
    if (delta == 0)
        return; // slow moves add up until they make a whole second
    // The cursor stays within the timeline, and the owner learns each new second as the drag goes.
    m_cursor = static_cast<int>(Clamp(static_cast<long long>(m_cursor) - delta, m_timelineStart, m_timelineEnd));
    m_owner->SetTimelineSecond(m_cursor);
    // repaint() paints at once rather than queuing, so the curves follow the pointer during the
    // drag.
    repaint();
    m_lastMouseX = x;
}

void CDlgGraph::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_lastMouseX = event->position().toPoint().x();
    repaint();
    if (m_owner != nullptr) {
        // The owner first takes the time from the cursor, then seeks there, and only after that
        // leaves the drag state.
        m_owner->SetTimeFromTimelineSecond();
        m_owner->SeekToCursor();
        m_owner->SetPlayState(IGraphOwner::kStateSeek);
    }
}
