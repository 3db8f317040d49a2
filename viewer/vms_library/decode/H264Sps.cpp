/*
 * Reads a picture's size from the H.264 SPS that starts a packet. h264_get_resolution requires a
 * 4-byte start code followed by an SPS, finds the PPS start code that follows, and hands the bytes
 * between them to h264_nal_unescape. That function strips emulation-prevention bytes into SpsWork
 * and records the NAL header fields. h264_parse_sps then walks the SPS fields with BitReader up to
 * the width and height in macroblocks. SpsWork carries all state between these calls, so
 * unescaping must come before parsing.
 */
#include "H264Sps.h"

#include <algorithm>

namespace {

// Most significant bit first; reads past the end yield 0 bits.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : m_data(data), m_bits(length * 8) {}

    bool AtEnd() const { return m_pos >= m_bits; }

    // Reads past the end still advance the position, so AtEnd stays true from then on.
    uint32_t Bit() {
        if (m_pos >= m_bits) {
            ++m_pos;
            return 0;
        }
        const uint32_t b = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u;
        ++m_pos;
        return b;
    }

    uint64_t Bits(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = (v << 1) | Bit();
        }
        return v;
    }

    // Exp-Golomb: at most 32 leading zeros, stopping at the end of the data.
    uint64_t Ue() {
        int zeros = 0;
        while (zeros < 32 && !AtEnd() && Bit() == 0) {
            ++zeros;
        }
        return ((uint64_t{1} << zeros) - 1) + Bits(zeros);
    }

    int64_t Se() {
        const uint64_t k = Ue();
        // Odd codes map to positive values and even codes to negative ones: 1 → 1, 2 → -1, 3 → 2,
        // 4 → -2.
        return (k & 1) ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
    }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
};

// The list is read only to move the reader past it. Once next reaches 0, no further deltas are
// read. The double modulo keeps next in 0..255 even when the sum is negative.
void SkipScalingList(BitReader& r, int size) {
    int64_t last = 8;
    int64_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            next = ((last + r.Se()) % 256 + 256) % 256;
        }
        if (next != 0) {
            last = next;
        }
    }
}

} // namespace

int h264_nal_unescape(SpsWork& work, const uint8_t* nal, size_t length) {
    work.rbspLength = 0;
    work.nalRefIdc = 0;
    work.nalUnitType = 0;
    if (nal == nullptr || length == 0) {
        return 0;
    }
    // nal_ref_idc is bits 5–6 of the header byte and the unit type is the low 5 bits. Unescaping
    // starts after this byte.
    work.nalRefIdc = (nal[0] >> 5) & 3;
    work.nalUnitType = nal[0] & 0x1F;
    size_t i = 1;
    while (i < length && work.rbspLength < SpsWork::kRbspCapacity) {
        // A 00 00 03 sequence becomes two zero bytes and the 03 is dropped. This happens only when
        // another byte follows the 03; otherwise the bytes are copied as they are.
        if (i + 3 < length && nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) {
            work.rbsp[work.rbspLength++] = 0;
            // The second zero is written only if there is still room, so rbspLength never exceeds
            // kRbspCapacity.
            if (work.rbspLength < SpsWork::kRbspCapacity) {
                work.rbsp[work.rbspLength++] = 0;
            }
            i += 3;
            continue;
        }
        work.rbsp[work.rbspLength++] = nal[i++];
    }
    return 0;
}

int h264_parse_sps(SpsWork& work, int* width, int* height) {
    // Type 7 is an SPS. For any other type the function returns 0 and leaves width and height
    // unwritten.
    if (work.nalUnitType != 7) {
        return 0;
    }
    BitReader r(work.rbsp, std::min(work.rbspLength, SpsWork::kRbspCapacity));
    const uint64_t profile = r.Bits(8);
    r.Bits(3); // constraint flags 0..2
    r.Bits(5);
    r.Bits(8); // level
    const uint64_t id = r.Ue();
    if (r.AtEnd() || id >= 32) {
        return -1;
    }
    // Profiles from 100 up and profile 44 carry the chroma format, bit depths and optional scaling
    // matrices, which must be read past before the common fields.
    if (profile >= 100 || profile == 44) {
        const uint64_t chroma = r.Ue();
        if (chroma == 3) {
            r.Bit();
        }
        r.Ue(); // bit depth luma
        r.Ue(); // bit depth chroma
        r.Bit();
        if (r.Bit()) {
            // Chroma format 3 has 12 lists, otherwise there are 8. The first six lists have 16
            // entries and the rest have 64.
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (r.Bit()) {
                    SkipScalingList(r, i < 6 ? 16 : 64);
                }
            }
        }
    }
    r.Ue(); // log2_max_frame_num_minus4
    const uint64_t pocType = r.Ue();
    // Type 0 has one field, type 1 has offsets with a cycle length capped at 256 reads, and type 2
    // has nothing more.
    if (pocType == 0) {
        r.Ue();
    } else if (pocType == 1) {
        r.Bit();
        r.Se();
        r.Se();
        const uint64_t cycle = std::min<uint64_t>(r.Ue(), 256);
        for (uint64_t i = 0; i < cycle; ++i) {
            r.Se();
        }
    } else if (pocType > 2) {
        return -1;
    }
    r.Ue(); // max_num_ref_frames
    r.Bit();
    // Both values are in macroblocks minus one. No cropping is applied, so 119 and 67 give 1920 ×
    // 1088.
    const uint64_t w = r.Ue();
    const uint64_t h = r.Ue();
    // No picture is larger than 8192 pixels a side; a larger value is a damaged SPS.
    if (w >= 8192 / 16 || h >= 8192 / 16) {
        return -1;
    }
    *width = static_cast<int>((w + 1) * 16);
    *height = static_cast<int>((h + 1) * 16);
    return 0;
}

// Returns the first offset, from 0 to lastOffset inclusive (a negative limit counts as 0), holding
// 00 00 00 01 followed by a header byte of the given type. Each match needs 5 bytes in the packet.
// Returns -1 otherwise.
int FindStartCode(const uint8_t* packet, size_t length, int nalType, int lastOffset) {
    if (packet == nullptr) {
        return -1;
    }
    for (size_t i = 0; i <= static_cast<size_t>(std::max(lastOffset, 0)) && i + 5 <= length; ++i) {
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 0 && packet[i + 3] == 1 &&
            (packet[i + 4] & 0x1F) == nalType) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int h264_get_resolution(SpsWork& work, const uint8_t* packet, size_t length, int* width, int* height) {
    if (packet == nullptr || length < 5 || packet[0] != 0 || packet[1] != 0 || packet[2] != 0 ||
        packet[3] != 1 || (packet[4] & 0x1F) != 7) {
        return -1;
    }
    // Type 8 is a PPS. It must start within the first 129 offsets, and its offset marks where the
    // SPS ends.
    const int pps = FindStartCode(packet, length, 8, 128);
    // This keeps pps - 4 from going negative.
    if (pps < 4) {
        return -1;
    }
    // The SPS passed on runs from its header byte up to the PPS start code.
    h264_nal_unescape(work, packet + 4, static_cast<size_t>(pps - 4));
    int w = 0;
    int h = 0;
    // A damaged SPS yields 0 × 0 but still returns 0. The function returns -1 only when the packet
    // does not start with an SPS or no PPS follows it.
    if (h264_parse_sps(work, &w, &h) != 0) {
        w = 0;
        h = 0;
    }
    *width = w;
    *height = h;
    return 0;
}
