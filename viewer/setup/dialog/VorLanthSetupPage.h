#pragma once

#include "ChannelSettings.h"
#include "OffOnRadios.h"
#include "SetupPageBase.h"

#include <QFont>

#include <array>
#include <optional>
#include <string>

class ChannelVideoBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class UIPartition;

// The recorder page: motion and G-sensor sensitivities, battery cut-off, storage partition with its
// picture, and for the compact family the buzzer and the per-channel video controls. It reads the
// settings file once; the dialog's save reads its controls.
class VorLanthSetupPage : public SetupPageBase {
public:
    explicit VorLanthSetupPage(const std::string& cardPath, QWidget* parent = nullptr);

    void EnableControls(bool enable);

    // What the save reads.
    bool IsCompact() const { return m_compact; }
    int MotionPosition() const;
    std::string GSensorLabel(int index) const; // 0-2 driving X, Y, Z; 3-5 parking X, Y, Z
    bool CutoffOff() const;
    std::optional<std::string> SelectedVoltage() const; // the selected item's text ("11.6V")
    std::optional<std::string> SelectedDelay() const;
    std::optional<std::string> SelectedPartition() const;
    int BuzzerChoice() const { return m_buzzerChoice; }
    ChannelSettings Channel(int channel) const; // compact family, 0 to 3
    bool AudioOn() const;

    UIPartition* m_partitionBar = nullptr;

protected:
    void OnInitDialog() override;

private:
    void InitPage();
    void OnHScroll(QSlider* slider);
    void OnPartitionSelChange();
    void OnCutoffOffClicked();

    bool m_compact = false;
    int m_buzzerChoice = 0;
    QFont m_legendFont;
    QSlider* m_motion = nullptr;
    QLabel* m_motionLabel = nullptr;
    std::array<QSlider*, 6> m_gSliders{};
    std::array<QLabel*, 6> m_gLabels{};
    QCheckBox* m_cutoffOff = nullptr;
    QComboBox* m_voltage = nullptr;
    QComboBox* m_delay = nullptr;
    QComboBox* m_partition = nullptr;
    OffOnRadios m_buzzer;
    std::array<ChannelVideoBox*, 4> m_channels{}; // the compact family's, hidden for the full family
};
