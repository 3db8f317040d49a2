#pragma once

#include <cstdint>

// The 32-byte record header in front of every packet in a site buffer: eight 32-bit fields.
struct StreamPacketHeader {
    int32_t time = 0;         // the host's time argument (seconds), unchanged
    int32_t milliseconds = 0; // the host's millisecond argument, unchanged
    int32_t audio = 0;        // always 0: audio never enters a site buffer
    int32_t payloadSize = 0;  // bytes of payload right behind the header
    int32_t site = 0;         // the host's site number
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    // The low 32 bits of the host's packet address. It was only valid during the host's call and
    // nothing reads it back; the field is kept so a record stays exactly 32 bytes.
    uint32_t dataAddress = 0;
};
static_assert(sizeof(StreamPacketHeader) == 32, "a site record header is 32 bytes");

constexpr int kStreamPacketHeaderSize = static_cast<int>(sizeof(StreamPacketHeader));
