#pragma once

#include <QFont>
#include <QPen>
#include <QWidget>

#include <array>
#include <string>

class QPainter;

// The recorder page's picture of how the recorder divides its storage between driving normal, driving
// shock, parking motion and parking shock recordings for a partition type letter ("A" to "E"). It only
// draws; the owner sets m_partitionType and repaints it.
class UIPartition : public QWidget {
public:
    explicit UIPartition(QWidget* parent = nullptr);

    // The type letter drawn, exactly as the owner set it (compared case-sensitively).
    std::string m_partitionType;

    // The four segment widths for a type on a control `width` pixels wide.
    static std::array<int, 4> SegmentWidths(const std::string& type, int width);

    void DrawBar(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void OnPaint();

private:
    QPen m_framePen;
    QFont m_labelFont;
};
