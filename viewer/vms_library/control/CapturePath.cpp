/*
 * Checks capture paths against the length rule, and builds the default folder and file name
 * offered for a capture.
 */
#include "CapturePath.h"

#include "platform/paths/PathParts.h"
#include "platform/paths/TextConversion.h"
#include "viewer/vms_library/stream/TimeConversion.h"

#include <cstdio>

bool CapturePath::Fits(const std::string& path) {
    if (!textconv::IsValidUtf8(path)) {
        return false;
    }
    // UTF-16LE bytes divided by 2 give code units, so a character outside the basic plane counts
    // as two.
    return textconv::Utf8ToUtf16Le(path).size() / 2 <= kMaxCharacters;
}

std::string CapturePath::DefaultFolder(const std::vector<std::string>& userFolders) {
    for (const std::string& base : userFolders) {
        if (!base.empty()) {
            return base + "/ZIR/Capture/";
        }
    }
    const std::string home = GetHomeFolder();
    // A home of "/" is dropped so the folder starts with "/Storage", not "//Storage".
    return (home == "/" ? std::string() : home) + "/Storage/Capture/";
}

std::string CapturePath::DefaultFileName(int32_t t) {
    const win32::SYSTEMTIME st = time_to_systemtime(t);
    char name[64];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d-%02d%02d%02d.bmp", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond);
    return name;
}
