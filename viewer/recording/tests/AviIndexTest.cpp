#include "TestSupport.h"
#include "viewer/recording/LoadAviIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

using testsupport::AviChunk;
using testsupport::BuildAvi;
using testsupport::FramePayload;
using testsupport::KeyFramePayload;
using testsupport::PutId;

RecFileInfo Load(const std::vector<uint8_t>& bytes, int channel = 0, int nameSecond = 0) {
    RecFileInfo record;
    LoadAviIndex(channel, record, AviMemorySource(bytes), "memory", nameSecond);
    return record;
}

// Two seconds of frames at 4 frames a second with one audio block after each key frame.
std::vector<AviChunk> TwoSeconds(int firstSecond) {
    std::vector<AviChunk> chunks;
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 4; ++i) {
            const int t = (firstSecond + s) * 1000 + i * 250;
            chunks.push_back({"00db", i == 0 ? KeyFramePayload(40, 1) : FramePayload(22, 2), i == 0, t});
            if (i == 0) {
                chunks.push_back({"01wb", std::vector<uint8_t>(64, 3), false, t});
            }
        }
    }
    return chunks;
}

TEST(AviIndex, IndexPathReadsTheRecordersEntries) {
    auto chunks = TwoSeconds(7);
    chunks.insert(chunks.begin(), AviChunk{"01wb", std::vector<uint8_t>(16, 9), false, 0}); // before any key
    chunks.push_back({"00db", {}, true, 9000}); // a zero-sized key frame is not a frame
    chunks.push_back({"02xx", std::vector<uint8_t>(4, 0), false, 9000}); // other ids are ignored
    auto built = BuildAvi(chunks);
    // A trailing partial entry (idx1 size not a multiple of 16) is ignored.
    auto& b = built.bytes;
    const size_t idx1 = b.size() - (chunks.size() * 16) - 8;
    const uint32_t n = static_cast<uint32_t>(chunks.size() * 16 + 5);
    for (int i = 0; i < 4; ++i) {
        b[idx1 + 4 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
    b.insert(b.end(), {'0', '0', 'd', 'b', 0x10});

    const RecFileInfo record = Load(b, 0, 7);
    ASSERT_EQ(record.frames[0].size(), 8u);
    EXPECT_EQ(record.frames[0][0].timeMs, 7000);
    EXPECT_EQ(record.frames[0][0].kind, 7);
    EXPECT_EQ(record.frames[0][1].kind, 0); // the flags byte of a frame that is not a key frame
    EXPECT_EQ(record.frames[0][5].timeMs, 8250);
    EXPECT_EQ(record.frames[0][1].size, 22u);
    EXPECT_EQ(record.frames[0][1].fileOffset, built.dataOffsets[3]);
    EXPECT_EQ(record.lastSecond, 9);
    ASSERT_EQ(record.audio.size(), 3u);
    EXPECT_EQ(record.audio[0].timeMs, AudioEntry::kNoKeyFrame);
    EXPECT_EQ(record.audio[1].timeMs, 7000);
    EXPECT_EQ(record.audio[2].timeMs, 8000);
    EXPECT_EQ(record.audio[2].size, 64u);

    // Audio is indexed from the channel-0 file only.
    EXPECT_TRUE(Load(b, 2, 7).audio.empty());
    EXPECT_EQ(Load(b, 2, 7).frames[2].size(), 8u);
}

TEST(AviIndex, ManyAudioBlocksAreAllKept) {
    std::vector<AviChunk> chunks;
    for (int s = 0; s < 50; ++s) {
        chunks.push_back({"00db", KeyFramePayload(10, 1), true, s * 1000});
        for (int a = 0; a < 4; ++a) {
            chunks.push_back({"01wb", std::vector<uint8_t>(8, 1), false, s * 1000});
        }
    }
    const RecFileInfo record = Load(BuildAvi(chunks).bytes);
    EXPECT_EQ(record.audio.size(), 200u);
    EXPECT_EQ(record.audio.back().timeMs, 49000);
}

TEST(AviIndex, ScanPathSpreadsFramesOverTheirSeconds) {
    // 100 frames, a key frame every 10 frames, no idx1, name second 12.
    std::vector<AviChunk> chunks;
    for (int i = 0; i < 100; ++i) {
        chunks.push_back({"00db", i % 10 == 0 ? KeyFramePayload(30, 1) : FramePayload(30, 2), i % 10 == 0, 0});
    }
    const RecFileInfo record = Load(BuildAvi(chunks, false).bytes, 0, 12);
    ASSERT_EQ(record.frames[0].size(), 99u); // the last frame may be incomplete: not indexed
    EXPECT_EQ(record.frames[0][0].timeMs, 12000);
    EXPECT_EQ(record.frames[0][1].timeMs, 12100);
    EXPECT_EQ(record.frames[0][10].timeMs, 13000);
    // The last second lost its last frame: its 9 frames are 1000 / 9 ms apart.
    EXPECT_EQ(record.frames[0][98].timeMs, 21000 + 8 * 111);
    EXPECT_EQ(record.firstSecond, 13);
    EXPECT_EQ(record.lastSecond, 22);
}

struct HostileCase {
    const char* what;
    std::vector<uint8_t> bytes;
    int nameSecond;
    size_t frames; // frames expected on channel 0
};

std::vector<uint8_t> WithSizeAt(std::vector<uint8_t> b, size_t at, uint32_t size) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    return b;
}

TEST(AviIndex, HostileFilesNeverBreakTheReader) {
    const auto good = BuildAvi(TwoSeconds(3)).bytes;
    const auto noIndex = BuildAvi(TwoSeconds(3), false).bytes;
    const size_t idx1Size = good.size() - (TwoSeconds(3).size() * 16) - 4;
    std::vector<uint8_t> tiny = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    std::vector<uint8_t> scanKeyOnly;
    {
        std::vector<AviChunk> keys;
        for (int i = 0; i < 5; ++i) {
            keys.push_back({"00db", KeyFramePayload(20, 1), true, 0});
        }
        scanKeyOnly = BuildAvi(keys, false).bytes;
    }
    const HostileCase cases[] = {
        {"not a RIFF file", std::vector<uint8_t>(600, 'x'), 0, 0},
        {"shorter than a header", {'R', 'I', 'F', 'F'}, 0, 0},
        {"only the RIFF header", tiny, 0, 0},
        // A first chunk whose size wraps a 32-bit position: the walk must still move forward and end.
        {"a chunk size that wraps", WithSizeAt(good, 16, 0xFFFFFFF8u), 3, 0},
        {"a chunk size that reaches past the head", WithSizeAt(good, 16, 600), 3, 0},
        // idx1 claims more than the file holds: not trusted; the chunks are scanned instead.
        {"an idx1 larger than the file", WithSizeAt(good, idx1Size, 0x7FFFFFF0u), 3, 7},
        {"an idx1 of size zero", WithSizeAt(good, idx1Size, 0), 3, 0},
        // The scan counts frames per second of one minute: name second 60 leaves no room.
        {"a scan that starts at second 60", noIndex, 60, 0},
        // Five key frames from second 57: the fourth would be second 60; the scan stops before it.
        {"a scan that runs past the minute", scanKeyOnly, 57, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RecFileInfo record = Load(c.bytes, 0, c.nameSecond);
        EXPECT_EQ(record.frames[0].size(), c.frames);
        for (const auto& f : record.frames[0]) {
            EXPECT_LE(uint64_t{f.fileOffset} + f.size, c.bytes.size());
        }
    }
}

// A file whose channel was indexed from another file before (same channel and second, another type):
// this file's index replaces the other's whole, also when its idx1 holds no entry at all.
TEST(AviIndex, AFileReplacesTheChannelsIndexWhole) {
    auto chunks = TwoSeconds(3);
    const auto good = BuildAvi(chunks).bytes;
    const size_t idx1Size = good.size() - (chunks.size() * 16) - 4;
    std::vector<AviChunk> videoOnly;
    for (const auto& c : chunks) {
        if (c.id == "00db") {
            videoOnly.push_back(c);
        }
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t frames;
    };
    const Case cases[] = {
        {"an idx1 of size zero", WithSizeAt(good, idx1Size, 0), 0},
        {"an idx1 without audio", BuildAvi(videoOnly).bytes, 8},
        {"a scanned file without audio", BuildAvi(videoOnly, false).bytes, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecFileInfo record;
        LoadAviIndex(0, record, AviMemorySource(good), "first", 3);
        ASSERT_EQ(record.frames[0].size(), 8u);
        ASSERT_EQ(record.audio.size(), 2u);
        LoadAviIndex(0, record, AviMemorySource(c.bytes), "second", 3);
        EXPECT_EQ(record.frames[0].size(), c.frames);
        EXPECT_TRUE(record.audio.empty()); // the audio of the first file is not this file's
        for (const auto& f : record.frames[0]) {
            EXPECT_LE(uint64_t{f.fileOffset} + f.size, c.bytes.size());
        }
    }
}

// Entries whose data is not in the file, or whose milliseconds are no time within a second, are
// dropped, and so are frames whose key frame is not there: those before the file's first key frame
// and those after a key frame that was dropped.
TEST(AviIndex, FramesWithoutDataOrWithoutTheirKeyFrameAreDropped) {
    const std::vector<AviChunk> chunks = {
        {"00db", FramePayload(20, 1), false, 0},       // 0: before any key frame
        {"00db", FramePayload(20, 1), false, 100},     // 1: before any key frame
        {"00db", KeyFramePayload(30, 2), true, 1000},  // 2
        {"00db", FramePayload(20, 3), false, 1100},    // 3
        {"01wb", std::vector<uint8_t>(16, 4), false, 1000}, // 4: audio, data moved past the end
        {"00db", KeyFramePayload(30, 5), true, 2000},  // 5: data moved past the end
        {"00db", FramePayload(20, 6), false, 2100},    // 6: its key frame is gone
        {"00db", FramePayload(20, 6), false, 2200},    // 7: its key frame is gone
        {"00db", KeyFramePayload(30, 7), true, 3000},  // 8
        {"00db", FramePayload(20, 8), false, 3100},    // 9: size reaches one byte past the end
        {"00db", KeyFramePayload(30, 9), true, 4000},  // 10: milliseconds set to 1500 below
        {"00db", FramePayload(20, 9), false, 4100},    // 11: its key frame is gone
    };
    auto built = BuildAvi(chunks);
    auto& b = built.bytes;
    const size_t entries = b.size() - chunks.size() * 16;
    auto setEntry = [&](size_t i, size_t field, uint32_t value) {
        for (int k = 0; k < 4; ++k) {
            b[entries + i * 16 + field + k] = static_cast<uint8_t>(value >> (8 * k));
        }
    };
    const auto fileSize = static_cast<uint32_t>(b.size());
    setEntry(4, 8, fileSize - 8); // data starts at the end of the file
    setEntry(5, 8, 0xFFFFFFF0u);  // data far past the end
    setEntry(9, 8, fileSize - 8 - 19); // 20 bytes from 19 before the end
    b[entries + 10 * 16 + 5] = 1500 & 0xFF; // no time within its second
    b[entries + 10 * 16 + 6] = 1500 >> 8;
    const RecFileInfo record = Load(b, 0, 0);
    std::vector<int> times;
    for (const auto& f : record.frames[0]) {
        times.push_back(f.timeMs);
        EXPECT_LE(uint64_t{f.fileOffset} + f.size, b.size());
    }
    EXPECT_EQ(times, (std::vector<int>{1000, 1100, 3000}));
    EXPECT_EQ(record.frames[0][0].kind, 7);
    EXPECT_EQ(record.lastSecond, 4);
    EXPECT_TRUE(record.audio.empty());
}

// A source that counts what is asked of it, and that may claim more bytes than it holds (the rest
// reads as zeros, as a sparse file does).
class CountingSource : public AviByteSource {
public:
    CountingSource(const std::vector<uint8_t>& bytes, uint64_t size) : m_bytes(bytes), m_size(size) {}
    size_t ReadAt(uint64_t offset, void* buffer, size_t size) const override {
        ++reads;
        if (offset >= m_size) {
            return 0;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, m_size - offset));
        bytesRead += n;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, n);
        if (offset < m_bytes.size()) {
            std::memcpy(out, m_bytes.data() + offset, std::min<uint64_t>(n, m_bytes.size() - offset));
        }
        return n;
    }
    uint64_t Size() const override { return m_size; }

    mutable uint64_t reads = 0;
    mutable uint64_t bytesRead = 0;

private:
    const std::vector<uint8_t>& m_bytes;
    uint64_t m_size;
};

// A source of size bytes (zeros where nothing is given) built from the file's own bytes and one run
// of bytes far into it, so a file of more than 4 GiB needs no 4 GiB of memory.
class FarSource : public AviByteSource {
public:
    FarSource(const std::vector<uint8_t>& bytes, uint64_t farAt, std::vector<uint8_t> far, uint64_t size)
        : m_bytes(bytes), m_farAt(farAt), m_far(std::move(far)), m_size(size) {}
    size_t ReadAt(uint64_t offset, void* buffer, size_t size) const override {
        if (offset >= m_size) {
            return 0;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, m_size - offset));
        auto* out = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t at = offset + i;
            out[i] = at < m_bytes.size()                           ? m_bytes[at]
                     : at >= m_farAt && at - m_farAt < m_far.size() ? m_far[at - m_farAt]
                                                                    : 0;
        }
        return n;
    }
    uint64_t Size() const override { return m_size; }

