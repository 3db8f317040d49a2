// The AVI 1.0 file of one backup channel: chunks appended from offset 2048, an "idx1" index and a
// 2048-byte header written over the placeholder at the end.
#pragma once

#include "platform/posix/UniqueFd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kAviHeaderBytes = 2048;
constexpr int kAviMaxAudioTracks = 8;
constexpr uint32_t kAviKeyFrameFlag = 0x10;

struct AviAudioTrack {
    int formatTag = 0;
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    int mp3BitRate = 0; // kbit/s
    int variableBitRate = 0;
    int padRate = 0;
    int streamNumber = 0;
    uint64_t audioBytes = 0;
    uint32_t audioChunks = 0;
    std::array<char, 4> tag{}; // "01wb" for stream 1
};

// One entry of "idx1", as stored: chunk id, flags, absolute offset of the chunk header, payload size.
struct AviIndexEntry {
    std::array<char, 4> id{};
    uint32_t flags = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct AviOutput {
    UniqueFd file;
    int mode = 0; // 0 = writing
    int width = 0;
    int height = 0;
    double framesPerSecond = 0;
    std::array<char, 4> videoFourcc{}; // all zero for uncompressed RGB
    int videoStream = 0;
    uint32_t videoChunks = 0;
    std::array<char, 4> videoTag{'0', '0', 'd', 'b'};
    uint32_t largestChunk = 0;
    std::array<AviAudioTrack, kAviMaxAudioTracks> audioTracks{};
    int audioTrackCount = 0;
    int currentAudioTrack = 0;
    uint64_t writePosition = kAviHeaderBytes;
    std::vector<AviIndexEntry> index; // grows by 4096 entries at a time
};

// Appends one chunk (header, payload, pad byte when odd) at the write position and its index entry.
// 0, or -1 when the chunk would take the file and its index past maximumLength or was not written
// whole; a refused chunk changes neither the file's layout nor the index.
int avi_store_chunk(AviOutput& output, const uint8_t* data, uint32_t length, bool audio, bool key,
                    uint64_t maximumLength);

// Adds an entry to the index (grown 4096 entries at a time) and keeps the largest chunk size.
void avi_append_index(AviOutput& output, const AviIndexEntry& entry);
// Writes one chunk at the write position (header, payload, pad byte when odd) and moves the position on.
// 0, or -1 when it was not written whole (the position stays).
int avi_emit_chunk(AviOutput& output, const std::array<char, 4>& id, const uint8_t* data, uint32_t length);

// Composes the final header for the output's streams into header (2048 bytes). fileSize is the size of
// the whole file, moviEnd the write position before the index. -1 when the stream lists leave no room
// for the "JUNK" filler.
int AviComposeHeader(const AviOutput& output, bool hasIndex, uint64_t fileSize, uint64_t moviEnd,
                     std::array<uint8_t, kAviHeaderBytes>& header);

// Appends "idx1" and writes the header at offset 0. 0, or -1 when the index or the header could not be
// written (the header is still written when only the index failed, without the has-index flag).
int AVI_close_output_file(AviOutput& output, std::array<uint8_t, kAviHeaderBytes>& header);
