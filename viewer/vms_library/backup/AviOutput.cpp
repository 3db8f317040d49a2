/*
 * Writes an AVI file one chunk at a time. avi_store_chunk checks the size budget, builds an index
 * entry and has avi_emit_chunk write the header, payload and pad byte at writePosition; only then
 * is the entry kept. At close, AVI_close_output_file writes the kept entries as "idx1" after the
 * movie data. AviComposeHeader then fills the 2048-byte header with the stream lists, a JUNK
 * filler and the movi list header, and it is written at offset 0. Every multi-byte field is
 * little-endian.
 */
#include "AviOutput.h"
#include "platform/posix/FileIo.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t kIndexGrowth = 4096;

// Writes little-endian fields into the fixed header buffer at a movable position. A write that
// would pass the end is dropped and sets the overflow flag, so the caller checks Overflowed once
// after composing.
class HeaderWriter {
public:
    explicit HeaderWriter(std::array<uint8_t, kAviHeaderBytes>& buffer) : m_buffer(buffer) {}
    size_t Position() const { return m_position; }
    void Seek(size_t position) { m_position = position; }
    void Fourcc(const char* text) { Bytes(text, 4); }
    void Fourcc(const std::array<char, 4>& code) { Bytes(code.data(), 4); }
    void U32(uint32_t value) {
        const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        Bytes(le, 4);
    }
    void U16(uint16_t value) {
        const uint8_t le[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        Bytes(le, 2);
    }
    void Zeros(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const uint8_t zero = 0;
            Bytes(&zero, 1);
        }
    }
    bool Overflowed() const { return m_overflow; }

private:
    void Bytes(const void* data, size_t length) {
        if (m_position + length > m_buffer.size()) {
            m_overflow = true;
            return;
        }
        std::memcpy(m_buffer.data() + m_position, data, length);
        m_position += length;
    }
    std::array<uint8_t, kAviHeaderBytes>& m_buffer;
    size_t m_position = 0;
    bool m_overflow = false;
};

// Returns 0 for zero, negatives and NaN, since !(value > 0) is true for NaN, and saturates at
// 0xFFFFFFFF instead of overflowing the cast.
uint32_t RoundToU32(double value) {
    if (!(value > 0)) {
        return 0;
    }
    return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::lround(value));
}

// Bytes per PCM sample group, four times over, as the recorder's writer computes it for the header.
uint32_t PcmSampleQuad(const AviAudioTrack& track) {
    // 16-bit stereo gives 2 × 2 = 4, then 16. 16-bit mono gives 2, raised to 4, then 16, halved to
    // 8. So the block align below is 4 or 2.
    uint32_t s = static_cast<uint32_t>(((track.bitsPerSample + 7) / 8) * track.channels);
    s = (s < 4 ? 4 : s) * 4;
    if (track.channels == 1) {
        s /= 2;
    }
    return s;
}

} // namespace

void avi_append_index(AviOutput& output, const AviIndexEntry& entry) {
    // Capacity is raised by 4096 entries only when it is used up, so the index grows in fixed
    // steps.
    if (output.index.size() == output.index.capacity()) {
        output.index.reserve(output.index.size() + kIndexGrowth);
    }
    output.index.push_back(entry);
    if (entry.size > output.largestChunk) {
        output.largestChunk = entry.size;
    }
}