private:
    const std::vector<uint8_t>& m_bytes;
    uint64_t m_farAt;
    std::vector<uint8_t> m_far;
    uint64_t m_size;
};

void Put32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Three seconds of a recording (20, 21, 22), each a key frame, its P-frames and one audio block; the
// key frame of second 21 is lost in one of the ways below. Its group goes with it, while its audio
// block keeps second 21 (other channels still play that second), and the rest plays as recorded.
TEST(AviIndex, ALostKeyFrameTakesItsGroupButNotItsAudiosSecond) {
    constexpr size_t kTooLarge = 1'258'291; // larger than any frame a read delivers
    enum class Loss { TooLarge, NoTime, PastTheEnd };
    for (const Loss loss : {Loss::TooLarge, Loss::NoTime, Loss::PastTheEnd}) {
        SCOPED_TRACE(static_cast<int>(loss));
        std::vector<AviChunk> chunks;
        for (int s = 20; s <= 22; ++s) {
            const bool lost = s == 21 && loss == Loss::TooLarge;
            chunks.push_back({"00db", KeyFramePayload(lost ? kTooLarge : 30, 1), true, s * 1000});
            chunks.push_back({"01wb", std::vector<uint8_t>(16, 2), false, s * 1000});
            for (int p = 1; p <= 29; ++p) {
                chunks.push_back({"00db", FramePayload(12, 3), false, s * 1000 + p * 33});
            }
        }
        auto b = BuildAvi(chunks).bytes;
        const size_t key21 = b.size() - (chunks.size() - 31) * 16; // idx1 entry of second 21's key frame
        if (loss == Loss::NoTime) {
            b[key21 + 5] = 1500 & 0xFF;
            b[key21 + 6] = 1500 >> 8;
        } else if (loss == Loss::PastTheEnd) {
            Put32At(b, key21 + 8, 0xFFFFFFF0u);
        }
        const RecFileInfo record = Load(b, 0, 20);

        ASSERT_EQ(record.frames[0].size(), 60u) << "the 29 P-frames of second 21 have no key frame";
        for (const FrameEntry& f : record.frames[0]) {
            EXPECT_NE(f.timeMs / 1000, 21);
            EXPECT_LE(f.size, 30u);
        }
        EXPECT_EQ(record.frames[0][30].timeMs, 22000);
        EXPECT_EQ(record.frames[0][30].kind, 7);
        EXPECT_EQ(record.lastSecond, 23);
        std::vector<int> audioTimes;
        for (const AudioEntry& a : record.audio) {
            audioTimes.push_back(a.timeMs);
        }
        EXPECT_EQ(audioTimes, (std::vector<int>{20000, 21000, 22000}));
    }

    // A file without idx1: a key frame too large to read goes with its group there too, after the
    // seconds have been counted, so the next group keeps its own second.
    std::vector<AviChunk> chunks;
    for (int s = 0; s < 3; ++s) {
        // Chunks of the scan path carry no pad byte: an even size keeps the next header in place.
        chunks.push_back({"00db", KeyFramePayload(s == 1 ? kTooLarge + 1 : 30, 1), true, 0});
        for (int p = 0; p < 4; ++p) {
            chunks.push_back({"00db", FramePayload(12, 3), false, 0});
        }
    }
    const RecFileInfo scanned = Load(BuildAvi(chunks, false).bytes, 0, 10);
    std::vector<int> times;
    for (const FrameEntry& f : scanned.frames[0]) {
        times.push_back(f.timeMs);
    }
    // The last frame of a scan may be incomplete and is never indexed.
    EXPECT_EQ(times, (std::vector<int>{10000, 10200, 10400, 10600, 10800, 12000, 12250, 12500, 12750}));
    EXPECT_EQ(scanned.lastSecond, 13);
}

