#pragma once

#include <string>
#include <string_view>

// The recorder's folders on a card: below the card root (its mount point with a trailing '/') the
// folder "vorlanth" holds two-digit year, month, day and hour folders.
namespace paths {

// The card's recording folder: the root without its trailing separators, then "/vorlanth/".
// "/media/card/" and "/media/card" give "/media/card/vorlanth/"; "/" gives "/vorlanth/".
std::string CardRecordFolder(std::string_view root);

// The folder of one hour: recordFolder followed by "YY/MM/DD/HH" (month 1-12), no trailing separator.
std::string HourFolder(std::string_view recordFolder, int yearOffset, int month1, int day, int hour);

} // namespace paths
