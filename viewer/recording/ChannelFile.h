#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// An open file of the card (a recording or an hour's log.txt), read by position. Owns its descriptor;
// a default-constructed object is closed, so a zero-initialised FrameSet starts with every channel
// closed. Only regular files open: the open never waits (a FIFO would wait for a writer), and
// anything else with a card file's name is refused.
class ChannelFile {
public:
    ChannelFile() = default;
    ChannelFile(const ChannelFile&) = delete;
    ChannelFile& operator=(const ChannelFile&) = delete;
    ChannelFile(ChannelFile&& other) noexcept = delete;
    ~ChannelFile() { Close(); }

    // false when the path cannot be opened for reading or is not a regular file.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Reads up to size bytes at offset; returns the bytes read (short at the end of the file, 0 on error).
    size_t ReadAt(uint64_t offset, void* buffer, size_t size) const;
    // The same through a read-ahead block: playback reads one channel's frames in file order, so one
    // large read serves many frames. Reads larger than the block go to the file directly.
    size_t ReadAhead(uint64_t offset, void* buffer, size_t size);
    // The file's size in bytes, or 0 when it cannot be taken.
    uint64_t Size() const;
    // The size the file had when it was opened (0 when closed), without asking the system again.
    uint64_t SizeAtOpen() const { return m_sizeAtOpen; }

private:
    static constexpr size_t kBlockBytes = 256 << 10;

    int m_fd = -1;
    uint64_t m_sizeAtOpen = 0;
    std::unique_ptr<uint8_t[]> m_block; // allocated on first use, kept across files
    uint64_t m_blockStart = 0;
    size_t m_blockLength = 0; // 0 = nothing held
};
