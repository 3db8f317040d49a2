#pragma once

#include "RecFileInfo.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The bytes of one recording file, read by position.
class AviByteSource {
public:
    virtual ~AviByteSource() = default;
    // Reads up to size bytes at offset; returns the bytes read (short at the end).
    virtual size_t ReadAt(uint64_t offset, void* buffer, size_t size) const = 0;
    virtual uint64_t Size() const = 0;
};

// A recording file held in memory.
class AviMemorySource : public AviByteSource {
public:
    explicit AviMemorySource(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    size_t ReadAt(uint64_t offset, void* buffer, size_t size) const override;
    uint64_t Size() const override { return m_bytes.size(); }

private:
    std::span<const uint8_t> m_bytes;
};

// Limits of one channel file, which holds one minute of recording (at most 30 frames a second, and
// an audio block or two a second). The index path keeps at most kAviMaxFrames frames (a minute at 60
// frames a second) and looks at no more than kAviMaxIndexEntries idx1 entries; the scan path keeps at
// most kAviScanMaxFrames frames and visits no more than kAviScanMaxChunks chunks. Both keep at most
// kAviMaxAudio audio blocks. Work and memory stay bounded whatever a file claims.
inline constexpr size_t kAviMaxFrames = 3600;
inline constexpr size_t kAviScanMaxFrames = 1800;
inline constexpr size_t kAviMaxAudio = 3600;
inline constexpr size_t kAviMaxIndexEntries = 64 << 10;
inline constexpr size_t kAviScanMaxChunks = kAviScanMaxFrames + kAviMaxAudio;

// The reader's diagnostic lines on stderr are on by default; a caller that feeds it many files it
// knows to be hostile (a fuzzer) turns them off. Any thread may switch it.
void SetAviIndexDiagnostics(bool on);

// Reads the index of one channel file of a recording into that channel's frames of record (and, for
// channel 0, into the record's audio). The recorder keeps each frame's second and milliseconds inside
// its idx1 entries; a file cut off before its idx1 is scanned chunk by chunk instead, one second per
// key frame. Diagnostics go to stderr. A file that cannot be opened or is not an AVI file leaves the
// record unchanged; otherwise the channel's frames (and for channel 0 the audio) are this file's
// alone. Only entries whose data lies inside the file (and, in idx1, whose milliseconds are 0-999)
// are kept, and only frames that follow a kept key frame of the file (a frame without its key frame
// cannot be shown).
void LoadAviIndex(int channel, RecFileInfo& record, const std::string& path, int nameSecond);
void LoadAviIndex(int channel, RecFileInfo& record, const AviByteSource& source, const std::string& name,
                  int nameSecond);