// A recording longer than the frame array holds (130 seconds at 30 frames a second): the index keeps
// the first 3,600 frames, and its end, and the audio it keeps, are those of what it kept.
TEST(AviIndex, AnIndexCutAtItsBoundEndsWhereItsFramesEnd) {
    std::vector<AviChunk> chunks;
    for (int s = 0; s < 130; ++s) {
        chunks.push_back({"00db", KeyFramePayload(6, 1), true, s * 1000});
        chunks.push_back({"01wb", std::vector<uint8_t>(8, 2), false, s * 1000});
        for (int p = 1; p < 30; ++p) {
            chunks.push_back({"00db", FramePayload(6, 3), false, s * 1000 + p * 33});
        }
    }
    const RecFileInfo record = Load(BuildAvi(chunks).bytes);
    ASSERT_EQ(record.frames[0].size(), kAviMaxFrames);
    EXPECT_EQ(record.frames[0].back().timeMs, 119 * 1000 + 29 * 33);
    EXPECT_EQ(record.lastSecond, 120);
    ASSERT_EQ(record.audio.size(), 120u);
    EXPECT_EQ(record.audio.back().timeMs, 119000);
}

// Entries keep 32-bit data offsets: in a file larger than 4 GiB (no FAT32 card holds one) data that
// starts past the first 4 GiB is not indexed, on both paths, rather than read from a wrapped offset.
TEST(AviIndex, DataPastTheFirst4GiBIsNotIndexed) {
    constexpr uint64_t k4GiB = uint64_t{1} << 32;
    {
        SCOPED_TRACE("index path");
        const auto chunks = TwoSeconds(0);
        auto built = BuildAvi(chunks);
        auto& b = built.bytes;
        const size_t entries = b.size() - chunks.size() * 16;
        Put32At(b, entries + 2 * 16 + 8, 0xFFFFFFF0); // data at 0xFFFFFFF8: kept
        Put32At(b, entries + 3 * 16 + 8, 0xFFFFFFF8); // data at 4 GiB: dropped
        const FarSource source(b, 0, {}, k4GiB + (1 << 20));
        RecFileInfo record;
        LoadAviIndex(0, record, source, "large", 0);
        ASSERT_EQ(record.frames[0].size(), 7u);
        EXPECT_EQ(record.frames[0][1].fileOffset, 0xFFFFFFF8u);
        EXPECT_EQ(record.frames[0][2].fileOffset, built.dataOffsets[4]);
        EXPECT_EQ(record.frames[0][2].timeMs, 750);
    }
    {
        SCOPED_TRACE("scan path");
        std::vector<AviChunk> chunks;
        for (int i = 0; i < 4; ++i) {
            chunks.push_back({"00db", i == 0 ? KeyFramePayload(12, 1) : FramePayload(12, 2), i == 0, 0});
        }
        auto b = BuildAvi(chunks, false).bytes;
        // An audio chunk reaching to just below 4 GiB, then two frames whose data lies past it.
        const uint64_t farAt = k4GiB - 4;
        PutId(b, "01wb");
        testsupport::Put32(b, static_cast<uint32_t>(farAt - (b.size() + 4)));
        std::vector<uint8_t> far;
        for (const auto& payload : {KeyFramePayload(12, 3), FramePayload(12, 4)}) {
            PutId(far, "00db");
            testsupport::Put32(far, static_cast<uint32_t>(payload.size()));
            far.insert(far.end(), payload.begin(), payload.end());
        }
        const FarSource source(b, farAt, far, farAt + far.size());
        RecFileInfo record;
        LoadAviIndex(1, record, source, "large", 0);
        ASSERT_EQ(record.frames[1].size(), 3u); // the last frame before the audio is left out as always
        for (const auto& f : record.frames[1]) {
            EXPECT_LE(uint64_t{f.fileOffset} + f.size, b.size());
        }
    }
}

