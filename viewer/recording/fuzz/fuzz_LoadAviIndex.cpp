// libFuzzer target: a recording file's bytes through the AVI index reader, on channel 0 (with audio)
// and channel 3, with a name second taken from the input. Checks what the index may hold: every
// frame and audio block inside the file, frame times within the seconds a file can name, counts
// within the reader's limits, audio from channel 0 only.
#include "viewer/recording/LoadAviIndex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetAviIndexDiagnostics(false); // millions of hostile files would flood stderr
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int nameSecond = size > 0 ? data[size - 1] % 62 : 0;
    const AviMemorySource source(std::span<const uint8_t>(data, size));
    for (const int channel : {0, 3}) {
        RecFileInfo record;
        LoadAviIndex(channel, record, source, "fuzz", nameSecond);
        for (int c = 0; c < 4; ++c) {
            const auto& frames = record.frames[c];
            Check(c == channel || frames.empty());
            Check(frames.size() <= kAviMaxFrames);
            for (const FrameEntry& f : frames) {
                Check(uint64_t{f.fileOffset} + f.size <= size);
                // second 0-255 of the index, milliseconds 0-999; the scan counts at most 62 seconds
                Check(f.timeMs >= 0 && f.timeMs <= 255 * 1000 + 999);
            }
            Check(frames.empty() || frames.front().kind == 7); // every frame follows its key frame
        }
        Check(record.audio.size() <= kAviMaxAudio);
        Check(channel == 0 || record.audio.empty());
        for (const AudioEntry& a : record.audio) {
            Check(uint64_t{a.fileOffset} + a.size <= size);
            Check(a.timeMs == AudioEntry::kNoKeyFrame || (a.timeMs >= 0 && a.timeMs <= 255 * 1000 + 999));
        }
        Check(record.lastSecond >= 0 && record.lastSecond <= 256);
        Check(record.firstSecond >= 0 && record.firstSecond <= 63);
    }
    return 0;
}
