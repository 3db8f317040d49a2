#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small H.264 clips for tests, encoded by Debian's ffmpeg (libx264) the way the recorder writes them:
// SPS and PPS in front of every key frame, no B-frames, one access unit per packet.
namespace testclip {

struct Clip {
    std::string path;                        // the elementary stream on disk
    std::vector<std::vector<uint8_t>> units; // access units, each starting 00 00 00 01 (no delimiter)
    int width = 0;
    int height = 0;
};

// A folder of its own below the build tree for one test program's files.
std::string ScratchDir(const std::string& name);

// Encodes `frames` pictures of ffmpeg's test source `source` (e.g. "testsrc2", "color=c=red") at the
// given size into dir/name.h264 and splits it into access units. Key frames every `gop` pictures.
Clip Encode(const std::string& dir, const std::string& name, int width, int height, int frames,
            const std::string& source = "testsrc2", int gop = 30);

// ffmpeg's own single-threaded decode of a stream file into raw pictures of pixel format pixFmt
// (yuv420p, bgra, bgr24, rgb565le, yuyv422), all frames back to back.
std::vector<uint8_t> FfmpegDecode(const std::string& streamPath, const std::string& pixFmt);

// CPU seconds (user + system, all its threads) that `ffmpeg -threads 1 -i streamPath [-pix_fmt pixFmt]
// -f null -` spends on one more picture: ffmpeg runs twice, stopping after `frames` and after 2 x
// `frames` pictures, and the difference is divided by `frames`, so start-up and the end of the run
// cancel. pixFmt empty: decode only. The stream must hold at least 2 x frames pictures. With streams > 1,
// that many ffmpeg processes decode the stream at the same time (as the engine's decode threads do) and
// the figure is per picture of any of them. -1 on failure.
double FfmpegCpuPerPicture(const std::string& streamPath, const std::string& pixFmt, int frames,
                           int streams = 1);

// The anchor command FfmpegCpuPerPicture runs, for reports.
std::string FfmpegAnchorCommand(const std::string& pixFmt);

// Peak signal-to-noise ratio of two byte sequences of the same length, in dB (99 when equal).
double Psnr(const uint8_t* a, const uint8_t* b, size_t length);

} // namespace testclip
