// Packets from a card reach the site buffers with any size and any bytes. Each input byte picks an
// operation (push, pop, mode change, window gone and back) and its site and sizes; packets are made
// from the input with sizes up to past the whole buffer, so the buffers fill: the discard, the refusal
// and the compaction all run. A model of the buffers says what must come out: every delivered packet
// is the oldest one pushed and not discarded, header and payload byte for byte, and the pending bytes
// and the key-frame wait agree with the model after every step.

#include "viewer/vms_library/stream/StreamInput.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// What a packet starts with: a key frame (H.264 SPS), another H.264 slice, or bytes of no known kind.
enum class Start : uint8_t { kKey, kSlice, kUnknown };

struct Packet {
    StreamPacketHeader header;
    uint64_t seed; // the payload's bytes follow from it
    Start start;
    bool IsKey() const { return start == Start::kKey && header.payloadSize >= 5; }
};

constexpr size_t kPatternOffsets = 4096;
constexpr size_t kLargestPayload = 2u << 20; // above every size the input can ask for

// Random bytes made once; a payload is a window of them that starts where its seed says, so a
// payload delivered from the wrong place (or another packet's) does not compare equal.
const std::vector<uint8_t>& Pattern() {
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> p(kLargestPayload + kPatternOffsets);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint8_t& b : p) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<uint8_t>(state >> 56);
        }
        return p;
    }();
    return pattern;
}

// Writes the packet's payload into out (room for kLargestPayload bytes).
void MakePayload(const Packet& p, uint8_t* out) {
    const auto size = static_cast<size_t>(p.header.payloadSize);
    std::memcpy(out, Pattern().data() + p.seed % kPatternOffsets, size);
    static const uint8_t kKeyStart[5] = {0, 0, 0, 1, 0x67};
    static const uint8_t kSliceStart[5] = {0, 0, 0, 1, 0x41};
    const size_t n = size < 5 ? size : 5;
    if (p.start == Start::kKey) {
        std::memcpy(out, kKeyStart, n);
    } else if (p.start == Start::kSlice) {
        std::memcpy(out, kSliceStart, n);
    } else if (size > 0) {
        out[0] = 0xFF; // never a start code
    }
}

// What one site must hold.
struct SiteModel {
    std::deque<Packet> packets;
    int pendingBytes = 0;
    bool waitKeyFrame = false;
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "stream input: %s\n", what);
    std::abort();
}

constexpr size_t kMaxOps = 96;
// Enough for a site to pass the discard threshold, to be refused, and to wrap its buffer (compaction),
// and no more: every byte pushed is copied several times, and an input must stay cheap.
constexpr size_t kMaxPushedBytes = 2u << 20;
constexpr size_t kPopArea = StreamBuffer::kCapacityBytes + 4096;

