#include "LoadAviIndex.h"

#include "ChannelFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

size_t AviMemorySource::ReadAt(uint64_t offset, void* buffer, size_t size) const {
    if (offset >= m_bytes.size()) {
        return 0;
    }
    const size_t n = std::min<uint64_t>(size, m_bytes.size() - offset);
    std::memcpy(buffer, m_bytes.data() + offset, n);
    return n;
}

namespace {

constexpr size_t kHeadBytes = 512; // the top-level walk looks at chunk headers in this much of the file
constexpr size_t kIndexProbeBytes = 64 << 10; // idx1 header and, for most files, all of its entries
constexpr size_t kScanMaxFrames = 1800;
constexpr int kScanSeconds = 60;
constexpr uint64_t kResyncStart = 528;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool IsId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

class FileSource : public AviByteSource {
public:
    explicit FileSource(const ChannelFile& file) : m_file(file) {}
    size_t ReadAt(uint64_t offset, void* buffer, size_t size) const override {
        return m_file.ReadAt(offset, buffer, size);
    }
    uint64_t Size() const override { return m_file.Size(); }

private:
    const ChannelFile& m_file;
};

// The index path: the recorder's idx1 entries. entries holds the whole entries read.
void ReadIndexEntries(int channel, RecFileInfo& record, const uint8_t* entries, uint32_t n) {
    auto& frames = record.frames[channel];
    if (n != 0) {
        frames.clear();
        frames.reserve(n / 16);
    }
    std::vector<AudioEntry> staged;
    int lastKeyTime = AudioEntry::kNoKeyFrame;
    for (uint32_t at = 0; at + 16 <= n; at += 16) {
        const uint8_t* e = entries + at;
        const uint32_t size = Le32(e + 12);
        if (size == 0) {
            continue;
        }
        const uint8_t flags = e[4];
        const int ms = e[5] | e[6] << 8;
        const int second = e[7];
        const uint64_t dataOffset = static_cast<uint64_t>(Le32(e + 8)) + 8;
        if (IsId(e, "00db")) {
            const int timeMs = second * 1000 + ms;
            const bool key = flags == 0x10;
            frames.push_back(FrameEntry{timeMs, static_cast<uint8_t>(key ? 7 : flags), size, dataOffset});
            if (key) {
                record.lastSecond = second + 1;
                lastKeyTime = timeMs;
            }
        } else if (e[2] == 'w' && e[3] == 'b' && channel == 0) {
            staged.push_back(AudioEntry{lastKeyTime, size, dataOffset});
        }
    }
    if (!staged.empty()) {
        record.audio = std::move(staged);
    }
}

// Reads a file sequentially in blocks for the resynchronisation search.
class BlockReader {
public:
    BlockReader(const AviByteSource& source, uint64_t fileSize) : m_source(source), m_fileSize(fileSize) {}

    // The 8 bytes at offset, or false past the end of the file.
    bool Read8(uint64_t offset, uint8_t out[8]) {
        if (offset + 8 > m_fileSize) {
            return false;
        }
        if (offset < m_start || offset + 8 > m_start + m_length) {
            m_start = offset;
            m_length = m_source.ReadAt(offset, m_block.data(), m_block.size());
            if (m_length < 8) {
                return false;
            }
        }
        std::memcpy(out, m_block.data() + (offset - m_start), 8);
        return true;
    }

private:
    const AviByteSource& m_source;
    uint64_t m_fileSize;
    std::array<uint8_t, 64 << 10> m_block{};
    uint64_t m_start = 0;
    uint64_t m_length = 0;
};

// The scan path for a file without idx1: walks the chunks from moviStart, one second per key frame.
class ChunkScanner {
public:
    ChunkScanner(int channel, RecFileInfo& record, const AviByteSource& source, uint64_t fileSize, int second)
        : m_channel(channel), m_record(record), m_source(source), m_fileSize(fileSize), m_second(second) {}

    void Run(uint64_t moviStart) {
        auto& frames = m_record.frames[m_channel];
        frames.clear();
        frames.reserve(kScanMaxFrames);
        uint64_t p = Scan(moviStart);
        if (frames.empty() && p == kHeadBytes) {
            Resynchronise();
        }
        Finish();
    }

private:
    // Step 2: returns the position where the scan stopped.
    uint64_t Scan(uint64_t p) {
        auto& frames = m_record.frames[m_channel];
        while (p < m_fileSize && frames.size() < kScanMaxFrames) {
            uint8_t chunk[16] = {};
            const size_t got = m_source.ReadAt(p, chunk, sizeof chunk);
            if (got < 8) {
                break;
            }
            const uint32_t size = Le32(chunk + 4);
            const uint64_t next = p + 8 + size;
            if (next > m_fileSize) {
                break;
            }
            if (IsId(chunk, "00db")) {
                const bool key = got >= 13 && (chunk[12] & 0x1F) == 7;
                if (key) {
                    if (m_gopSecond < 0) {
                        m_gopSecond = m_second;
                    } else {
                        ++m_gopSecond;
                    }
                    if (m_gopSecond >= kScanSeconds || m_gopSecond < 0) {
                        // The per-second counters hold one minute; a later key frame ends the scan.
                        std::fprintf(stderr, "secondGop overflow %d\n", m_gopSecond);
                        break;
                    }
                    ++m_counter[m_gopSecond];
                    frames.push_back(FrameEntry{m_gopSecond * 1000, 7, size, p + 8});
                    m_lastKeyTime = m_gopSecond * 1000;
                } else if (m_gopSecond < 0) {
                    std::fprintf(stderr, "secondGop minus %d\n", m_gopSecond);
                } else {
                    ++m_counter[m_gopSecond];
                    frames.push_back(FrameEntry{0, 1, size, p + 8});
                }
            } else if (IsId(chunk, "01wb")) {
                if (m_channel == 0) {
                    m_staged.push_back(AudioEntry{m_lastKeyTime, size, p + 8});
                }
            } else {
                std::fprintf(stderr, "unknown FOURCC '%02x%02x%02x%02x' offset = %llu\n", chunk[0], chunk[1],
                             chunk[2], chunk[3], static_cast<unsigned long long>(p));
                break;
            }
            p = next;
        }
        return p;
    }

