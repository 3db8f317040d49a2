#include "LoadAviIndex.h"

#include "ChannelFile.h"
#include "FrameSet.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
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
constexpr size_t kBlockBytes = 64 << 10; // idx1 entries and chunk headers are read in blocks of this size
constexpr size_t kEntryBytes = 16;
constexpr int kScanSeconds = 60;
constexpr uint64_t kResyncStart = 528;
// A chunk at least this large is followed by its successor's header far away: that header is read
// alone rather than with a block of frame data behind it.
constexpr uint32_t kLargeChunk = kBlockBytes / 4;
// Frame and audio entries keep 32-bit data offsets (the index's own offsets are 32-bit, and a file of
// the card's FAT32 file system ends below 4 GiB): data that starts further into a file is not indexed.
constexpr uint64_t kMaxDataOffset = UINT32_MAX;
// A frame larger than the slot a read delivers it into is never delivered: it is not indexed.
constexpr uint32_t kMaxFrameBytes = FrameSet::kFrameSlotBytes;

// What one call of the reader works in, kept per thread from call to call so that indexing a card
// allocates nothing per file but the record's own arrays, each of exactly its entries' size: the
// block of file bytes, and the frames and audio entries gathered before they are copied out.
struct Scratch {
    std::unique_ptr<uint8_t[]> block;
    std::vector<FrameEntry> frames;
    std::vector<AudioEntry> audio;

    static Scratch& ForThisThread() {
        thread_local Scratch scratch;
        if (!scratch.block) {
            scratch.block = std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes);
            scratch.frames.reserve(std::max(kAviMaxFrames, kAviScanMaxFrames));
            scratch.audio.reserve(kAviMaxAudio);
        }
        scratch.frames.clear();
        scratch.audio.clear();
        return scratch;
    }
};

// An exact-sized copy: the record keeps no spare capacity.
template <class Entry>
std::vector<Entry> ExactCopy(const std::vector<Entry>& entries) {
    return std::vector<Entry>(entries.begin(), entries.end());
}

std::atomic<bool> g_diagnostics{true};

[[gnu::format(printf, 1, 2)]] void Diagnostic(const char* format, ...) {
    if (!g_diagnostics.load(std::memory_order_relaxed)) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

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
    // The index is read right after the open: the size taken there holds.
    uint64_t Size() const override { return m_file.SizeAtOpen(); }

private:
    const ChannelFile& m_file;
};

// Reads a file in blocks: small items lying close together (idx1 entries, chunk headers of small
// chunks, the resynchronisation search) cost one read per block instead of one per item.
class BlockReader {
public:
    // block holds kBlockBytes bytes.
    BlockReader(const AviByteSource& source, uint64_t fileSize, uint8_t* block)
        : m_source(source), m_fileSize(fileSize), m_block(block) {}

    // Up to want bytes at offset (fewer only at the end of the file); count is set to the bytes there.
    // With wholeBlock false a missing item is read alone, without the block behind it.
    const uint8_t* At(uint64_t offset, size_t want, size_t& count, bool wholeBlock = true) {
        count = 0;
        if (offset >= m_fileSize) {
            return nullptr;
        }
        const uint64_t end = std::min<uint64_t>(offset + want, m_fileSize);
        if (offset < m_start || end > m_start + m_length) {
            m_start = offset;
            m_length = m_source.ReadAt(offset, m_block, wholeBlock ? kBlockBytes : want);
        }
        count = static_cast<size_t>(std::min<uint64_t>(end, m_start + m_length) - offset);
        return m_block + (offset - m_start);
    }

private:
    const AviByteSource& m_source;
    uint64_t m_fileSize;
    uint8_t* m_block;
    uint64_t m_start = 0;
    uint64_t m_length = 0;
};

// The index path: the recorder's idx1 entries, read block by block.
class IndexReader {
public:
    IndexReader(int channel, RecFileInfo& record, uint64_t fileSize, Scratch& scratch)
        : m_channel(channel), m_record(record), m_fileSize(fileSize), m_frames(scratch.frames),
          m_audio(scratch.audio) {}

