#pragma once

#include "ChannelSettings.h"

#include <QGroupBox>

#include <string>

class CSetupFile;
class QCheckBox;
class QLabel;
class QSlider;

// One camera channel's video controls in a group box: quality and frame-rate sliders with their
// labels, optionally a resolution slider, the mirror and flip boxes, and optionally the sound-record
// box beside flip. The audio/video page and the recorder page (compact family) both show four of them;
// what differs between the two is given in Controls.
class ChannelVideoBox : public QGroupBox {
public:
    struct Controls {
        int channel = 0; // 0 to 3
        QString title;
        int flipId = 0;          // the flip box's control number (the pages number it apart)
        bool resolution = false; // a resolution row under the frame rate
        int soundId = 0;         // a sound-record box beside flip; 0 for none
    };

    ChannelVideoBox(const Controls& controls, QWidget* parent);

    // "CH1" to "CH4": the channel's section in the settings file.
    static std::string Section(int channel);
    // The resolution slider's texts: 0 "704x480", 1 "1280x720", 2 "1920x1080".
    static const char* ResolutionText(int position);

    // Shows the channel's quality, frame rate, mirror and flip from the settings file. Flip reads as
    // "OFF" unless readFlip. An unknown quality leaves the slider at SUPER with an empty label; the
    // frame-rate label shows the file's text as it stands.
    void Load(const CSetupFile& file, const std::string& frameRateDefault, bool readFlip);

    // From here on every position change shows in the slider's label, Home and End included.
    void FollowSliders();

    // Quality, frame rate, resolution, mirror, flip and sound (the labels stay as they are).
    void EnableControls(bool enable);

    // What the save reads (resolution empty without a resolution row).
    ChannelSettings Settings() const;

    QSlider* Resolution() const { return m_resolution; }
    QLabel* ResolutionLabel() const { return m_resolutionLabel; }
    QCheckBox* Sound() const { return m_sound; }

private:
    int m_channel;
    QSlider* m_quality = nullptr;
    QLabel* m_qualityLabel = nullptr;
    QSlider* m_frameRate = nullptr;
    QLabel* m_frameRateLabel = nullptr;
    QSlider* m_resolution = nullptr;
    QLabel* m_resolutionLabel = nullptr;
    QCheckBox* m_mirror = nullptr;
    QCheckBox* m_flip = nullptr;
    QCheckBox* m_sound = nullptr;
};
