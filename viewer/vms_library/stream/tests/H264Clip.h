#pragma once

// Test helper: reads an H.264 elementary stream written by ffmpeg with access-unit delimiters and
// splits it into access units the way the recorder stores them: each packet starts with its first
// real NAL unit (SPS for a key frame, a slice otherwise), the delimiter removed.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace testclip {

using Packet = std::vector<uint8_t>;

inline std::string ClipPath(const std::string& name) {
    return std::string(VMS_STREAM_CLIPS) + "/" + name;
}

inline std::vector<Packet> LoadAccessUnits(const std::string& name) {
    std::ifstream in(ClipPath(name), std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing clip " + ClipPath(name));
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Delimiter: 00 00 00 01 09 <primary picture type>.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 6 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1 &&
            (bytes[i + 4] & 0x1F) == 9) {
            starts.push_back(i);
        }
    }
    std::vector<Packet> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t begin = starts[k] + 6;
        size_t end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
        units.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                           bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (units.empty()) {
        throw std::runtime_error("no access units in " + name);
    }
    return units;
}

inline bool IsKeyUnit(const Packet& p) {
    return p.size() > 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && (p[4] & 0x1F) == 7;
}

} // namespace testclip
