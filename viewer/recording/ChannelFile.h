#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An open recording file, read by position. Owns its descriptor; a default-constructed object is
// closed, so a zero-initialised FrameSet starts with every channel closed.
class ChannelFile {
public:
    ChannelFile() = default;
    ChannelFile(const ChannelFile&) = delete;
    ChannelFile& operator=(const ChannelFile&) = delete;
    ChannelFile(ChannelFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    ~ChannelFile() { Close(); }

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Reads up to size bytes at offset; returns the bytes read (short at the end of the file, 0 on error).
    size_t ReadAt(uint64_t offset, void* buffer, size_t size) const;
    // The file's size in bytes, or 0 when it cannot be taken.
    uint64_t Size() const;

private:
    int m_fd = -1;
};