// Brings the buffers back to the state of new ones (open, discard mode, nothing pending, no site
// waiting for a key frame) while keeping their memory: one set of buffers serves every input, so an
// input costs no fresh 1.5 MiB buffers.
void Reset(StreamInput& in, std::vector<uint8_t>& area) {
    in.Reopen();
    in.SetBufferMode(1);
    static const uint8_t kKey[5] = {0, 0, 0, 1, 0x67};
    for (int site = 0; site < StreamInput::kSiteCount; ++site) {
        StreamPacketHeader h{};
        while (in.PendingBytes(site) > 0) {
            in.PopStreamPacket(site, &h, area.data(), 0); // dropped without a copy
        }
        if (in.WaitsForKeyFrame(site)) {
            StreamPacketHeader key{};
            key.payloadSize = sizeof kKey;
            key.site = site;
            if (in.PushStreamPacket(site, key, kKey) != StreamInput::kStored ||
                in.PopStreamPacket(site, &h, area.data(), area.size()) != StreamInput::kDelivered) {
                Fail("a key frame did not end the wait");
            }
        }
        if (in.PendingBytes(site) != 0 || in.WaitsForKeyFrame(site)) {
            Fail("the buffers did not come back to their first state");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> payload(kLargestPayload);
    static std::vector<uint8_t> expected(kLargestPayload);
    static std::vector<uint8_t> area(kPopArea);
    static StreamInput in;
    Reset(in, area);
    SiteModel model[StreamInput::kSiteCount];
    bool open = true;
    bool discardMode = true;
    bool released = false;
    uint64_t nextSeed = 1;
    size_t pushedBytes = 0;

    size_t at = 0;
    auto take = [&]() -> unsigned { return at < size ? data[at++] : 0u; };

    for (size_t op = 0; op < kMaxOps && at < size; ++op) {
        const unsigned code = take();
        const int site = static_cast<int>(take() % 5); // 4 is no site
        const bool valid = site < StreamInput::kSiteCount;
        SiteModel* m = valid ? &model[site] : nullptr;
        switch (code % 8) {
        case 0:
        case 1:
        case 2:
        case 3: { // push a packet of a size chosen by the input
            const unsigned sizeCode = take();
            int payloadSize = 0;
            if (code % 8 == 3 && m != nullptr) {
                // Right at the limit of the current mode, give or take a little.
                const int limit =
                    discardMode ? StreamInput::kDiscardAboveBytes : StreamInput::kRefuseAboveBytes;
                payloadSize =
                    limit - m->pendingBytes - kStreamPacketHeaderSize + static_cast<int>(sizeCode) - 128;
            } else if (sizeCode < 128) {
                payloadSize = static_cast<int>(sizeCode);
            } else if (sizeCode < 192) {
                payloadSize = static_cast<int>(sizeCode - 128) * 1024 + static_cast<int>(take());
            } else {
                payloadSize = static_cast<int>(sizeCode - 192) * 26000 + static_cast<int>(take()) * 100;
            }
            payloadSize = std::clamp(payloadSize, 0, static_cast<int>(kLargestPayload));
            if (pushedBytes + static_cast<size_t>(payloadSize) > kMaxPushedBytes) {
                return 0;
            }
            pushedBytes += static_cast<size_t>(payloadSize);
            Packet p;
            p.seed = nextSeed++;
            p.start = static_cast<Start>(take() % 3);
            p.header.time = static_cast<int32_t>(p.seed);
            p.header.milliseconds = static_cast<int32_t>(p.seed % 1000);
            p.header.payloadSize = payloadSize;
            p.header.site = site;
            MakePayload(p, payload.data());
            const int result = in.PushStreamPacket(site, p.header, payload.data());

            int want = StreamInput::kStored;
            const int record = payloadSize + kStreamPacketHeaderSize;
            if (m == nullptr || !open) {
                want = StreamInput::kRefused;
            } else if (discardMode) {
                if (m->pendingBytes + record > StreamInput::kDiscardAboveBytes) {
                    m->packets.clear(); // the backlog and this packet go
                    m->pendingBytes = 0;
                    m->waitKeyFrame = true;
                } else {
                    m->packets.push_back(p);
                    m->pendingBytes += record;
                }
            } else if (m->pendingBytes > StreamInput::kRefuseAboveBytes ||
                       record > StreamBuffer::kCapacityBytes - m->pendingBytes) {
                want = StreamInput::kRefused;
            } else {
                m->packets.push_back(p);
                m->pendingBytes += record;
            }
            if (result != want) {
                Fail("push answered other than expected");
            }
            break;
        }
        case 4:
        case 5: { // pop into an area that may be too small
            const unsigned capacityCode = take();
            const size_t capacity =
                capacityCode < 160 ? kPopArea : static_cast<size_t>(capacityCode - 160) * 8192;
            StreamPacketHeader h;
            const int result = in.PopStreamPacket(site, &h, area.data(), capacity);
            bool delivered = false;
            if (m != nullptr && !m->packets.empty()) {
                const Packet p = m->packets.front();
                m->packets.pop_front();
                m->pendingBytes -= p.header.payloadSize + kStreamPacketHeaderSize;
                if (static_cast<size_t>(p.header.payloadSize) > capacity) {
                    m->waitKeyFrame = true;
                } else if (m->waitKeyFrame && !p.IsKey()) {
                    // dropped while the site waits for a key frame
                } else {
                    m->waitKeyFrame = false;
                    delivered = true;
                    if (result != StreamInput::kDelivered) {
                        Fail("a packet was not delivered");
                    }
                    if (std::memcmp(&h, &p.header, sizeof h) != 0) {
                        Fail("a delivered header is not the one pushed");
                    }
                    MakePayload(p, expected.data());
                    if (std::memcmp(area.data(), expected.data(),
                                    static_cast<size_t>(p.header.payloadSize)) != 0) {
                        Fail("a delivered payload is not the one pushed");
                    }
                }
            }
            if (!delivered && result != StreamInput::kNothing) {
                Fail("a pop delivered where nothing was due");
            }
            break;
        }
        case 6: { // a mode change makes site 0 wait for a key frame
            const int value = static_cast<int>(take() % 3) - 1;
            const bool discard = value != 0;
            in.SetBufferMode(value);
            if (discard != discardMode) {
                model[0].waitKeyFrame = true;
                discardMode = discard;
            }
            break;
        }
        default: { // the window goes, and maybe a new one comes
            // Once an input: a window that goes frees every buffer, and a second time reaches nothing
            // the first did not, but makes the input dear (fresh buffers again).
            const bool comes = (take() & 1) != 0;
            if (released) {
                break;
            }
            released = true;
            in.Release();
            for (SiteModel& s : model) {
                s = SiteModel{};
            }
            open = comes;
            if (open) {
                in.Reopen();
            }
            break;
        }
        }
        for (int s = 0; s < StreamInput::kSiteCount; ++s) {
            if (in.PendingBytes(s) != model[s].pendingBytes) {
                Fail("pending bytes differ");
            }
            if (in.WaitsForKeyFrame(s) != model[s].waitKeyFrame) {
                Fail("the key-frame wait differs");
            }
        }
    }
    return 0;
}
