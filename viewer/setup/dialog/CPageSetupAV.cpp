#include "CPageSetupAV.h"

#include "ChannelVideoBox.h"
#include "SetupText.h"
#include "viewer/setup/CSetupFile.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cctype>

namespace {

constexpr int kFlipIds[4] = {1217, 1218, 1219, 1220};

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
    m_sound = OffOnRadios::Make(this, radios, 1240, 1241, [this](int choice) { m_audioChoice = choice; });
    radios->addSpacing(24);
    radios->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_BUZZER"), this), 1242));
    m_buzzer = OffOnRadios::Make(this, radios, 1244, 1245, [this](int choice) { m_buzzerChoice = choice; });
    radios->addStretch(1);
    layout->addLayout(radios);

    // The channels in two rows of two, as on the recorder page: stacked one below the other they
    // would make this page twice as tall as the others, and the sheet (sized for its tallest page)
    // would show the other pages with an empty lower half.
    auto* channels = new QGridLayout;
    for (int ch = 0; ch < 4; ++ch) {
        ChannelVideoBox::Controls controls;
        controls.channel = ch;
        controls.title = QStringLiteral("CAM%1").arg(ch + 1);
        controls.flipId = kFlipIds[ch];
        controls.resolution = true;
        m_channels[ch] = new ChannelVideoBox(controls, this);
        channels->addWidget(m_channels[ch], ch / 2, ch % 2);
    }
    layout->addLayout(channels);
    layout->addStretch(1);

    m_audioChoice = file.Read("CH1", "AUDIO", std::string("ON")) == "ON" ? 1 : 0;
    m_buzzerChoice = file.Read("SYSTEM", "BUZZER", std::string("ON")) == "ON" ? 1 : 0;
    const bool fullHd = IsFullHdModel(m_model);
    for (int ch = 0; ch < 4; ++ch) {
        ChannelVideoBox* box = m_channels[ch];
        box->Load(file, "30", true);

        // Resolutions the model does not offer show as 704x480 at position 0. The text is compared
        // lower-cased for every model, so "1280X720" is kept.
        const std::string resolution =
            Lower(file.Read(ChannelVideoBox::Section(ch), "RESOLUTION", std::string("1280x720")));
        int position = 0;
        if (fullHd && ch >= 2) {
            box->Resolution()->setEnabled(false);
            box->ResolutionLabel()->setEnabled(false);
        } else {
            const int top = fullHd ? 2 : 1;
            box->Resolution()->setRange(0, top);
            for (int r = 1; r <= top; ++r)
                if (resolution == ChannelVideoBox::ResolutionText(r))
                    position = r;
        }
        box->Resolution()->setValue(position);
        box->ResolutionLabel()->setText(QString::fromLatin1(ChannelVideoBox::ResolutionText(position)));
    }
    if (!HasCard())
        DisableControls();
    m_sound.Show(m_audioChoice);
    m_buzzer.Show(m_buzzerChoice);

    for (ChannelVideoBox* box : m_channels)
        box->FollowSliders();
}

void CPageSetupAV::DisableControls() {
    m_sound.SetEnabled(false);
    m_buzzer.SetEnabled(false);
    for (ChannelVideoBox* box : m_channels)
        box->EnableControls(false);
}

ChannelSettings CPageSetupAV::Channel(int channel) const {
    return m_channels[static_cast<size_t>(channel)]->Settings();
}