// The record keeps exactly its entries (no spare capacity), also after a larger file was read on the
// same thread, and nothing of an earlier file's entries.
TEST(AviIndex, RecordsHoldExactlyTheirOwnEntries) {
    std::vector<AviChunk> many;
    for (int s = 0; s < 30; ++s) {
        const auto second = TwoSeconds(2 * s);
        many.insert(many.end(), second.begin(), second.end());
    }
    const RecFileInfo big = Load(BuildAvi(many).bytes);
    EXPECT_EQ(big.frames[0].size(), 240u);
    EXPECT_EQ(big.audio.size(), 60u);
    for (const bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "index path" : "scan path");
        const RecFileInfo small = Load(BuildAvi(TwoSeconds(3), withIndex).bytes, 0, 3);
        ASSERT_EQ(small.frames[0].size(), withIndex ? 8u : 7u);
        EXPECT_EQ(small.frames[0].capacity(), small.frames[0].size());
        EXPECT_EQ(small.audio.size(), 2u);
        EXPECT_EQ(small.audio.capacity(), small.audio.size());
        EXPECT_EQ(small.frames[0][0].timeMs, 3000);
    }
    EXPECT_EQ(big.frames[0].capacity(), big.frames[0].size());
    EXPECT_EQ(big.audio.capacity(), big.audio.size());
}

