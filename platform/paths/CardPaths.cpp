/*
 * Builds the recorder's card folder and hour folder paths as plain strings from a root and
 * numbers.
 */
#include "CardPaths.h"

#include <cstdio>

namespace paths {

std::string CardRecordFolder(std::string_view root) {
    while (!root.empty() && root.back() == '/') {
        root.remove_suffix(1);
    }
    std::string folder(root);
    folder += "/vorlanth/";
    return folder;
}

std::string HourFolder(std::string_view recordFolder, int yearOffset, int month1, int day, int hour) {
    char tail[64];
    // %02d pads to two digits but does not cut: yearOffset 5, month 3, day 9 and hour 14 give
    // "05/03/09/14", while 123 stays three digits.
    std::snprintf(tail, sizeof tail, "%02d/%02d/%02d/%02d", yearOffset, month1, day, hour);
    std::string folder(recordFolder);
    folder += tail;
    return folder;
}

} // namespace paths
