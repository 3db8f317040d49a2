/*
 * Builds the group box of one camera channel and moves its values between the card's settings file
 * and the save. The constructor lays out the quality and frame-rate slider rows, an optional
 * resolution row, and the mirror, flip and optional sound boxes, with ids offset by the channel
 * index. Load sets the controls from the channel's CH section and takes the labels from the file's
 * own text; FollowSliders then makes later slider moves rewrite the labels. Settings reads the
 * values back and takes the frame rate from its label rather than the slider, so a stored rate is
 * saved as stored until the slider moves.
 */
#include "ChannelVideoBox.h"

#include "SetupSliderText.h"
#include "SetupText.h"
#include "viewer/setup/CSetupFile.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>

#include <initializer_list>
#include <tuple>
#include <utility>

namespace {

constexpr int kQualityIds[4] = {1145, 1147, 1149, 1151};
constexpr int kFrameRateIds[4] = {1146, 1148, 1150, 1152};
constexpr int kResolutionIds[4] = {1197, 1201, 1202, 1203};
constexpr int kQualityLabelIds[4] = {1189, 1190, 1191, 1192};
constexpr int kFrameRateLabelIds[4] = {1193, 1194, 1195, 1196};
constexpr int kResolutionLabelIds[4] = {1204, 1205, 1206, 1207};
constexpr int kMirrorIds[4] = {1213, 1214, 1215, 1216};
// The resolution texts by slider position; ResolutionText and the resolution label both map
// positions to these three.
constexpr const char* kResolutions[3] = {"704x480", "1280x720", "1920x1080"};

// One row of the box's grid: the caption, the slider from 0 to maximum, and the label that shows the
// slider's position.
std::pair<QSlider*, QLabel*> AddSliderRow(QGridLayout* grid, int row, const char* captionKey, int captionId,
                                          int sliderId, int maximum, int labelId) {
    QWidget* box = grid->parentWidget();
    grid->addWidget(Named(new QLabel(CaptionText(captionKey), box), captionId), row, 0);
    // The label starts empty and is filled by Load or by the slider handlers.
    QSlider* slider = MakeSetupSlider(box, sliderId, 0, maximum);
    QLabel* label = Named(new QLabel(box), labelId);
    grid->addWidget(slider, row, 1);
    grid->addWidget(label, row, 2);
    return {slider, label};
}

} // namespace

ChannelVideoBox::ChannelVideoBox(const Controls& controls, QWidget* parent)
    : QGroupBox(controls.title, parent), m_channel(controls.channel) {
    const int ch = m_channel;
    setObjectName(ControlName(1169 + ch));
    auto* grid = new QGridLayout(this);
    int row = 0;
    // Quality has three positions, 0 to 2, and frame rate has seven, 0 to 6.
    std::tie(m_quality, m_qualityLabel) = AddSliderRow(
        grid, row++, "IDS_CAPTION_SETUP_ENCQUAL", 1174 + 4 * ch, kQualityIds[ch], 2, kQualityLabelIds[ch]);
    std::tie(m_frameRate, m_frameRateLabel) =
        AddSliderRow(grid, row++, "IDS_CAPTION_SETUP_FRAMERATE", 1175 + 4 * ch, kFrameRateIds[ch], 6,
                     kFrameRateLabelIds[ch]);
    if (controls.resolution) {
        // 0 to 1 until the page sets the range the model offers.
        std::tie(m_resolution, m_resolutionLabel) =
            AddSliderRow(grid, row++, "IDS_CAPTION_SETUP_RESOLUTION", 1176 + 4 * ch, kResolutionIds[ch], 1,
                         kResolutionLabelIds[ch]);
        m_resolutionLabel->setMinimumWidth(70);
    }
    m_mirror = Named(new QCheckBox(CaptionText("IDS_CAPTION_SETUP_REVERSE_X"), this), kMirrorIds[ch]);
    m_flip = Named(new QCheckBox(CaptionText("IDS_CAPTION_SETUP_REVERSE_Y"), this), controls.flipId);
    grid->addWidget(m_mirror, row, 0);
    grid->addWidget(m_flip, row, 1);
    // A sound id of 0 means the box gets no sound check box, and EnableControls then skips it.
    if (controls.soundId != 0) {
        m_sound = Named(new QCheckBox(CaptionText("IDS_CAPTION_SETUP_SOUND_RECORD"), this), controls.soundId);
        grid->addWidget(m_sound, row, 2);
    }
}

std::string ChannelVideoBox::Section(int channel) {
    return "CH" + std::to_string(channel + 1);
}

const char* ChannelVideoBox::ResolutionText(int position) {
    // A position outside 0..2 gives the first entry, so 5 gives 704x480.
    return kResolutions[position >= 0 && position <= 2 ? position : 0];
}

void ChannelVideoBox::Load(const CSetupFile& file, const std::string& frameRateDefault, bool readFlip) {
    const std::string section = Section(m_channel);
    const std::string quality = file.Read(section, "QUALITY", std::string("SUPER"));
    const std::string rate = file.Read(section, "FRAMERATE", frameRateDefault);
    const std::string mirror = file.Read(section, "MIRROR", std::string("OFF"));
    // Without readFlip the key is not read and the flip box loads unchecked.
    const std::string flip = readFlip ? file.Read(section, "FLIP", std::string("OFF")) : "OFF";

    const std::optional<int> q = QualityPosition(quality);
    // An unknown quality text moves the slider to 2 but leaves the label as it was.
    m_quality->setValue(q.value_or(2));
    if (q)
        m_qualityLabel->setText(QualityLabel(*q));
    m_frameRate->setValue(FrameRatePosition(rate));
    ShowCardValue(m_frameRateLabel, rate);
    // Any stored value other than OFF, such as ON, checks the box.
    m_mirror->setChecked(mirror != "OFF");
    m_flip->setChecked(flip != "OFF");
}

void ChannelVideoBox::FollowSliders() {
    connect(m_quality, &QSlider::valueChanged, this,
            [this](int pos) { m_qualityLabel->setText(QualityLabel(pos)); });
    connect(m_frameRate, &QSlider::valueChanged, this,
            [this](int pos) { m_frameRateLabel->setText(FrameRateLabel(pos)); });
    if (m_resolution != nullptr)
        connect(m_resolution, &QSlider::valueChanged, this, [this](int pos) {
            // A position past 2 leaves the label unchanged.
            if (pos >= 0 && pos <= 2)
                m_resolutionLabel->setText(QString::fromLatin1(kResolutions[pos]));
        });
}

void ChannelVideoBox::EnableControls(bool enable) {
    // Rows and boxes that were not made are null and are skipped.
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_quality, m_frameRate, m_resolution, m_mirror, m_flip, m_sound})
        if (w != nullptr)
            w->setEnabled(enable);
}

ChannelSettings ChannelVideoBox::Settings() const {
    ChannelSettings s;
    s.qualityPosition = m_quality->value();
    // Read from the label, so a frame rate loaded from the card goes back unchanged unless the
    // slider was moved.
    s.frameRate = CardValue(m_frameRateLabel);
    // A box without a resolution row leaves the resolution empty.
    if (m_resolutionLabel != nullptr)
        s.resolution = StdText(m_resolutionLabel->text());
    s.mirror = m_mirror->isChecked();
    s.flip = m_flip->isChecked();
    return s;
}
