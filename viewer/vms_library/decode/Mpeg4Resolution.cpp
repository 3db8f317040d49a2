#include "Mpeg4Resolution.h"

#include <cstring>
#include <mutex>
#include <vector>

#include <xvid.h>

int mpeg4_get_resolution(const uint8_t* data, size_t length, int* width, int* height) {
    if (data == nullptr || length == 0 || length > (16u << 20) || width == nullptr || height == nullptr) {
        return 1;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        xvid_gbl_init_t init{};
        init.version = XVID_VERSION;
        xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    });
    xvid_dec_create_t create{};
    create.version = XVID_VERSION;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || create.handle == nullptr) {
        return 1;
    }
    // The reader may look a few bytes ahead: it gets a zero-padded copy.
    std::vector<uint8_t> copy(length + 64, 0);
    std::memcpy(copy.data(), data, length);
    int result = 1;
    size_t offset = 0;
    // A header, then at most a few more units: the VOL comes first in a stream's key packet.
    for (int step = 0; step < 8 && offset < length; ++step) {
        xvid_dec_frame_t frame{};
        frame.version = XVID_VERSION;
        frame.bitstream = copy.data() + offset;
        frame.length = static_cast<int>(length - offset);
        frame.output.csp = XVID_CSP_NULL;
        xvid_dec_stats_t stats{};
        stats.version = XVID_VERSION;
        const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
        if (stats.type == XVID_TYPE_VOL) {
            if (stats.data.vol.width > 0 && stats.data.vol.height > 0) {
                *width = stats.data.vol.width;
                *height = stats.data.vol.height;
                result = 0;
            }
            break;
        }
        if (used <= 0) {
            break;
        }
        offset += static_cast<size_t>(used);
    }
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    return result;
}