// What a file claims never sets the reader's work or memory: a scan over many small chunks reads
// them in blocks and stops where a minute ends; an idx1 far larger than a minute needs is read only
// as far as a minute reaches; the entries kept are bounded.
TEST(AviIndex, WorkAndMemoryStayBoundedWhateverTheFileClaims) {
    {
        SCOPED_TRACE("a file without idx1 of many empty audio chunks");
        std::vector<AviChunk> chunks = TwoSeconds(0);
        for (int i = 0; i < 200000; ++i) {
            chunks.push_back({"01wb", {}, false, 0});
        }
        const auto bytes = BuildAvi(chunks, false).bytes;
        CountingSource source(bytes, bytes.size());
        RecFileInfo record;
        LoadAviIndex(0, record, source, "audio", 0);
        EXPECT_EQ(record.frames[0].size(), 7u);
        EXPECT_LE(record.audio.size(), kAviMaxAudio);
        EXPECT_LE(record.audio.capacity(), 2 * kAviMaxAudio);
        EXPECT_LT(source.reads, 20u); // 16-byte reads one by one would be thousands
    }
    {
        SCOPED_TRACE("an idx1 that claims 256 MB of a sparse file");
        auto bytes = BuildAvi(TwoSeconds(0)).bytes;
        const size_t idx1Size = bytes.size() - (TwoSeconds(0).size() * 16) - 4;
        bytes = WithSizeAt(bytes, idx1Size, 256u << 20);
        CountingSource source(bytes, bytes.size() + (256u << 20));
        RecFileInfo record;
        LoadAviIndex(0, record, source, "sparse", 0);
        EXPECT_EQ(record.frames[0].size(), 8u);
        EXPECT_LE(record.frames[0].capacity(), 64u);
        EXPECT_LE(source.bytesRead, kAviMaxIndexEntries * 16 + (256u << 10));
    }
    {
        SCOPED_TRACE("an idx1 of far more frames than a minute holds");
        std::vector<AviChunk> chunks;
        for (int i = 0; i < 10000; ++i) {
            chunks.push_back({"00db", KeyFramePayload(6, 1), true, (i % 60) * 1000});
        }
        const auto bytes = BuildAvi(chunks).bytes;
        CountingSource source(bytes, bytes.size());
        RecFileInfo record;
        LoadAviIndex(0, record, source, "many", 0);
        EXPECT_EQ(record.frames[0].size(), kAviMaxFrames);
    }
}

