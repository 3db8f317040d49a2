// libFuzzer target: a recording file's bytes through the AVI index reader, on channel 0 (with audio)
// and channel 3, with a name second taken from the input.
#include "LoadAviIndex.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int nameSecond = size > 0 ? data[size - 1] % 62 : 0;
    const AviMemorySource source(std::span<const uint8_t>(data, size));
    for (const int channel : {0, 3}) {
        RecFileInfo record;
        LoadAviIndex(channel, record, source, "fuzz", nameSecond);
    }
    return 0;
}
