/*
 * Reads every .avi file below a folder into memory and copies the payloads of its "00db" and
 * "01wb" chunks out of the RIFF structure into a CardRecording. ReadCardRecordings checks the
 * RIFF/AVI header. Walk then recurses through LIST chunks from byte 12 up to the end that the RIFF
 * size gives, appending each payload in file order. The results are sorted by path, so their order
 * does not depend on directory iteration.
 */
#include "TestCardStreams.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testclip {

namespace {

// Reads a little-endian value with no bounds check, so callers must guarantee at + 4 <= b.size();
// bytes 10 00 00 00 give 16.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool IdAt(const std::vector<uint8_t>& b, size_t at, const char* id) {
    return at + 4 <= b.size() && std::memcmp(b.data() + at, id, 4) == 0;
}

// Walks the chunks between begin and end, descending into LIST chunks, collecting the movie chunks.
void Walk(const std::vector<uint8_t>& b, size_t begin, size_t end, CardRecording& out) {
    size_t at = begin;
    while (at + 8 <= end) {
        const uint32_t size = Le32(b, at + 4);
        const size_t data = at + 8;
        // A chunk whose declared size overruns its enclosing list throws instead of reading beyond
        // it.
        if (data + size > end) {
            throw std::runtime_error("chunk runs past its list in " + out.path);
        }
        // A LIST payload starts with a four-byte list type, which data + 4 skips. A LIST with a
        // size under 4 falls through and is skipped like an unknown chunk.
        if (IdAt(b, at, "LIST") && size >= 4) {
            Walk(b, data + 4, data + size, out);
        } else if (IdAt(b, at, "00db")) {
            out.video.emplace_back(b.begin() + static_cast<ptrdiff_t>(data),
                                   b.begin() + static_cast<ptrdiff_t>(data + size));
        } else if (IdAt(b, at, "01wb")) {
            out.audio.emplace_back(b.begin() + static_cast<ptrdiff_t>(data),
                                   b.begin() + static_cast<ptrdiff_t>(data + size));
        }
        // Chunks are padded to even length: a 5-byte chunk at 100 has its data at 108, and the
        // next chunk starts at 108 + 5 + 1 = 114.
        at = data + size + (size & 1);
    }
}

} // namespace

std::vector<CardRecording> ReadCardRecordings(const std::string& cardFolder) {
    std::vector<CardRecording> recordings;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cardFolder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".avi") {
            continue;
        }
        CardRecording r;
        r.path = entry.path().string();
        std::ifstream in(r.path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        if (bytes.size() < 12 || !IdAt(bytes, 0, "RIFF") || !IdAt(bytes, 8, "AVI ")) {
            throw std::runtime_error("not an AVI file: " + r.path);
        }
        // The end is the RIFF size plus its 8-byte header, clamped to the bytes read. A RIFF size
        // of 1000 in a 500-byte file gives end 500, so a truncated chunk throws in Walk.
        Walk(bytes, 12, std::min(bytes.size(), size_t{Le32(bytes, 4)} + 8), r);
        recordings.push_back(std::move(r));
    }
    // Sorting by path makes the result order independent of the directory iteration order.
    std::sort(recordings.begin(), recordings.end(),
              [](const CardRecording& a, const CardRecording& b) { return a.path < b.path; });
    return recordings;
}

} // namespace testclip