    void Run(BlockReader& reader, uint64_t entriesAt, uint32_t n) {
        // A trailing partial entry is ignored; an index far longer than a minute needs is read only
        // as far as a minute's entries can reach.
        // The entries are taken a block at a time, straight from the block's bytes.
        const uint64_t count = std::min<uint64_t>(n / kEntryBytes, kAviMaxIndexEntries);
        uint64_t i = 0;
        while (i < count) {
            size_t got = 0;
            const uint64_t want = std::min<uint64_t>((count - i) * kEntryBytes, kBlockBytes);
            const uint8_t* block = reader.At(entriesAt + i * kEntryBytes, static_cast<size_t>(want), got);
            const size_t whole = got / kEntryBytes;
            if (whole == 0) {
                break;
            }
            for (size_t k = 0; k < whole; ++k) {
                Entry(block + k * kEntryBytes);
            }
            i += whole;
        }
        m_record.frames[m_channel] = ExactCopy(m_frames);
        if (m_channel == 0) {
            m_record.audio = ExactCopy(m_audio);
        }
    }

private:
    void Entry(const uint8_t* e) {
        const uint32_t size = Le32(e + 12);
        if (size == 0) {
            return; // the recorder writes empty entries for frames it left out
        }
        const uint8_t flags = e[4];
        const int ms = e[5] | e[6] << 8;
        const int second = e[7];
        const uint64_t dataOffset = static_cast<uint64_t>(Le32(e + 8)) + 8;
        const bool inside = dataOffset + size <= m_fileSize && dataOffset <= kMaxDataOffset;
        if (IsId(e, "00db")) {
            const bool key = flags == 0x10;
            // Milliseconds above 999 are no time within the second; the second itself still holds.
            const bool timed = ms <= 999;
            const int timeMs = second * 1000 + (timed ? ms : 0);
            if (key) {
                // The audio blocks after a key frame belong to its second, whether or not the frame
                // itself can be kept.
                m_lastKeyTime = timeMs;
            }
            if (!inside || !timed || size > kMaxFrameBytes) {
                // A frame whose data is not in the file, that no read can ever deliver, or that has
                // no time; the frames that build on a lost key frame go with it.
                m_keyKept = m_keyKept && !key;
                return;
            }
            if (key) {
                m_keyKept = m_frames.size() < kAviMaxFrames;
                m_pastBound = !m_keyKept;
            }
            if (m_keyKept && m_frames.size() < kAviMaxFrames) {
                m_frames.push_back(
                    FrameEntry{timeMs, static_cast<uint8_t>(key ? 7 : flags), size, static_cast<uint32_t>(dataOffset)});
                if (key) {
                    // The record's times describe the frames kept, not those past the bound.
                    m_record.lastSecond = second + 1;
                }
            }
        } else if (e[2] == 'w' && e[3] == 'b' && m_channel == 0 && inside && !m_pastBound &&
                   m_audio.size() < kAviMaxAudio) {
            m_audio.push_back(AudioEntry{m_lastKeyTime, size, static_cast<uint32_t>(dataOffset)});
        }
    }

    int m_channel;
    RecFileInfo& m_record;
    uint64_t m_fileSize;
    bool m_keyKept = false; // a key frame of this file was kept, and no later one was lost
    bool m_pastBound = false; // a key frame found the frame array full: what follows is not indexed
    int m_lastKeyTime = AudioEntry::kNoKeyFrame;
    std::vector<FrameEntry>& m_frames; // gathered here, then copied to the record
    std::vector<AudioEntry>& m_audio;
};

// The scan path for a file without idx1: walks the chunks from moviStart, one second per key frame.
class ChunkScanner {
public:
    ChunkScanner(int channel, RecFileInfo& record, BlockReader& reader, uint64_t fileSize, int second,
                 Scratch& scratch)
        : m_channel(channel), m_record(record), m_reader(reader), m_fileSize(fileSize), m_second(second),
          m_frames(scratch.frames), m_staged(scratch.audio) {}

    void Run(uint64_t moviStart) {
        uint64_t p = Scan(moviStart);
        if (m_frames.empty() && p == kHeadBytes) {
            Resynchronise();
        }
        Finish();
    }

private:
    // Walks the chunks; returns the position where the walk stopped.
    uint64_t Scan(uint64_t p) {
        uint32_t previousSize = 0;
        while (p < m_fileSize && m_frames.size() < kAviScanMaxFrames && m_chunks < kAviScanMaxChunks) {
            ++m_chunks;
            size_t got = 0;
            const uint8_t* chunk = m_reader.At(p, 16, got, previousSize < kLargeChunk);
            if (got < 8) {
                break;
            }
            const uint32_t size = Le32(chunk + 4);
            previousSize = size;
            const uint64_t next = p + 8 + size;
            if (next > m_fileSize || p + 8 > kMaxDataOffset) {
                break;
            }
            if (IsId(chunk, "00db")) {
                const bool key = size >= 5 && got >= 13 && (chunk[12] & 0x1F) == 7;
                if (key) {
                    const int gopSecond = m_gopSecond < 0 ? m_second : m_gopSecond + 1;
                    if (gopSecond >= kScanSeconds || gopSecond < 0) {
                        // The per-second counters hold one minute; a later key frame ends the scan,
                        // and the counter of the last second kept stays the one the frames use.
                        Diagnostic("secondGop overflow %d\n", gopSecond);
                        break;
                    }
                    m_gopSecond = gopSecond;
                    ++m_counter[m_gopSecond];
                    m_frames.push_back(FrameEntry{m_gopSecond * 1000, 7, size, static_cast<uint32_t>(p + 8)});
                    m_lastKeyTime = m_gopSecond * 1000;
                } else if (m_gopSecond < 0) {
                    Diagnostic("secondGop minus %d\n", m_gopSecond);
                } else {
                    ++m_counter[m_gopSecond];
                    m_frames.push_back(FrameEntry{0, 1, size, static_cast<uint32_t>(p + 8)});
                }
            } else if (IsId(chunk, "01wb")) {
                if (m_channel == 0 && m_staged.size() < kAviMaxAudio) {
                    m_staged.push_back(AudioEntry{m_lastKeyTime, size, static_cast<uint32_t>(p + 8)});
                }
            } else {
                Diagnostic("unknown FOURCC '%02x%02x%02x%02x' offset = %llu\n", chunk[0], chunk[1], chunk[2],
                           chunk[3], static_cast<unsigned long long>(p));
                break;
            }
            p = next;
        }
        return p;
    }

