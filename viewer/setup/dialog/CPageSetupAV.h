#pragma once

#include "ChannelSettings.h"
#include "SetupPageBase.h"

#include <array>
#include <string>

class QCheckBox;
class QLabel;
class QRadioButton;
class QSlider;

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
    void OnHScroll(QSlider* slider);
    void OnSoundOff() { m_audioChoice = 0; }
    void OnSoundOn() { m_audioChoice = 1; }
    void OnBuzzerOff() { m_buzzerChoice = 0; }
    void OnBuzzerOn() { m_buzzerChoice = 1; }

    std::string m_model;
    QRadioButton* m_soundOff = nullptr;
    QRadioButton* m_soundOn = nullptr;
    QRadioButton* m_buzzerOff = nullptr;
    QRadioButton* m_buzzerOn = nullptr;
    std::array<QSlider*, 4> m_quality{};
    std::array<QSlider*, 4> m_frameRate{};
    std::array<QSlider*, 4> m_resolution{};
    std::array<QLabel*, 4> m_qualityLabels{};
    std::array<QLabel*, 4> m_frameRateLabels{};
    std::array<QLabel*, 4> m_resolutionLabels{};
    std::array<QCheckBox*, 4> m_mirror{};
    std::array<QCheckBox*, 4> m_flip{};
};
