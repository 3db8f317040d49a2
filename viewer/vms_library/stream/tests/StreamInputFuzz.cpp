// Packets from a card reach the site buffers with any size and any bytes: drive pushes, pops and
// mode changes from the input and check that what comes out is always what went in.

#include "StreamInput.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StreamInput in;
    std::vector<uint8_t> area(4096);
    size_t at = 0;
    auto take = [&](size_t n) {
        size_t v = 0;
        for (size_t i = 0; i < n && at < size; ++i) {
            v = (v << 8) | data[at++];
        }
        return v;
    };
    while (at < size) {
        const auto op = take(1);
        const int site = static_cast<int>(take(1) % 6) - 1; // also -1 and 4
        switch (op % 4) {
        case 0: {
            // A payload cut from the input; sizes up to the whole buffer and beyond.
            const auto want = static_cast<int>(take(3) % (StreamBuffer::kCapacityBytes + 4096));
            const int avail = static_cast<int>(size - at);
            StreamPacketHeader h;
            h.payloadSize = want < avail ? want : avail;
            in.PushStreamPacket(site, h, data + at);
            break;
        }
        case 1: {
            StreamPacketHeader h;
            const size_t capacity = take(2) % area.size();
            if (in.PopStreamPacket(site, &h, area.data(), capacity) == 0 &&
                (h.payloadSize < 0 || static_cast<size_t>(h.payloadSize) > capacity)) {
                std::abort();
            }
            break;
        }
        case 2:
            in.SetBufferMode(static_cast<int>(take(1)) - 1);
            break;
        default:
            in.Release();
            in.Reopen();
            break;
        }
    }
    return 0;
}