// The header is the four-byte id and then the length. An odd length gets a pad byte, so a 5-byte
// chunk moves the position by 14. The position moves only after every write succeeds.
int avi_emit_chunk(AviOutput& output, const std::array<char, 4>& id, const uint8_t* data, uint32_t length) {
    uint8_t header[8];
    std::memcpy(header, id.data(), 4);
    for (int i = 0; i < 4; ++i) {
        header[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    const uint64_t at = output.writePosition;
    const uint8_t pad = 0;
    if (!posix::WriteAllAt(output.file.Get(), header, sizeof header, at) ||
        (length > 0 && !posix::WriteAllAt(output.file.Get(), data, length, at + 8)) ||
        ((length & 1) != 0 && !posix::WriteAllAt(output.file.Get(), &pad, 1, at + 8 + length))) {
        // The next chunk is written over whatever part of this one reached the disk.
        return -1;
    }
    output.writePosition = at + 8 + length + (length & 1);
    return 0;
}

int avi_store_chunk(AviOutput& output, const uint8_t* data, uint32_t length, bool audio, bool key,
                    uint64_t maximumLength) {
    // The check counts this payload, all bytes written so far, 16 bytes per index entry already
    // held, and 32 more. For example, 1000 bytes at position 2048 with 10 entries need 3240 within
    // maximumLength.
    const uint64_t needed = uint64_t{length} + output.writePosition + 16 * uint64_t{output.index.size()} + 32;
    if (needed > maximumLength || !output.file) {
        return -1;
    }
    AviIndexEntry entry;
    if (audio) {
        // Audio chunks take the current track's tag, and only video chunks can carry the key-frame
        // flag.
        entry.id = output.audioTracks[static_cast<size_t>(output.currentAudioTrack)].tag;
    } else {
        entry.id = output.videoTag;
        entry.flags = key ? kAviKeyFrameFlag : 0;
    }
    entry.offset = static_cast<uint32_t>(output.writePosition);
    entry.size = length;
    // The entry is added only for a chunk that was written whole, so the index never points at a
    // chunk that is not in the file.
    if (avi_emit_chunk(output, entry.id, data, length) != 0) {
        return -1;
    }
    avi_append_index(output, entry);
    return 0;
}

// The layout is fixed: RIFF header, an hdrl list with avih, one strl for video and one per audio
// track, JUNK filler up to 2036, then the 12-byte movi list header ending at 2048, where the
// chunks begin.
int AviComposeHeader(const AviOutput& output, bool hasIndex, uint64_t fileSize, uint64_t moviEnd,
                     std::array<uint8_t, kAviHeaderBytes>& header) {
    header.fill(0);
    HeaderWriter w(header);
    const double fps = output.framesPerSecond;
    w.Fourcc("RIFF");
    // The RIFF size excludes its own id and size, hence the 8.
    w.U32(static_cast<uint32_t>(fileSize - 8));
    w.Fourcc("AVI ");
    w.Fourcc("LIST");
    const size_t hdrlSizeAt = w.Position();
    w.U32(0); // patched below
    w.Fourcc("hdrl");
    w.Fourcc("avih");
    w.U32(56);
    // This is microseconds per frame, so 30 fps writes 33333. A rate under 0.001 writes 0 instead
    // of dividing.
    w.U32(fps < 0.001 ? 0 : RoundToU32(1000000.0 / fps));
    w.U32(0);
    w.U32(0);
    // 0x100 is always set; 0x10 is added only when the idx1 block reached the file.
    w.U32(0x100u | (hasIndex ? 0x10u : 0u));
    w.U32(output.videoChunks);
    w.U32(0);
    // The stream count is the video stream plus each audio track.
    w.U32(static_cast<uint32_t>(output.audioTrackCount + 1));
    w.U32(0);
    w.U32(static_cast<uint32_t>(output.width));
    w.U32(static_cast<uint32_t>(output.height));
    w.Zeros(16);

    w.Fourcc("LIST");
    // 116 is 4 for "strl", 8 + 56 for strh and 8 + 40 for strf.
    w.U32(116);
    w.Fourcc("strl");
    w.Fourcc("strh");
    w.U32(56);
    w.Fourcc("vids");
    w.Fourcc(output.videoFourcc);
    w.Zeros(12);
    // With a scale of 1000000, 29.97 fps is stored as the rate 29970000.
    w.U32(1000000);
    w.U32(fps < 0.001 ? 0 : RoundToU32(fps * 1000000.0));
    w.U32(0);
    w.U32(output.videoChunks);
    w.Zeros(20);
    w.Fourcc("strf");
    w.U32(40);
    w.U32(40);
    w.U32(static_cast<uint32_t>(output.width));
    w.U32(static_cast<uint32_t>(output.height));
    w.U16(1);
    w.U16(24);
    w.Fourcc(output.videoFourcc);
    // The image size takes 3 bytes per pixel, as in the 24 bits above, so 640×480 gives 921600.
    w.U32(static_cast<uint32_t>(output.width) * static_cast<uint32_t>(output.height) * 3);
    w.Zeros(16);

    for (int i = 0; i < output.audioTrackCount; ++i) {
        const AviAudioTrack& track = output.audioTracks[static_cast<size_t>(i)];
        const uint32_t s = PcmSampleQuad(track);
        const uint32_t blockAlign = s / 4;
        // For 8000 Hz 16-bit mono, s is 8, the block align 2 and the rate 16000 bytes per second.
        const uint32_t rate = static_cast<uint32_t>(track.sampleRate) * s / 4;
        w.Fourcc("LIST");
        // 94 is 4 for "strl", 8 + 56 for strh and 8 + 18 for strf.
        w.U32(94);
        w.Fourcc("strl");
        w.Fourcc("strh");
        w.U32(56);
        w.Fourcc("auds");
        w.Zeros(16);
        w.U32(blockAlign); // scale
        w.U32(rate);
        w.U32(0);
        // Length in blocks: 32000 bytes at s 8 gives 16000.
        w.U32(static_cast<uint32_t>(4 * track.audioBytes / s)); // length
        w.U32(0);
        w.U32(0xFFFFFFFFu); // quality
        w.U32(blockAlign);  // sample size
        w.U32(0);
        w.U32(0);
        w.Fourcc("strf");
        w.U32(18);
        w.U16(static_cast<uint16_t>(track.formatTag));
        w.U16(static_cast<uint16_t>(track.channels));
        w.U32(static_cast<uint32_t>(track.sampleRate));
        w.U32(rate);
        w.U16(static_cast<uint16_t>(blockAlign));
        w.U16(static_cast<uint16_t>(track.bitsPerSample));
        w.U16(0);
    }
    const size_t listsEnd = w.Position();
    // The JUNK header needs 8 bytes, plus one more, before the movi header at 2036, and an
    // overflow anywhere refuses the header too.
    if (w.Overflowed() || listsEnd + 8 + 1 > kAviHeaderBytes - 12) {
        std::fprintf(stderr, "AVI_close_output_file: # of header bytes too small\n");
        return -1;
    }
    w.Fourcc("JUNK");
    // The filler runs from after its own header up to 2036, so its size is 2048 − 12 − 8 −
    // listsEnd.
    w.U32(static_cast<uint32_t>(kAviHeaderBytes - 20 - listsEnd));
    w.Seek(kAviHeaderBytes - 12);
    w.Fourcc("LIST");
    // The movi size counts from after its size field, at 2044, up to moviEnd, so it takes in
    // "movi" and every chunk.
    w.U32(static_cast<uint32_t>(moviEnd - (kAviHeaderBytes - 4)));
    w.Fourcc("movi");
    w.Seek(hdrlSizeAt);
    // The hdrl size counts from after its size field at 20 up to listsEnd, so the JUNK filler is
    // not part of it.
    w.U32(static_cast<uint32_t>(listsEnd - 20));
    return 0;
}

// The index is written first, because its outcome sets fileSize and the has-index flag that the
// header records.
int AVI_close_output_file(AviOutput& output, std::array<uint8_t, kAviHeaderBytes>& header) {
    if (!output.file) {
        return -1;
    }
    const uint64_t moviEnd = output.writePosition;
    // The block is 8 header bytes plus 16 per entry: id, flags, offset and size.
    std::vector<uint8_t> idx1(8 + 16 * output.index.size());
    std::memcpy(idx1.data(), "idx1", 4);
    const uint32_t idx1Size = static_cast<uint32_t>(16 * output.index.size());
    for (int i = 0; i < 4; ++i) {
        idx1[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(idx1Size >> (8 * i));
    }
    uint8_t* p = idx1.data() + 8;
    for (const AviIndexEntry& e : output.index) {
        std::memcpy(p, e.id.data(), 4);
        const uint32_t words[3] = {e.flags, e.offset, e.size};
        for (int w = 0; w < 3; ++w) {
            for (int i = 0; i < 4; ++i) {
                p[4 + 4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
            }
        }
        p += 16;
    }
    const bool hasIndex = posix::WriteAllAt(output.file.Get(), idx1.data(), idx1.size(), moviEnd);
    uint64_t fileSize = moviEnd;
    if (hasIndex) {
        fileSize += idx1.size();
    } else if (::ftruncate(output.file.Get(), static_cast<off_t>(moviEnd)) != 0) {
        // A part of the index may remain after the movie list; the RIFF size still ends before it.
    }
    if (AviComposeHeader(output, hasIndex, fileSize, moviEnd, header) != 0) {
        return -1;
    }
    if (!posix::WriteAllAt(output.file.Get(), header.data(), header.size(), 0)) {
        return -1;
    }
    // A file that got its header but not its index still reports -1.
    return hasIndex ? 0 : -1;
}
