// Packets from a card go to both picture-size readers: neither may read outside them.
#include "viewer/vms_library/decode/H264Sps.h"
#include "viewer/vms_library/decode/Mpeg4Resolution.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SpsWork work;
    int width = 0;
    int height = 0;
    h264_get_resolution(work, data, size, &width, &height);
    h264_nal_unescape(work, data, size);
    h264_parse_sps(work, &width, &height);
    mpeg4_get_resolution(data, size, &width, &height);
    return 0;
}
