#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The video chunks ("00dc"/"00db") of a recording, in file order, read by walking the RIFF lists of
// the file (independent of the viewer's own index reader). Each is one H.264 access unit.
inline std::vector<std::vector<uint8_t>> ReadAviVideoChunks(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> chunks;
    auto u32 = [&file](size_t at) {
        return static_cast<uint32_t>(file[at]) | static_cast<uint32_t>(file[at + 1]) << 8 |
               static_cast<uint32_t>(file[at + 2]) << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
    };
    auto walk = [&](auto&& self, size_t begin, size_t end) -> void {
        size_t at = begin;
        while (at + 8 <= end) {
            const std::string id(reinterpret_cast<const char*>(&file[at]), 4);
            const size_t size = u32(at + 4);
            const size_t data = at + 8;
            if (data + size > end) {
                return;
            }
            if (id == "LIST" && size >= 4) {
                self(self, data + 4, data + size);
            } else if (id == "00dc" || id == "00db") {
                chunks.emplace_back(file.begin() + static_cast<long>(data),
                                    file.begin() + static_cast<long>(data + size));
            }
            at = data + size + (size & 1);
        }
    };
    if (file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0) {
        walk(walk, 12, file.size());
    }
    return chunks;
}
