/*
 * Maps the setup sliders' positions to card values and label texts and back: table lookups for
 * quality, arithmetic for frame rate, with quality positions outside 0 to 2 falling back to SUPER.
 */
#include "SetupSliderText.h"

#include "SetupText.h"

#include <QSlider>

#include <charconv>

namespace {

constexpr const char* kQualityValues[] = {"STANDARD", "HIGH", "SUPER"};
constexpr const char* kQualityCaptions[] = {"IDS_CAPTION_SETUP_ENCQUAL_STANDARD", "IDS_CAPTION_SETUP_ENCQUAL_HIGH",
                                            "IDS_CAPTION_SETUP_ENCQUAL_SUPER"};
constexpr const char* kQualityMarks[] = {"(L)", "(M)", "(H)"};

} // namespace

QString QualityLabel(int position) {
    if (position < 0 || position > 2)
        position = 2;
    return CaptionText(kQualityCaptions[position]) + QLatin1String(kQualityMarks[position]);
}

std::optional<int> QualityPosition(const std::string& value) {
    for (int i = 0; i < 3; ++i)
        if (value == kQualityValues[i])
            return i;
    return std::nullopt;
}

const char* QualityValue(int position) {
    return position >= 0 && position <= 2 ? kQualityValues[position] : kQualityValues[2];
}

QString FrameRateLabel(int position) {
    // Position 0 shows 1 and position 3 shows 15.
    return position <= 0 ? QStringLiteral("1") : QString::number(position * 5);
}

int LeadingInteger(const std::string& value) {
    size_t start = 0;
    // Leading spaces are skipped, and from_chars leaves n at 0 when no digit follows, so " 30fps"
    // gives 30 and "abc" gives 0.
    while (start < value.size() && value[start] == ' ')
        ++start;
    int n = 0;
    std::from_chars(value.data() + start, value.data() + value.size(), n);
    return n;
}

int FrameRatePosition(const std::string& value) {
    const int n = LeadingInteger(value);
    // "1" gives 0, "15" gives 3, and "17" also gives 3 because the division truncates.
    return n == 1 ? 0 : n / 5;
}

QSlider* MakeSetupSlider(QWidget* parent, int id, int minimum, int maximum) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(ControlName(id));
    slider->setRange(minimum, maximum);
    // A page step of 1 makes a click on the track move one position.
    slider->setPageStep(1);
    return slider;
}
