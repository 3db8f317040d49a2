#include "Mpeg4Resolution.h"

namespace {

// Most-significant-bit-first reader over [data, data + length); reading past the end sets failed and
// yields zeros.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : m_data(data), m_bits(length * 8) {}

    uint32_t Read(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value = value << 1 | Bit();
        }
        return value;
    }
    uint32_t Bit() {
        if (m_position >= m_bits) {
            m_failed = true;
            return 0;
        }
        const uint32_t bit = m_data[m_position / 8] >> (7 - m_position % 8) & 1u;
        ++m_position;
        return bit;
    }
    // A marker bit is always 1; a 0 means the header is not what it claims to be.
    void Marker() {
        if (Bit() != 1) {
            m_failed = true;
        }
    }
    bool Failed() const { return m_failed; }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_position = 0;
    bool m_failed = false;
};

constexpr uint8_t kVisualObjectSequenceEnd = 0xB1;
constexpr uint8_t kVopStart = 0xB6;
constexpr uint8_t kVolFirst = 0x20;
constexpr uint8_t kVolLast = 0x2F;
constexpr uint32_t kShapeRectangular = 0;
constexpr uint32_t kAspectExtendedPar = 0xF;

// Bits of vop_time_increment: enough for resolution - 1, at least one.
int TimeIncrementBits(uint32_t resolution) {
    int bits = 0;
    for (uint32_t v = resolution - 1; v != 0; v >>= 1) {
        ++bits;
    }
    return bits < 1 ? 1 : bits;
}

// The VOL header after its start code, read up to the picture size.
bool ParseVol(const uint8_t* data, size_t length, int* width, int* height) {
    BitReader r(data, length);
    r.Bit();   // random_accessible_vol
    r.Read(8); // video_object_type_indication
    if (r.Bit() != 0) { // is_object_layer_identifier
        r.Read(4);      // video_object_layer_verid
        r.Read(3);      // video_object_layer_priority
    }
    if (r.Read(4) == kAspectExtendedPar) { // aspect_ratio_info
        r.Read(8);                         // par_width
        r.Read(8);                         // par_height
    }
    if (r.Bit() != 0) { // vol_control_parameters
        r.Read(2);      // chroma_format
        r.Bit();        // low_delay
        if (r.Bit() != 0) { // vbv_parameters
            r.Read(15);     // first_half_bit_rate
            r.Marker();
            r.Read(15); // latter_half_bit_rate
            r.Marker();
            r.Read(15); // first_half_vbv_buffer_size
            r.Marker();
            r.Read(3);  // latter_half_vbv_buffer_size
            r.Read(11); // first_half_vbv_occupancy
            r.Marker();
            r.Read(15); // latter_half_vbv_occupancy
            r.Marker();
        }
    }
    // Only a rectangular layer carries a size; the shape extension of a grayscale layer is not
    // needed to see that.
    if (r.Read(2) != kShapeRectangular) { // video_object_layer_shape
        return false;
    }
    r.Marker();
    const uint32_t resolution = r.Read(16); // vop_time_increment_resolution, never 0
    if (resolution == 0) {
        return false;
    }
    r.Marker();
    if (r.Bit() != 0) { // fixed_vop_rate
        r.Read(TimeIncrementBits(resolution)); // fixed_vop_time_increment
    }
    r.Marker();
    const uint32_t w = r.Read(13); // video_object_layer_width
    r.Marker();
    const uint32_t h = r.Read(13); // video_object_layer_height
    r.Marker();
    if (r.Failed() || w == 0 || h == 0 || w > static_cast<uint32_t>(kMpeg4MaxWidth) ||
        h > static_cast<uint32_t>(kMpeg4MaxHeight)) {
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

} // namespace

int mpeg4_get_resolution(const uint8_t* data, size_t length, int* width, int* height) {
    if (data == nullptr || width == nullptr || height == nullptr) {
        return 1;
    }
    // Walk the start codes (visual object sequence, visual object, user data, group of VOPs ...) to
    // the first VOL; a picture or the sequence end before it means the headers carry no size.
    for (size_t i = 0; i + 4 <= length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const uint8_t code = data[i + 3];
        if (code >= kVolFirst && code <= kVolLast) {
            return ParseVol(data + i + 4, length - i - 4, width, height) ? 0 : 1;
        }
        if (code == kVopStart || code == kVisualObjectSequenceEnd) {
            return 1;
        }
        i += 3;
    }
    return 1;
}