    // Step 3: a file whose movi list could not be found is searched for a chunk that starts with a
    // sequence parameter set, in steps of 8 bytes.
    void Resynchronise() {
        BlockReader reader(m_source, m_fileSize);
        uint64_t q = kResyncStart;
        uint8_t bytes[8];
        while (reader.Read8(q, bytes)) {
            if (!IsId(bytes, "00db")) {
                q += 8;
                continue;
            }
            uint8_t data[8];
            if (!reader.Read8(q + 8, data)) {
                return;
            }
            if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1 && (data[4] & 0x1F) == 7) {
                std::fprintf(stderr, "found SPS offset = %llu\n", static_cast<unsigned long long>(q));
                ++m_second;
                Scan(q);
                return;
            }
            q += 16;
        }
    }

    // Steps 4 and 5: drop the last frame (it may be incomplete) and spread the frames over their seconds.
    void Finish() {
        auto& frames = m_record.frames[m_channel];
        if (!frames.empty()) {
            if (frames.back().kind == 7) {
                m_counter[m_gopSecond] = 0;
            } else {
                --m_counter[m_gopSecond];
            }
            frames.pop_back();
        }
        if (frames.empty()) {
            std::fprintf(stderr, "2 under start = %d, end = %d\n", m_record.firstSecond, m_record.lastSecond);
            frames = {};
            if (m_channel == 0) {
                m_record.audio.clear();
            }
            return;
        }
        std::fprintf(stderr, "frames");
        for (int c : m_counter) {
            std::fprintf(stderr, " %d", c);
        }
        std::fprintf(stderr, "\n");
        m_record.firstSecond = m_second + 1;
        int second = m_second;
        int current = second;
        int t = second * 1000;
        frames[0].timeMs = t;
        for (size_t i = 1; i < frames.size(); ++i) {
            if (frames[i].kind == 7) {
                ++second;
                current = second;
                t = second * 1000;
            } else {
                t += 1000 / std::max(1, m_counter[current]);
            }
            frames[i].timeMs = t;
        }
        if (!m_staged.empty()) {
            m_record.audio = std::move(m_staged);
            std::fprintf(stderr, "audio = %d\n", static_cast<int>(m_record.audio.size()));
        }
        m_record.lastSecond = std::max(m_record.lastSecond, second + 1);
        std::fprintf(stderr, "second start = %d, end = %d\n", m_record.firstSecond, m_record.lastSecond);
    }

    int m_channel;
    RecFileInfo& m_record;
    const AviByteSource& m_source;
    uint64_t m_fileSize;
    int m_second;
    int m_gopSecond = -1;
    int m_lastKeyTime = AudioEntry::kNoKeyFrame;
    std::array<int, kScanSeconds> m_counter{};
    std::vector<AudioEntry> m_staged;
};

} // namespace

void LoadAviIndex(int channel, RecFileInfo& record, const AviByteSource& source, const std::string& name,
                  int nameSecond) {
    if (channel < 0 || channel > 3) {
        return;
    }
    uint8_t head[kHeadBytes];
    const size_t got = source.ReadAt(0, head, sizeof head);
    if (got < 12 || !IsId(head, "RIFF") || !IsId(head + 8, "AVI ")) {
        return;
    }

    // The top-level walk: chunk headers inside the first 512 bytes; a LIST of type movi sets where the
    // chunks of the recording begin. Sizes are taken as 64-bit values so the walk always moves forward.
    uint64_t p = 12;
    uint64_t moviStart = kHeadBytes;
    while (p < moviStart && p + 8 <= got) {
        uint64_t size = Le32(head + p + 4);
        size += size & 1;
        if (IsId(head + p, "LIST") && p + 12 <= got && IsId(head + p + 8, "movi")) {
            moviStart = p + 12;
        }
        p += 8 + size;
    }

    // idx1 must follow the movi list directly. One read takes its header and, usually, its entries.
    size_t capacity = kIndexProbeBytes;
    auto index = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    size_t have = source.ReadAt(p, index.get(), capacity);
    if (have >= 8 && IsId(index.get(), "idx1")) {
        const uint32_t n = Le32(index.get() + 4);
        const uint64_t wanted = 8 + static_cast<uint64_t>(n);
        if (have == capacity && wanted > capacity) {
            auto whole = std::make_unique_for_overwrite<uint8_t[]>(wanted);
            std::memcpy(whole.get(), index.get(), have);
            have += source.ReadAt(p + have, whole.get() + have, wanted - have);
            index = std::move(whole);
        }
        if (have >= wanted) {
            ReadIndexEntries(channel, record, index.get() + 8, n);
            return;
        }
        // An index that claims more bytes than the file holds is not trusted; the chunks are scanned.
        std::fprintf(stderr, "idx1 larger than the file [%s]\n", name.c_str());
    } else {
        std::fprintf(stderr, "Not found idx1 [%s]\n", name.c_str());
    }
    ChunkScanner(channel, record, source, source.Size(), nameSecond).Run(moviStart);
}

void LoadAviIndex(int channel, RecFileInfo& record, const std::string& path, int nameSecond) {
    ChannelFile file;
    if (!file.Open(path)) {
        return;
    }
    LoadAviIndex(channel, record, FileSource(file), path, nameSecond);
}