    // A file whose movi list could not be found is searched for a chunk that starts with a
    // sequence parameter set, in steps of 8 bytes.
    void Resynchronise() {
        BlockReader& reader = m_reader;
        uint64_t q = kResyncStart;
        size_t got = 0;
        while (const uint8_t* bytes = reader.At(q, 16, got)) {
            if (got < 8) {
                return;
            }
            if (!IsId(bytes, "00db")) {
                q += 8;
                continue;
            }
            if (got < 16) {
                return;
            }
            const uint8_t* data = bytes + 8;
            if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1 && (data[4] & 0x1F) == 7) {
                Diagnostic("found SPS offset = %llu\n", static_cast<unsigned long long>(q));
                ++m_second;
                Scan(q);
                return;
            }
            q += 16;
        }
    }

    // Drop the last frame (it may be incomplete) and spread the frames over their seconds.
    void Finish() {
        auto& frames = m_frames;
        if (!frames.empty()) {
            if (frames.back().kind == 7) {
                m_counter[m_gopSecond] = 0;
            } else {
                --m_counter[m_gopSecond];
            }
            frames.pop_back();
        }
        if (frames.empty()) {
            Diagnostic("2 under start = %d, end = %d\n", m_record.firstSecond, m_record.lastSecond);
            m_record.frames[m_channel] = {};
            if (m_channel == 0) {
                m_record.audio.clear();
            }
            return;
        }
        if (g_diagnostics.load(std::memory_order_relaxed)) {
            std::string counters = "frames";
            for (int c : m_counter) {
                counters += ' ' + std::to_string(c);
            }
            Diagnostic("%s\n", counters.c_str());
        }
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
        // Frames no read can deliver go after their times are spread (the seconds count them), and
        // the frames that build on a key frame that goes, with it.
        bool keyKept = false;
        std::erase_if(frames, [&keyKept](const FrameEntry& f) {
            const bool readable = f.size <= kMaxFrameBytes;
            if (f.kind == 7) {
                keyKept = readable;
            }
            return !readable || !keyKept;
        });
        if (frames.empty()) {
            m_record.frames[m_channel] = {};
            if (m_channel == 0) {
                m_record.audio.clear();
            }
            return;
        }
        second = frames.back().timeMs / 1000;
        m_record.frames[m_channel] = ExactCopy(m_frames);
        if (m_channel == 0) {
            m_record.audio = ExactCopy(m_staged);
            if (!m_record.audio.empty()) {
                Diagnostic("audio = %d\n", static_cast<int>(m_record.audio.size()));
            }
        }
        m_record.lastSecond = std::max(m_record.lastSecond, second + 1);
        Diagnostic("second start = %d, end = %d\n", m_record.firstSecond, m_record.lastSecond);
    }

    int m_channel;
    RecFileInfo& m_record;
    BlockReader& m_reader;
    uint64_t m_fileSize;
    int m_second;
    int m_gopSecond = -1;
    int m_lastKeyTime = AudioEntry::kNoKeyFrame;
    size_t m_chunks = 0; // chunks visited
    std::array<int, kScanSeconds> m_counter{};
    std::vector<FrameEntry>& m_frames; // gathered here, then copied to the record
    std::vector<AudioEntry>& m_staged;
};

} // namespace

void SetAviIndexDiagnostics(bool on) { g_diagnostics.store(on, std::memory_order_relaxed); }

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

    // idx1 must follow the movi list directly; its entries are read block by block.
    const uint64_t fileSize = source.Size();
    Scratch& scratch = Scratch::ForThisThread();
    BlockReader reader(source, fileSize, scratch.block.get());
    size_t have = 0;
    const uint8_t* header = reader.At(p, 8, have);
    if (have == 8 && IsId(header, "idx1")) {
        const uint32_t n = Le32(header + 4);
        if (p + 8 + n <= fileSize) {
            IndexReader(channel, record, fileSize, scratch).Run(reader, p + 8, n);
            return;
        }
        // An index that claims more bytes than the file holds is not trusted; the chunks are scanned.
        Diagnostic("idx1 larger than the file [%s]\n", name.c_str());
    } else {
        Diagnostic("Not found idx1 [%s]\n", name.c_str());
    }
    ChunkScanner(channel, record, reader, fileSize, nameSecond, scratch).Run(moviStart);
}

void LoadAviIndex(int channel, RecFileInfo& record, const std::string& path, int nameSecond) {
    ChannelFile file;
    if (!file.Open(path)) {
        return;
    }
    LoadAviIndex(channel, record, FileSource(file), path, nameSecond);
}
