// The strip under the video: a window of the timeline around the playback position with the three
// G-sensor axes or the GPS speed as curves, the recorded events as coloured bands under them, value
// labels on the left, time labels in the band and a red cursor at the playback position. Everything
// is read from the recording index at paint time. Dragging the curves sideways moves the playback
// position through the owner (IGraphOwner). UI thread only.
#pragma once

#include "DlgGraphAxis.h"
#include "indexer.h"
#include "viewer/recording/NaEvent.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <climits>
#include <vector>

class DataCtrl;
class IGraphOwner;
class QPainter;

// Rounded a x b / c with a 64-bit product, halves away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);
// The band colour (0x00BBGGRR) of an event type, or defaultColour when the table has none for it.
int GetEventColour(int type, int defaultColour);

class CDlgGraph : public QWidget {
    Q_OBJECT
public:
    struct Limits {
        int min;
        int max;
        int span;
    };
    // The window spans the zoom buttons step through.
    static constexpr std::array<int, 4> kZoomChain = {120, 600, 3600, 14400};
    static constexpr int kDefaultEventColour = 0xE0FFFF;

    explicit CDlgGraph(QWidget* parent = nullptr);
    ~CDlgGraph() override;

    // 0 = G-sensor, 1 = speed; copies that mode's limits into the value axis.
    void SetGraphMode(int mode);
    int GraphMode() const { return m_mode; }
    void SetGLimits(Limits limits) { m_gLimits = limits; }
    void SetSpeedLimits(Limits limits) { m_speedLimits = limits; }
    const DlgGraphAxis& ValueAxis() const { return m_axis; }

    void SetDataCtrl(const DataCtrl* index) { m_data = index; }
    void SetOwner(IGraphOwner* owner) { m_owner = owner; }
    void SetTimeline(int start, int end);
    int TimelineStart() const { return m_timelineStart; }
    int TimelineEnd() const { return m_timelineEnd; }
    void SetCursor(int second) { m_cursor = second; }
    int Cursor() const { return m_cursor; }
    void SetWindowSpan(int seconds);
    int WindowSpan() const { return m_windowSpan; }
    // The next span of the zoom buttons 1027 (wider) and 1028 (narrower); the ends of the chain and
    // spans outside it stay as they are.
    static int ZoomInSpan(int span);
    static int ZoomOutSpan(int span);

    // The picture a paint shows, at the window's size.
    QImage Render();
    // The time labels the last paint drew in the band, left to right: text and box.
    struct TimeLabel {
        QString text;
        QRect box;
    };
    const std::vector<TimeLabel>& TimeLabels() const { return m_timeLabels; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void OnPaint(QPainter& painter, const QSize& client);
    void DrawSeries(QPainter& painter, const QRect& plot, nsutilex::value_indexer& values,
                    nsutilex::axis_indexer& baselines, const std::vector<QColor>& colours, Limits limits);
    void DrawAxes(QPainter& painter, const QRect& band, long long start, long long end);
    void DrawLabelPanel(QPainter& painter, const QRect& panel);
    bool HasHours() const;

    DlgGraphAxis m_axis;
    int m_mode = 0;
    int m_windowSpan = 120;
    std::array<int, 3> m_gBaselines{};
    std::array<int, 3> m_speedBaselines{};
    Limits m_gLimits{-1500, 1650, 3150};
    Limits m_speedLimits{-1, 16000, 16001};
    QString m_tickMark = QStringLiteral("|");
    QString m_startText = QStringLiteral("Start");
    QString m_endText = QStringLiteral("End");
    QString m_secondUnit = QStringLiteral("s");
    QString m_minuteUnit = QStringLiteral("m");
    QString m_hourUnit = QStringLiteral("h");
    int m_labelInset = 5;
    int m_labelShadow = 1;
    int m_labelPanelWidth = 30;
    int m_timelineStart = INT_MIN;
    int m_timelineEnd = INT_MAX;
    int m_cursor = 0;
    const DataCtrl* m_data = nullptr;
    IGraphOwner* m_owner = nullptr;
    std::vector<NaEvent> m_eventsInView;
    int m_lastMouseX = 0;
    std::vector<TimeLabel> m_timeLabels; // written by each paint, for whoever checks what it showed
};
