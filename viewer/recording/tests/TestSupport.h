/*
 * Provides fixed inputs for the recording library's tests: a scoped TZ override, the paths and
 * JSON manifests of generated cards, whole-file reading and writing, and a builder of minimal AVI
 * files. BuildAvi writes a RIFF header, an hdrl list holding only an empty JUNK chunk, a movi list
 * of the given chunks and, optionally, an idx1 index. It then patches the movi and RIFF sizes once
 * the byte count is known. The chunk payload helpers begin with bytes 0, 0, 0, 1 and a fifth byte
 * that differs between key and other frames.
 */
#pragma once

// Helpers shared by the recording library's tests: time-zone pinning, generated cards and their
// manifests, file bytes and small hand-built recorder AVI files.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Pins TZ for the lifetime of the object.
class ScopedTimeZone {
public:
    // The previous TZ is saved so the destructor can restore it. tzset makes later local-time
    // conversions see the new zone.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Copying is deleted, so only one object restores a given saved value.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // Empty when TZ was unset, in which case the destructor unsets TZ rather than setting it to an
    // empty string.
    std::optional<std::string> m_old;
};

// The folder of a generated card (see tests/CMakeLists.txt), with a trailing '/'.
inline std::string CardRoot(const std::string& name) { return std::string(OSTRAKEL_BINARY_DIR) + "/testcards/" + name + "/"; }

inline nlohmann::json Manifest(const std::string& card) {
    std::ifstream in(CardRoot(card) + "manifest.json");
    return nlohmann::json::parse(in);
}

// A missing or unreadable file yields an empty vector.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian: 0x12345678 is written as 78 56 34 12.
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Always writes four characters, so id must hold at least four.
inline void PutId(std::vector<uint8_t>& b, const char* id) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(id[i]));
    }
}

// A hand-built recorder file: chunks of a movi list starting inside the first 512 bytes, and idx1
// entries as the recorder writes them (flags, milliseconds, second, offset of the chunk header, size).
struct AviChunk {
    std::string id; // "00db" or "01wb"
    std::vector<uint8_t> data;
    bool key = false;
    int timeMs = 0;
};

inline std::vector<uint8_t> KeyFramePayload(size_t size, uint8_t fill) {
    // The size is raised to at least 5 so the five leading bytes fit: a requested size of 3 gives
    // 5 bytes.
    std::vector<uint8_t> d(std::max<size_t>(size, 5), fill);
    const uint8_t start[] = {0, 0, 0, 1, 0x67};
    std::copy(std::begin(start), std::end(start), d.begin());
    return d;
}

inline std::vector<uint8_t> FramePayload(size_t size, uint8_t fill) {
    std::vector<uint8_t> d(std::max<size_t>(size, 5), fill);
    const uint8_t start[] = {0, 0, 0, 1, 0x41};
    std::copy(std::begin(start), std::end(start), d.begin());
    return d;
}

struct BuiltAvi {
    std::vector<uint8_t> bytes;
    // Each offset is the chunk header's offset plus 8. The first header sits at 44, so its data
    // sits at 52.
    std::vector<uint64_t> dataOffsets; // per chunk: where its data lies
};

inline BuiltAvi BuildAvi(const std::vector<AviChunk>& chunks, bool withIndex = true) {
    BuiltAvi out;
    auto& b = out.bytes;
    PutId(b, "RIFF");
    Put32(b, 0);
    PutId(b, "AVI ");
    PutId(b, "LIST");
    // The hdrl list's size covers its "hdrl" id plus the 8-byte header of the empty JUNK chunk.
    Put32(b, 4 + 8);
    PutId(b, "hdrl");
    PutId(b, "JUNK");
    Put32(b, 0);
    // Remembered so the movi size can be patched after the chunks are written.
    const size_t moviHeader = b.size();
    PutId(b, "LIST");
    Put32(b, 0);
    PutId(b, "movi");
    std::vector<uint8_t> index;
    for (const auto& c : chunks) {
        const auto headerAt = static_cast<uint32_t>(b.size());
        PutId(b, c.id.c_str());
        Put32(b, static_cast<uint32_t>(c.data.size()));
        out.dataOffsets.push_back(headerAt + 8);
        b.insert(b.end(), c.data.begin(), c.data.end());
        // Odd-sized data gets one pad byte to keep chunks even-aligned. The index still records
        // the unpadded size.
        if (c.data.size() % 2 != 0) {
            b.push_back(0);
        }
        PutId(index, c.id.c_str());
        // Each idx1 entry is 16 bytes: the id, a flag byte (0x10 marks a key frame), the
        // milliseconds within the second in two little-endian bytes, the whole second in one byte,
        // the header's offset from the start of the file, and the size. For example, 5333 ms gives
        // bytes 0x4D, 0x01 and second 5.
        index.push_back(c.key ? 0x10 : 0);
        index.push_back(static_cast<uint8_t>(c.timeMs % 1000));
        index.push_back(static_cast<uint8_t>((c.timeMs % 1000) >> 8));
        index.push_back(static_cast<uint8_t>(c.timeMs / 1000));
        Put32(index, headerAt);
        Put32(index, static_cast<uint32_t>(c.data.size()));
    }
    // Excludes the list's own 8-byte header but counts "movi" and every chunk, padding included.
    const auto moviSize = static_cast<uint32_t>(b.size() - moviHeader - 8);
    for (int i = 0; i < 4; ++i) {
        b[moviHeader + 4 + i] = static_cast<uint8_t>(moviSize >> (8 * i));
    }
    // Passing false builds a file with no idx1 chunk.
    if (withIndex) {
        PutId(b, "idx1");
        Put32(b, static_cast<uint32_t>(index.size()));
        b.insert(b.end(), index.begin(), index.end());
    }
    const auto riffSize = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    }
    return out;
}

} // namespace testsupport
