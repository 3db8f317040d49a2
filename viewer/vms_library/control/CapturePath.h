#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The path rules of a capture: the control keeps a capture path of at most 259 characters (UTF-16
// units, as the host's strings count them). A longer path is refused whole rather than cut, so a
// capture never lands in another folder or under another name than the one asked for.
class CapturePath {
public:
    static constexpr size_t kMaxCharacters = 259;

    // True for valid UTF-8 of at most kMaxCharacters UTF-16 units (the empty path included).
    static bool Fits(const std::string& path);

    // The folder a capture without a path is offered in: ZIR/Capture/ below the first of the user's
    // folders given (documents, then local data) that is known, else Storage/Capture/ in the user's
    // home folder. With a trailing '/'.
    static std::string DefaultFolder(const std::vector<std::string>& userFolders);

    // The name the Save dialog offers: "YYYY-MM-DD-hhmmss.bmp" of t in UTC (t = 0 gives
    // "1970-01-01-000000.bmp").
    static std::string DefaultFileName(int32_t t);
};
