/*
 * Reads the coded picture size from the SPS at the head of an H.264 key packet.
 * h264_get_resolution checks for the leading SPS start code and looks for the PPS start code
 * within the first 129 bytes. It hands the bytes in between to h264_nal_unescape, which fills the
 * caller's SpsWork with the NAL header fields and the escape-free payload. h264_parse_sps then
 * reads that payload bit by bit, skipping every field before the macroblock counts, so it must run
 * on a SpsWork that unescape has filled.
 */
#include "SpsWork.h"

namespace {

// Most significant bit first; reads past the end give 0 bits.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : m_data(data), m_bits(length * 8) {}
    bool AtEnd() const { return m_position >= m_bits; }
    // A read past the end still advances the position, so AtEnd stays true and later reads keep
    // giving 0.
    uint32_t Bit() {
        if (m_position >= m_bits) {
            ++m_position;
            return 0;
        }
        const uint32_t bit = (m_data[m_position / 8] >> (7 - m_position % 8)) & 1u;
        ++m_position;
        return bit;
    }
    uint32_t Bits(int n) {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            value = (value << 1) | Bit();
        }
        return value;
    }
    // Exp-Golomb code: count the leading zeros, which also consumes the terminating 1, then read
    // that many bits. For bits 00111 there are 2 zeros, then 11 = 3, giving 4 - 1 + 3 = 6. Capping
    // at 32 zeros keeps the shift and Bits within range.
    uint64_t Ue() {
        int zeros = 0;
        while (zeros < 32 && !AtEnd() && Bit() == 0) {
            ++zeros;
        }
        return (uint64_t{1} << zeros) - 1 + Bits(zeros);
    }
    // Maps the unsigned code onto signed values: 1 gives 1, 2 gives -1, 3 gives 2.
    int64_t Se() {
        const uint64_t k = Ue();
        return (k & 1) ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
    }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_position = 0;
};

// Reads delta values only until next becomes 0. The double modulo keeps next within 0..255 for
// negative deltas: last 8 and delta -10 give -2, then 254.
void SkipScalingList(BitReader& bits, int size) {
    int64_t last = 8;
    int64_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const int64_t delta = bits.Se();
            next = ((last + delta) % 256 + 256) % 256;
        }
        if (next != 0) {
            last = next;
        }
    }
}

} // namespace

int h264_nal_unescape(SpsWork& work, const uint8_t* nal, size_t length) {
    work.rbspLength = 0;
    if (length == 0) {
        work.nalRefIdc = work.nalType = 0;
        return 0;
    }
    work.nalRefIdc = (nal[0] >> 5) & 3;
    work.nalType = nal[0] & 0x1F;
    size_t i = 1;
    // Output stops at kRbspCapacity bytes, and the rest of the input is ignored.
    while (i < length && work.rbspLength < SpsWork::kRbspCapacity) {
        // Needs a byte after the 03, so a 00 00 03 at the very end is copied unchanged.
        if (i + 3 < length && nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) {
            work.rbsp[work.rbspLength++] = 0;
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

int h264_parse_sps(const SpsWork& work, int& width, int& height) {
    if (work.nalType != 7) {
        return 0;
    }
    BitReader bits(work.rbsp.data(), work.rbspLength);
    const uint32_t profile = bits.Bits(8);
    bits.Bits(3); // constraint flags 0-2
    bits.Bits(5);
    bits.Bits(8); // level
    const uint64_t id = bits.Ue();
    if (bits.AtEnd() || id >= 32) {
        return -1;
    }
    // Only these profiles carry the chroma format, bit depth and scaling matrix fields.
    if (profile >= 100 || profile == 44) {
        const uint64_t chromaFormat = bits.Ue();
        if (chromaFormat == 3) {
            bits.Bit();
        }
        bits.Ue(); // luma bit depth
        bits.Ue(); // chroma bit depth
        bits.Bit();
        if (bits.Bit()) { // scaling matrices present
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (bits.Bit()) {
                    SkipScalingList(bits, i < 6 ? 16 : 64);
                }
            }
        }
    }
    bits.Ue(); // log2_max_frame_num_minus4
    const uint64_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();
    } else if (pocType == 1) {
        bits.Bit();
        bits.Se();
        bits.Se();
        const uint64_t cycle = bits.Ue();
        for (uint64_t i = 0; i < cycle && i < 256; ++i) {
            bits.Se();
        }
    } else if (pocType > 2) {
        return -1;
    }
    bits.Ue(); // max_num_ref_frames
    bits.Bit();
    // Counts are stored minus one. A 1080-line stream codes 67, which gives 68 macroblocks, or
    // 1088 lines.
    const uint64_t widthMbs = bits.Ue() + 1;
    const uint64_t heightMaps = bits.Ue() + 1;
    // Sizes no stream has are read as unknown rather than wrapped into small numbers.
    if (widthMbs * 16 > 65536 || heightMaps * 16 > 65536) {
        width = height = 0;
        return 0;
    }
    width = static_cast<int>(widthMbs * 16);
    height = static_cast<int>(heightMaps * 16);
    return 0;
}

int h264_get_resolution(SpsWork& work, const uint8_t* packet, size_t length, int& width, int& height) {
    if (packet == nullptr || length < 5 || packet[0] != 0 || packet[1] != 0 || packet[2] != 0 ||
        packet[3] != 1 || (packet[4] & 0x1F) != 7) {
        return -1;
    }
    // Position 0 holds the SPS, whose type is 7, so it never matches the PPS test. The p + 4 <
    // length condition keeps every read within the packet.
    for (size_t p = 0; p <= 128 && p + 4 < length; ++p) {
        if (packet[p] == 0 && packet[p + 1] == 0 && packet[p + 2] == 0 && packet[p + 3] == 1 &&
            (packet[p + 4] & 0x1F) == 8) {
            width = height = 0;
            // Starting at packet + 4 puts the NAL header byte first, and p - 4 ends the SPS just
            // before the PPS start code.
            if (p > 4) {
                h264_nal_unescape(work, packet + 4, p - 4);
                int w = 0;
                int h = 0;
                if (h264_parse_sps(work, w, h) == 0) {
                    width = w;
                    height = h;
                }
            }
            return 0;
        }
    }
    return -1;
}
