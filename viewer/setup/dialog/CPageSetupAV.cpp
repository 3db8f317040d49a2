#include "CPageSetupAV.h"

#include "CSetupFile.h"
#include "SetupSliderText.h"
#include "SetupText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cctype>

namespace {

constexpr int kQualityIds[4] = {1145, 1147, 1149, 1151};
constexpr int kFrameRateIds[4] = {1146, 1148, 1150, 1152};
constexpr int kResolutionIds[4] = {1197, 1201, 1202, 1203};
constexpr int kQualityLabelIds[4] = {1189, 1190, 1191, 1192};
constexpr int kFrameRateLabelIds[4] = {1193, 1194, 1195, 1196};
constexpr int kResolutionLabelIds[4] = {1204, 1205, 1206, 1207};
constexpr int kMirrorIds[4] = {1213, 1214, 1215, 1216};
constexpr int kFlipIds[4] = {1217, 1218, 1219, 1220};
constexpr const char* kResolutions[3] = {"704x480", "1280x720", "1920x1080"};

template <class W> W* Named(W* widget, int id) {
    widget->setObjectName(ControlName(id));
    return widget;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

CPageSetupAV::CPageSetupAV(const std::string& cardPath, QWidget* parent) : SetupPageBase(cardPath, parent) {}

void CPageSetupAV::OnInitDialog() {
    InitPage();
}

void CPageSetupAV::InitPage() {
    const CSetupFile file(CardPath());
    m_model = file.Read("SYSTEM", "MODEL", std::string());

    auto* layout = new QVBoxLayout(this);
    auto* radios = new QHBoxLayout;
    radios->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_SOUND_RECORD"), this), 1239));
    m_soundOff = Named(new QRadioButton(CaptionText("IDS_CAPTION_SETUP_OFF"), this), 1240);
    m_soundOn = Named(new QRadioButton(CaptionText("IDS_CAPTION_SETUP_ON"), this), 1241);
    auto* soundGroup = new QButtonGroup(this);
    soundGroup->addButton(m_soundOff);
    soundGroup->addButton(m_soundOn);
    radios->addWidget(m_soundOff);
    radios->addWidget(m_soundOn);
    radios->addSpacing(24);
    radios->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_BUZZER"), this), 1242));
    m_buzzerOff = Named(new QRadioButton(CaptionText("IDS_CAPTION_SETUP_OFF"), this), 1244);
    m_buzzerOn = Named(new QRadioButton(CaptionText("IDS_CAPTION_SETUP_ON"), this), 1245);
    auto* buzzerGroup = new QButtonGroup(this);
    buzzerGroup->addButton(m_buzzerOff);
    buzzerGroup->addButton(m_buzzerOn);
    radios->addWidget(m_buzzerOff);
    radios->addWidget(m_buzzerOn);
    radios->addStretch(1);
    layout->addLayout(radios);
    connect(m_soundOff, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            OnSoundOff();
    });
    connect(m_soundOn, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            OnSoundOn();
    });
    connect(m_buzzerOff, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            OnBuzzerOff();
    });
    connect(m_buzzerOn, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            OnBuzzerOn();
    });

    for (int ch = 0; ch < 4; ++ch) {
        auto* box = Named(new QGroupBox(QStringLiteral("CAM%1").arg(ch + 1), this), 1169 + ch);
        auto* grid = new QGridLayout(box);
        grid->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_ENCQUAL"), box), 1174 + 4 * ch), 0, 0);
        m_quality[ch] = MakeSetupSlider(box, kQualityIds[ch], 0, 2);
        m_qualityLabels[ch] = Named(new QLabel(box), kQualityLabelIds[ch]);
        grid->addWidget(m_quality[ch], 0, 1);
        grid->addWidget(m_qualityLabels[ch], 0, 2);
        grid->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_FRAMERATE"), box), 1175 + 4 * ch), 1, 0);
        m_frameRate[ch] = MakeSetupSlider(box, kFrameRateIds[ch], 0, 6);
        m_frameRateLabels[ch] = Named(new QLabel(box), kFrameRateLabelIds[ch]);
        grid->addWidget(m_frameRate[ch], 1, 1);
        grid->addWidget(m_frameRateLabels[ch], 1, 2);
        grid->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_RESOLUTION"), box), 1176 + 4 * ch), 2, 0);
        m_resolution[ch] = MakeSetupSlider(box, kResolutionIds[ch], 0, 1);
        m_resolutionLabels[ch] = Named(new QLabel(box), kResolutionLabelIds[ch]);
        m_resolutionLabels[ch]->setMinimumWidth(70);
        grid->addWidget(m_resolution[ch], 2, 1);
        grid->addWidget(m_resolutionLabels[ch], 2, 2);
        m_mirror[ch] = Named(new QCheckBox(CaptionText("IDS_CAPTION_SETUP_REVERSE_X"), box), kMirrorIds[ch]);
        m_flip[ch] = Named(new QCheckBox(CaptionText("IDS_CAPTION_SETUP_REVERSE_Y"), box), kFlipIds[ch]);
        grid->addWidget(m_mirror[ch], 3, 0);
        grid->addWidget(m_flip[ch], 3, 1);
        layout->addWidget(box);
    }
    layout->addStretch(1);

    m_audioChoice = file.Read("CH1", "AUDIO", std::string("ON")) == "ON" ? 1 : 0;
    m_buzzerChoice = file.Read("SYSTEM", "BUZZER", std::string("ON")) == "ON" ? 1 : 0;
    const bool fullHd = IsFullHdModel(m_model);
    for (int ch = 0; ch < 4; ++ch) {
        const std::string section = "CH" + std::to_string(ch + 1);
        const std::string resolution = Lower(file.Read(section, "RESOLUTION", std::string("1280x720")));
        const std::string quality = file.Read(section, "QUALITY", std::string("SUPER"));
        const std::string rate = file.Read(section, "FRAMERATE", std::string("30"));
        const std::string mirror = file.Read(section, "MIRROR", std::string("OFF"));
        const std::string flip = file.Read(section, "FLIP", std::string("OFF"));

        const std::optional<int> q = QualityPosition(quality);
        m_quality[ch]->setValue(q.value_or(2));
        if (q)
            m_qualityLabels[ch]->setText(QualityLabel(*q));
        m_frameRate[ch]->setValue(FrameRatePosition(rate));
        m_frameRateLabels[ch]->setText(QText(rate));

        // Resolutions the model does not offer show as 704x480 at position 0. The text is compared
        // lower-cased for every model, so "1280X720" is kept.
        int position = 0;
        if (fullHd && ch >= 2) {
            m_resolution[ch]->setEnabled(false);
            m_resolutionLabels[ch]->setEnabled(false);
        } else {
            const int top = fullHd ? 2 : 1;
            m_resolution[ch]->setRange(0, top);
            for (int r = 1; r <= top; ++r)
                if (resolution == kResolutions[r])
                    position = r;
        }
        m_resolution[ch]->setValue(position);
        m_resolutionLabels[ch]->setText(QString::fromLatin1(kResolutions[position]));
        m_mirror[ch]->setChecked(mirror != "OFF");
        m_flip[ch]->setChecked(flip != "OFF");
    }
    if (!HasCard())
        DisableControls();
    m_soundOff->setChecked(m_audioChoice == 0);
    m_soundOn->setChecked(m_audioChoice == 1);
    m_buzzerOff->setChecked(m_buzzerChoice == 0);
    m_buzzerOn->setChecked(m_buzzerChoice == 1);

    // Every position change shows in the slider's label, Home and End included.
    for (int ch = 0; ch < 4; ++ch)
        for (QSlider* s : {m_quality[ch], m_frameRate[ch], m_resolution[ch]})
            connect(s, &QSlider::valueChanged, this, [this, s] { OnHScroll(s); });
}

