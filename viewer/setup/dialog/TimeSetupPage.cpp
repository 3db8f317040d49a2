/*
 * Runs the time page: once created it lists the fixed zones, selects the card's TIMEZONE, ticks
 * daylight saving from DLS and refreshes a read-only clock every second. The save button writes
 * the PC's local time to the clock file at the card root. Zone items are kept only as display
 * text, and ZoneValue cuts their "GMT±hh:mm" part back out so card values can be matched against
 * them.
 */
#include "TimeSetupPage.h"

#include "SetupText.h"
#include "platform/qt/ViewerDialogs.h"
#include "viewer/setup/CSetupFile.h"
#include "viewer/setup/SetupCardFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

constexpr const char* kClockFile = "time.txt";
constexpr int kClockTimerMs = 1000;

// localtime_r fills a tm the caller owns, so the result shares no static buffer with
// std::localtime.
std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

} // namespace

// Every item begins with "(" and a nine-character "GMT±hh:mm"; ZoneValue relies on that layout.
const char* const TimeSetupPage::kZones[kZoneCount] = {
    "(GMT-12:00) Eniwetok, Kwajalein",
    "(GMT-11:00) Midway Island, Samoa",
    "(GMT-10:00) Hawaii",
    "(GMT-09:00) Alaska",
    "(GMT-08:00) Pacific Time (US & Canada), Tijuana",
    "(GMT-07:00) Mountain Time (US & Canada), Arizona",
    "(GMT-06:00) Central Time (US & Canada), Mexico City",
    "(GMT-05:00) Eastern Time (US & Canada), Bogota, Lima, Quito",
    "(GMT-04:00) Atlantic Time (Canada), Caracas, La Paz",
    "(GMT-03:30) Newfoundland",
    "(GMT-03:00) Brassila, Buenos Aires, Georgetown, Falkland Is",
    "(GMT-02:00) Mid-Atlantic, Ascension Is, St. Helena",
    "(GMT-01:00) Azores, Cape Verde Islands",
    "(GMT+00:00) Casablanca, Dublin, Edinburgh, London, Lisbon, Monrovia",
    "(GMT+01:00) Amsterdam, Berlin, Brussels, Madrid, Paris, Rome",
    "(GMT+02:00) Cairo, Helsinki, Kaliningrad, South Africa",
    "(GMT+03:00) Baghdad, Riyadh, Nairobi",
    "(GMT+03:30) Tehran",
    "(GMT+04:00) Abu Dhabi, Baku, Moscow, Muscat, Tbilisi",
    "(GMT+04:30) Kabul",
    "(GMT+05:00) Ekaterinburg, Islamabad, Karachi, Tashkent",
    "(GMT+05:30) Bombay, Calcutta, Madras, New Delhi",
    "(GMT+05:45) Katmandu",
    "(GMT+06:00) Almaty, Colombo, Dhaka, Novosibirsk",
    "(GMT+06:30) Rangoon",
    "(GMT+07:00) Bangkok, Hanoi, Jakarta",
    "(GMT+08:00) Beijing, Hong Kong, Perth, Singapore, Taipei",
    "(GMT+09:00) Osaka, Sapporo, Seoul, Tokyo, Yakutsk",
    "(GMT+09:30) Adelaide, Darwin",
    "(GMT+10:00) Canberra, Guam, Melbourne, Sydney",
    "(GMT+11:00) Magadan, New Caledonia, Solomon Islands, Vladivostok",
    "(GMT+12:00) Auckland, Welington, fiji, Marshall Island",
};

TimeSetupPage::TimeSetupPage(const std::string& cardPath, QWidget* parent) : SetupPageBase(cardPath, parent) {}

std::string TimeSetupPage::ZoneValue(int index) {
    if (index < 0 || index >= kZoneCount)
        return {};
    // Skips the opening bracket and takes nine characters, so item 27 gives "GMT+09:00".
    return std::string(kZones[index] + 1, 9);
}

