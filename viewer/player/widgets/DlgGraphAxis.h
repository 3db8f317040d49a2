// The graph's value axis: its limits, how an axis value becomes a label (value x scale, printed with
// the format) and the distance between labels.
#pragma once

#include <string>

class DlgGraphAxis {
public:
    DlgGraphAxis() = default;
    DlgGraphAxis(int minimum, int maximum, int axisSpan, double labelScale, int labelStep, std::string labelFormat)
        : min(minimum), max(maximum), span(axisSpan), scale(labelScale), step(labelStep),
          format(std::move(labelFormat)) {}
    virtual ~DlgGraphAxis() = default;

    // The label of an axis value, e.g. "-1.0G" for -1000 with scale 0.001 and format "%.1fG".
    std::string Label(int value) const;

    int min = 0;
    int max = 0;
    int span = 0;
    double scale = 1.0;
    int step = 1;
    std::string format = "%g"; // one floating conversion; set from the graph's own constants only
};
