#pragma once

#include "ChannelSettings.h"
#include "OffOnRadios.h"
#include "SetupPageBase.h"

#include <array>
#include <string>

class ChannelVideoBox;

// The audio/video page of the full model family: per channel quality, frame rate, resolution, mirror
// and flip, one sound switch for all channels and the buzzer. It reads the settings file once; the
// dialog's save reads its controls.
class CPageSetupAV : public SetupPageBase {
public:
    explicit CPageSetupAV(const std::string& cardPath, QWidget* parent = nullptr);

    // What the save reads.
    int m_buzzerChoice = 0;
    int m_audioChoice = 0;
    ChannelSettings Channel(int channel) const;

protected:
    void OnInitDialog() override;

private:
    void InitPage();
    void DisableControls();

    std::string m_model;
    OffOnRadios m_sound;
    OffOnRadios m_buzzer;
    std::array<ChannelVideoBox*, 4> m_channels{};
};
