// What the setup pages' sliders and their labels mean: shared by the recorder page and the
// audio/video page.
#pragma once

#include <QString>

#include <optional>
#include <string>

class QSlider;
class QWidget;

// Quality: 0 STANDARD, 1 HIGH, 2 SUPER. The label is the caption followed by "(L)", "(M)" or "(H)".
QString QualityLabel(int position);
std::optional<int> QualityPosition(const std::string& value); // nothing for an unknown value
const char* QualityValue(int position);

// Frame rate: position 0 is 1 frame per second, position p from 1 to 6 is p x 5.
QString FrameRateLabel(int position);
int FrameRatePosition(const std::string& value); // the value's integer: 1 gives 0, else n / 5

// The value's leading decimal integer (0 when it has none).
int LeadingInteger(const std::string& value);

// A horizontal slider with the range, named by its control number.
QSlider* MakeSetupSlider(QWidget* parent, int id, int minimum, int maximum);