TEST(AviIndex, ResynchronisesOnAKeyFrameAfterGarbage) {
    // The movi list header is unreadable (its id is garbage), so the walk finds no movi; the first
    // key frame lies on an 8-byte boundary after offset 528 and is found by the byte search.
    std::vector<AviChunk> chunks;
    for (int i = 0; i < 12; ++i) {
        chunks.push_back({"00db", i % 4 == 0 ? KeyFramePayload(24, 1) : FramePayload(24, 2), i % 4 == 0, 0});
    }
    auto body = BuildAvi(chunks, false);
    // The RIFF header's 12 bytes, then garbage up to 512, then more garbage up to 544, then the chunks.
    const size_t firstChunk = body.dataOffsets[0] - 8;
    std::vector<uint8_t> b(544 + (body.bytes.size() - firstChunk), 0xEE);
    std::copy_n(body.bytes.begin(), 12, b.begin());
    std::copy(body.bytes.begin() + static_cast<long>(firstChunk), body.bytes.end(), b.begin() + 544);
    const RecFileInfo record = Load(b, 0, 20);
    ASSERT_EQ(record.frames[0].size(), 11u);
    EXPECT_EQ(record.frames[0][0].fileOffset, 552u);
    EXPECT_EQ(record.frames[0][0].timeMs, 21000); // one second after the name's second
    EXPECT_EQ(record.firstSecond, 22);
}

