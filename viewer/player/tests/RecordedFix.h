// The card's recorded fix of the window's playback position: what the position texts and the map's
// marker are held against.
#pragma once

#include "viewer/player/CQuorinDlg.h"
#include "viewer/recording/GpsFix.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace playertest {

// The fix of the playback position's second, or none.
inline const GpsFix* RecordedFix(const CQuorinDlg& d) {
    const PlayFields& at = d.m_curFields;
    const HourData* hour = d.m_dataCtrl.FindHourData(at.yy, at.mm0, at.dd, at.hh);
    return hour != nullptr && at.mi < 60 && at.ss < 60 ? hour->gps[static_cast<size_t>(at.mi * 60 + at.ss)].get()
                                                       : nullptr;
}

// The same fix in degrees (latitude, longitude), as the map page holds a position; nothing without one.
inline std::optional<std::pair<double, double>> RecordedFixDegrees(const CQuorinDlg& d) {
    const GpsFix* fix = RecordedFix(d);
    if (fix == nullptr)
        return std::nullopt;
    return std::pair(fix->latitude / 1e6, fix->longitude / 1e6);
}

} // namespace playertest
