#pragma once

#include "SetupPageBase.h"

#include <ctime>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

// The time page: the PC's clock, refreshed every second and written on request into the recorder's
// clock file time.txt at the card root, and the recorder's time zone and daylight saving, which the
// dialog's save writes.
class TimeSetupPage : public SetupPageBase {
public:
    static constexpr int kZoneCount = 32;
    static const char* const kZones[kZoneCount];

    explicit TimeSetupPage(const std::string& cardPath, QWidget* parent = nullptr);

    // The zone list's index for a TIMEZONE value: the item whose "GMT+hh:mm" part equals it; -1 for none.
    static int ZoneIndexOf(const std::string& value);
    // The "GMT+hh:mm" part of a zone item.
    static std::string ZoneValue(int index);
    // The clock file's 13 bytes and the clock text for a local time.
    static std::string ClockFileText(const std::tm& local);
    static std::string ClockText(const std::tm& local);

    // What the save reads.
    int ZoneIndex() const;
    bool DaylightSaving() const;

    void OnBnClickedSaveTime();

protected:
    void OnInitDialog() override;

private:
    void ShowClock();

    QLineEdit* m_clock = nullptr;
    QPushButton* m_saveTime = nullptr;
    QComboBox* m_zones = nullptr;
    QCheckBox* m_dls = nullptr;
    QTimer* m_timer = nullptr;
    int m_dlsValue = 0;
};
