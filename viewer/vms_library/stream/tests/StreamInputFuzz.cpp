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

// Random bytes made once; a payload is a window of them that starts where its seed says, with its
// first bytes replaced by what the packet starts with, so a payload delivered from the wrong place (or
// another packet's) does not compare equal. The payload is never copied out to be pushed or compared:
// the push reads the window itself with its start written in place for the call (and put back after),
// and a delivered payload is compared with the window directly. An input pushes up to 2 MiB, and two
// extra copies of it per input cost more than everything else the input does.
std::vector<uint8_t>& Pattern() {
    static std::vector<uint8_t> pattern = [] {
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

constexpr size_t kStartBytes = 5;

uint8_t* Window(const Packet& p) {
    return Pattern().data() + p.seed % kPatternOffsets;
}

// The packet's first bytes (up to kStartBytes); the rest of its payload is its window of Pattern().
size_t StartOf(const Packet& p, uint8_t* start) {
    const auto size = static_cast<size_t>(p.header.payloadSize);
    const size_t n = size < kStartBytes ? size : kStartBytes;
    static const uint8_t kKeyStart[kStartBytes] = {0, 0, 0, 1, 0x67};
    static const uint8_t kSliceStart[kStartBytes] = {0, 0, 0, 1, 0x41};
    std::memcpy(start, Window(p), n);
    if (p.start == Start::kKey) {
        std::memcpy(start, kKeyStart, n);
    } else if (p.start == Start::kSlice) {
        std::memcpy(start, kSliceStart, n);
    } else if (n > 0) {
        start[0] = 0xFF; // never a start code
    }
    return n;
}

// Pushes the packet with its payload read from its window in Pattern().
int Push(StreamInput& in, const Packet& p) {
    uint8_t* window = Window(p);
    uint8_t saved[kStartBytes];
    uint8_t start[kStartBytes];
    const size_t n = StartOf(p, start);
    std::memcpy(saved, window, n);
    std::memcpy(window, start, n);
    const int result = in.PushStreamPacket(p.header.site, p.header, window);
    std::memcpy(window, saved, n);
    return result;
}

// Whether got holds the packet's payload.
bool SamePayload(const Packet& p, const uint8_t* got) {
    uint8_t start[kStartBytes];
    const size_t n = StartOf(p, start);
    const auto size = static_cast<size_t>(p.header.payloadSize);
    return std::memcmp(got, start, n) == 0 && std::memcmp(got + n, Window(p) + n, size - n) == 0;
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

// The buffers an input uses. Fresh site buffers are dear under the sanitizers (each is mapped,
// poisoned and faulted in anew, and unmapped again when freed), so the buffers of `kept` serve every
// input and are never freed: Reset brings them back to the state of new ones. A window that goes frees
// every buffer, so from that operation on the input goes on with `released`, an instance that holds no
// buffer when an input begins: only the sites pushed after the window went take fresh buffers, and
// Finish frees them again within the same input. An input thus allocates no more than it frees, and
// the fuzzer has no reason for a leak check after it, while a buffer that is lost still shows up as an
// allocation without its free.
struct Instances {
    StreamInput kept;
    StreamInput released;
};

// Frees what `released` took, and checks that the window's going leaves no buffer, nothing pending and
// no site waiting.
void Finish(StreamInput& released) {
    released.Release();
    for (int site = 0; site < StreamInput::kSiteCount; ++site) {
        if (released.HasBuffer(site) || released.PendingBytes(site) != 0 || released.WaitsForKeyFrame(site)) {
            Fail("a window that went left a buffer, bytes or a wait behind");
        }
    }
}

bool RunOps(Instances& both, std::vector<uint8_t>& area, const uint8_t* data, size_t size);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> area(kPopArea);
    static Instances both;
    Reset(both.kept, area);
    if (RunOps(both, area, data, size)) {
        Finish(both.released);
    }
    return 0;
}

namespace {

// Whether the window went (the input went on with both.released).
bool RunOps(Instances& both, std::vector<uint8_t>& area, const uint8_t* data, size_t size) {
    StreamInput* in = &both.kept;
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
                return released;
            }
            pushedBytes += static_cast<size_t>(payloadSize);
            Packet p;
            p.seed = nextSeed++;
            p.start = static_cast<Start>(take() % 3);
            p.header.time = static_cast<int32_t>(p.seed);
            p.header.milliseconds = static_cast<int32_t>(p.seed % 1000);
            p.header.payloadSize = payloadSize;
            p.header.site = site;
            const int result = Push(*in, p);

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
            const int result = in->PopStreamPacket(site, &h, area.data(), capacity);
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
                    if (!SamePayload(p, area.data())) {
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
            in->SetBufferMode(value);
            if (discard != discardMode) {
                model[0].waitKeyFrame = true;
                discardMode = discard;
            }
            break;
        }
        default: { // the window goes, and maybe a new one comes
            // Once an input, and only for one operand value in 64: a window that goes frees every
            // buffer, and the next pushes take fresh ones (mapped, poisoned and faulted in anew), which
            // costs more than all the rest of an input. Were it one operation code of eight, nearly
            // every input would pay it; a second time reaches nothing the first did not.
            const unsigned how = take();
            const bool comes = (how & 1) != 0;
            if (released || (how & 0x7E) != 0x7E) {
                break;
            }
            released = true;
            // The same as a Release of `kept`: its mode, every site closed, no buffer, nothing
            // pending, no site waiting (the Release clears the wait a mode change may set).
            both.released.SetBufferMode(discardMode ? 1 : 0);
            both.released.Release();
            in = &both.released;
            for (SiteModel& s : model) {
                s = SiteModel{};
            }
            open = comes;
            if (open) {
                in->Reopen();
            }
            break;
        }
        }
        for (int s = 0; s < StreamInput::kSiteCount; ++s) {
            if (in->PendingBytes(s) != model[s].pendingBytes) {
                Fail("pending bytes differ");
            }
            if (in->WaitsForKeyFrame(s) != model[s].waitKeyFrame) {
                Fail("the key-frame wait differs");
            }
        }
    }
    return released;
}

} // namespace
