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

// Reads the index of one channel file of a recording into that channel's frames of record (and, for
// channel 0, into the record's audio). The recorder keeps each frame's second and milliseconds inside
// its idx1 entries; a file cut off before its idx1 is scanned chunk by chunk instead, one second per
// key frame. Diagnostics go to stderr. A file that cannot be opened or is not an AVI file leaves the
// record unchanged.
void LoadAviIndex(int channel, RecFileInfo& record, const std::string& path, int nameSecond);
void LoadAviIndex(int channel, RecFileInfo& record, const AviByteSource& source, const std::string& name,
                  int nameSecond);
