#pragma once

#include <string>
#include <string_view>

// Native path helpers for recorder cards. A card root is the card's mount point with a trailing '/'.
// Below it the recorder keeps the folder "vorlanth" with two-digit year, month, day and hour folders.
namespace paths {

// The card's recording folder: the root without its trailing separators, then "/vorlanth/".
// "/media/card/" and "/media/card" give "/media/card/vorlanth/"; "/" gives "/vorlanth/".
std::string CardRecordFolder(std::string_view root);

// The folder of one hour: recordFolder followed by "YY/MM/DD/HH" (month 1-12), no trailing separator.
std::string HourFolder(std::string_view recordFolder, int yearOffset, int month1, int day, int hour);

// The text before the last '/'; the whole text when there is none.
std::string GetFolderPart(std::string_view path);

// Trailing separators are removed first; then the text after the last '/', or the whole text.
std::string LastPathComponent(std::string_view path);

// The path up to and including its last '/'; unchanged when it has none.
std::string RemoveFileName(std::string_view path);

} // namespace paths