void CPageSetupAV::DisableControls() {
    for (QWidget* w : std::initializer_list<QWidget*>{m_soundOff, m_soundOn, m_buzzerOff, m_buzzerOn})
        w->setEnabled(false);
    for (int ch = 0; ch < 4; ++ch)
        for (QWidget* w : std::initializer_list<QWidget*>{m_quality[ch], m_frameRate[ch], m_resolution[ch],
                                                          m_mirror[ch], m_flip[ch]})
            w->setEnabled(false);
}

void CPageSetupAV::OnHScroll(QSlider* slider) {
    const int pos = slider->value();
    for (int ch = 0; ch < 4; ++ch) {
        if (slider == m_quality[ch])
            m_qualityLabels[ch]->setText(QualityLabel(pos));
        if (slider == m_frameRate[ch])
            m_frameRateLabels[ch]->setText(FrameRateLabel(pos));
        if (slider == m_resolution[ch] && pos >= 0 && pos <= 2)
            m_resolutionLabels[ch]->setText(QString::fromLatin1(kResolutions[pos]));
    }
}

ChannelSettings CPageSetupAV::Channel(int channel) const {
    const auto ch = static_cast<size_t>(channel);
    ChannelSettings s;
    s.qualityPosition = m_quality[ch]->value();
    s.frameRate = StdText(m_frameRateLabels[ch]->text());
    s.resolution = StdText(m_resolutionLabels[ch]->text());
    s.mirror = m_mirror[ch]->isChecked();
    s.flip = m_flip[ch]->isChecked();
    return s;
}