int TimeSetupPage::ZoneIndexOf(const std::string& value) {
    // Exact comparison: an empty or unknown value selects nothing (a substring test would pick the
    // last zone for an empty value).
    for (int i = 0; i < kZoneCount; ++i)
        if (ZoneValue(i) == value)
            return i;
    return -1;
}

std::string TimeSetupPage::ClockFileText(const std::tm& t) {
    char text[64];
    // Two digits each for the year since 2000, month, day, hour, minute and second, then a space:
    // 13 bytes for the clock file.
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d ", t.tm_year - 100, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string TimeSetupPage::ClockText(const std::tm& t) {
    char text[64];
    // The full year and zero-padded fields, for the on-screen clock.
    std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

void TimeSetupPage::OnInitDialog() {
    const CSetupFile file(CardPath());
    auto* grid = new QGridLayout(this);
    grid->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_TIME_VORLANTH"), this), 1259), 0, 0, 1, 2);
    m_clock = Named(new QLineEdit(this), 1104);
    m_clock->setReadOnly(true);
    grid->addWidget(m_clock, 1, 0);
    m_saveTime = Named(new QPushButton(CaptionText("IDS_CAPTION_SETUP_TIME_SAVE"), this), 1105);
    grid->addWidget(m_saveTime, 1, 1);
    grid->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_TIMEZONE"), this), 1260), 2, 0, 1, 2);
    m_zones = Named(new QComboBox(this), 1140);
    grid->addWidget(m_zones, 3, 0, 1, 2);
    m_dls = Named(new QCheckBox(CaptionText("IDC_CHECK_SETUP_DLS"), this), 1438);
    grid->addWidget(m_dls, 4, 0, 1, 2);
    grid->setRowStretch(5, 1);
    connect(m_saveTime, &QPushButton::clicked, this, [this] { OnBnClickedSaveTime(); });

    // Shown once now so the field is not blank during the second before the timer first fires.
    ShowClock();
    for (const char* zone : kZones)
        m_zones->addItem(QString::fromLatin1(zone));
    // A missing TIMEZONE falls back to "GMT+09:00", index 27; a value matching no item sets index
    // -1, so the list shows no selection.
    m_zones->setCurrentIndex(ZoneIndexOf(file.Read("SYSTEM", "TIMEZONE", std::string("GMT+09:00"))));
    // Without a card the clock still runs, but nothing that writes to the card can be used.
    if (!HasCard()) {
        m_saveTime->setEnabled(false);
        m_zones->setEnabled(false);
        m_dls->setEnabled(false);
    }
    // Only the exact text "YES" ticks the box; any other value, or none, reads as off.
    m_dlsValue = file.Read("SYSTEM", "DLS", std::string("NO")) == "YES" ? 1 : 0;
    m_dls->setChecked(m_dlsValue == 1);

    // The timer is a child of the page, so it goes with the page.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { ShowClock(); });
    m_timer->start(kClockTimerMs);
}

void TimeSetupPage::ShowClock() {
    m_clock->setText(QText(ClockText(LocalNow())));
}

int TimeSetupPage::ZoneIndex() const {
    return m_zones->currentIndex();
}

bool TimeSetupPage::DaylightSaving() const {
    return m_dls->isChecked();
}

void TimeSetupPage::OnBnClickedSaveTime() {
    // The time is taken at the click, not copied from the clock field, which can lag by up to a
    // second.
    const std::string text = ClockFileText(LocalNow());
    if (!SetupCardFiles::WriteCardRootFile(CardPath(), kClockFile, text)) {
        // A failed write shows the failure caption and skips the completion message.
        ShowMessage(window(), LoadCaption("IDS_CAPTION_SETUP_TIME_SAVE_FAIL"), MB_OK | MB_ICONINFORMATION);
        return;
    }
    ShowMessage(window(), LoadCaption("IDS_CAPTION_SETUP_TIME_SAVE_COMPLETE"), MB_OK | MB_ICONINFORMATION);
}