// The same recording written with idx1, without it, and with garbage before its first key frame:
// the three readings agree on every frame's bytes, kind and time (the resynchronised file one second
// later), and the scans leave out only the last frame.
TEST(AviIndex, IndexScanAndResyncAgreeOnGeneratedCards) {
    using nlohmann::json;
    const json withIndex = testsupport::Manifest("rec_one");
    const json noIndex = testsupport::Manifest("rec_noidx");
    const json garbage = testsupport::Manifest("rec_garbage");
    std::map<std::string, const json*> scanned, resynced;
    for (const auto& f : noIndex["files"]) {
        scanned[f["path"]] = &f;
    }
    for (const auto& f : garbage["files"]) {
        resynced[f["path"]] = &f;
    }
    int compared = 0;
    for (const auto& f : withIndex["files"]) {
        const std::string rel = f["path"];
        SCOPED_TRACE(rel);
        const int channel = f["channel"];
        const int second = f["nameSecond"];
        RecFileInfo a, b, c;
        const std::string pathA = testsupport::CardRoot("rec_one") + rel;
        const std::string pathB = testsupport::CardRoot("rec_noidx") + rel;
        const std::string pathC = testsupport::CardRoot("rec_garbage") + rel;
        LoadAviIndex(channel, a, pathA, second);
        LoadAviIndex(channel, b, pathB, second);
        LoadAviIndex(channel, c, pathC, second);

        // The index path gives exactly the chunks the recorder wrote.
        std::vector<json> video;
        for (const auto& ch : f["chunks"]) {
            if (ch["id"] == "00db") {
                video.push_back(ch);
            }
        }
        ASSERT_EQ(a.frames[channel].size(), video.size());
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(a.frames[channel][i].fileOffset, video[i]["offset"].get<uint64_t>() + 8);
            EXPECT_EQ(a.frames[channel][i].size, video[i]["size"].get<uint32_t>());
            EXPECT_EQ(a.frames[channel][i].timeMs, video[i]["timeMs"].get<int>());
            EXPECT_EQ(a.frames[channel][i].kind == 7, video[i]["key"].get<bool>());
        }

        const auto bytesA = testsupport::FileBytes(pathA);
        const auto bytesB = testsupport::FileBytes(pathB);
        const auto bytesC = testsupport::FileBytes(pathC);
        // The scans time frames evenly within each second; the last second has lost its last frame,
        // so its spacing differs from the recorder's.
        int lastKeyMs = 0;
        for (const auto& fa : a.frames[channel]) {
            lastKeyMs = fa.kind == 7 ? fa.timeMs : lastKeyMs;
        }
        ASSERT_EQ(b.frames[channel].size(), a.frames[channel].size() - 1);
        ASSERT_EQ(c.frames[channel].size(), a.frames[channel].size() - 1);
        for (size_t i = 0; i < b.frames[channel].size(); ++i) {
            const FrameEntry& fa = a.frames[channel][i];
            for (const auto& [other, bytes, shiftMs] :
                 {std::tuple{&b.frames[channel][i], &bytesB, 0}, std::tuple{&c.frames[channel][i], &bytesC, 1000}}) {
                EXPECT_EQ(other->size, fa.size);
                EXPECT_EQ(other->kind == 7, fa.kind == 7);
                if (fa.timeMs <= lastKeyMs) {
                    EXPECT_EQ(other->timeMs, fa.timeMs + shiftMs);
                }
                EXPECT_TRUE(std::equal(bytesA.begin() + static_cast<long>(fa.fileOffset),
                                       bytesA.begin() + static_cast<long>(uint64_t{fa.fileOffset} + fa.size),
                                       bytes->begin() + static_cast<long>(other->fileOffset)));
            }
        }
        EXPECT_EQ(b.firstSecond, second + 1);
        EXPECT_EQ(c.firstSecond, second + 2);
        if (channel == 0) {
            EXPECT_EQ(b.audio.size(), a.audio.size());
            EXPECT_FALSE(a.audio.empty());
            for (size_t i = 0; i < a.audio.size() && i < b.audio.size(); ++i) {
                EXPECT_EQ(b.audio[i].timeMs, a.audio[i].timeMs);
                EXPECT_EQ(b.audio[i].size, a.audio[i].size);
            }
        }
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

} // namespace
