// The save at OK: every value the dialog manages goes back into the card's settings file, key by key
// in a fixed order. A list without a selection writes nothing for its keys.

#include "CSettingDialog.h"

#include "CPageSetupAV.h"
#include "CSetupPage.h"
#include "SetupSliderText.h"
#include "TimeSetupPage.h"
#include "VorLanthSetupPage.h"
#include "viewer/setup/BatteryRules.h"
#include "viewer/setup/CSetupFile.h"
#include "viewer/setup/SaveBatteryKeys.h"

#include <algorithm>
#include <array>

namespace {

// Indexed by the recorder page's motion position after it is clamped to 0..3, so a position of 5
// still writes HIGH.
constexpr const char* kMotionValues[4] = {"OFF", "LOW", "NORMAL", "HIGH"};
// The GSENSOR keys, written in this order, each paired with the recorder page's G-sensor label of
// the same index.
constexpr const char* kGKeys[6] = {"DRIVING_X", "DRIVING_Y", "DRIVING_Z", "PARKING_X", "PARKING_Y", "PARKING_Z"};
constexpr const char* kWifiValues[4] = {"5", "30", "60", "120"};

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}

} // namespace

bool CSettingDialog::SaveSetupFile() {
    // With no card open, or before the pages were built, nothing is written and the save counts as
    // done.
    if (m_cardPath.empty() || m_sheet == nullptr)
        return true;
    const CSetupFile file(m_cardPath);
    const bool compact = m_family == ModelFamily::Compact;
    bool ok = true;
    auto put = [&](const std::string& section, const std::string& key, const std::string& value) {
        // Once a write fails, ok stays false and the short circuit skips every later write, so the
        // file is changed only up to the first failure.
        ok = ok && file.Write(section, key, value);
    };

    // Driver data.
    put("DRIVER", "NAME", m_viewerPage->DriverName());
    put("DRIVER", "NUMBER", m_viewerPage->CarNumber());
    // Buzzer, from the page that shows it.
    put("SYSTEM", "BUZZER", OnOff((compact ? m_recorderPage->BuzzerChoice() : m_avPage->m_buzzerChoice) == 1));
    // Time zone.
    if (const int zone = m_timePage->ZoneIndex(); zone >= 0)
        put("SYSTEM", "TIMEZONE", TimeSetupPage::ZoneValue(zone));
    // Motion and G-sensor sensitivities.
    put("MOTION", "THRESHOLD", kMotionValues[std::clamp(m_recorderPage->MotionPosition(), 0, 3)]);
    for (int i = 0; i < 6; ++i)
        put("GSENSOR", kGKeys[i], m_recorderPage->GSensorLabel(i));
    // Battery cut-off, threshold and delay.
    put("BATTERY", "CUTOFF", m_recorderPage->CutoffOff() ? "OFF" : "ON");
    // A voltage item that yields no value leaves the threshold and the battery keys unwritten; the
    // delay is written whenever a delay is selected.
    const std::optional<std::string> voltageItem = m_recorderPage->SelectedVoltage();
    const std::optional<double> volts =
        voltageItem ? BatteryRules::VoltageOfItem(*voltageItem) : std::optional<double>();
    if (volts)
        put("BATTERY", "THRESHOLD", BatteryRules::KeysFor(*volts).threshold);
    if (const std::optional<std::string> delay = m_recorderPage->SelectedDelay())
        put("BATTERY", "TIMEOUT", *delay);
    // This write bypasses put, so it is made only while every earlier write has worked, which
    // keeps the stop-at-first-failure rule.
    if (volts && ok)
        ok = SaveBatteryKeys(file, BatteryRules::FormatVolts(*volts));
    // Partition.
    if (const std::optional<std::string> partition = m_recorderPage->SelectedPartition())
        put("STORAGE", "PARTITION", *partition);

    // Channels, each key for CH1 to CH4 in turn.
    std::array<ChannelSettings, 4> channels;
    // The compact family keeps its channel and audio controls on the recorder page; the full
    // family keeps them on the audio/video page.
    for (int ch = 0; ch < 4; ++ch)
        channels[static_cast<size_t>(ch)] = compact ? m_recorderPage->Channel(ch) : m_avPage->Channel(ch);
    const bool audio = compact ? m_recorderPage->AudioOn() : m_avPage->m_audioChoice == 1;
    // The section name of a channel index: 0 gives CH1 and 3 gives CH4.
    auto section = [](size_t ch) { return "CH" + std::to_string(ch + 1); };
    // Only the full family writes RESOLUTION, and every channel gets the same AUDIO value because
    // audio is one switch.
    if (!compact)
        for (size_t ch = 0; ch < 4; ++ch)
            put(section(ch), "RESOLUTION", channels[ch].resolution);
    for (size_t ch = 0; ch < 4; ++ch)
        put(section(ch), "AUDIO", OnOff(audio));
    for (size_t ch = 0; ch < 4; ++ch)
        put(section(ch), "FLIP", OnOff(channels[ch].flip));
    for (size_t ch = 0; ch < 4; ++ch)
        put(section(ch), "QUALITY", QualityValue(channels[ch].qualityPosition));
    for (size_t ch = 0; ch < 4; ++ch)
        put(section(ch), "FRAMERATE", channels[ch].frameRate);
    for (size_t ch = 0; ch < 4; ++ch)
        put(section(ch), "MIRROR", OnOff(channels[ch].mirror));

    // Wi-Fi time-out, daylight saving, speed unit.
    const int wifi = m_viewerPage->WifiTimeoutIndex();
    // An index of -1 (no selection) or one past the four items writes 30, the value the page also
    // shows for an unknown timeout.
    put("WIFI", "TIMEOUT", wifi >= 0 && wifi < 4 ? kWifiValues[wifi] : "30");
    put("SYSTEM", "DLS", m_timePage->DaylightSaving() ? "YES" : "NO");
    put("SYSTEM", "SPEED_UNIT", m_viewerPage->SpeedUnit() == CSetupPage::kSpeedMph ? "MPH" : "KMH");
    return ok;
}
