/*
 * Test helpers built on ffmpeg and shared buffers. Encode runs ffmpeg through the shell to write
 * an H.264 stream with access-unit delimiters, then splits it at them. FfmpegDecode converts a
 * stream to raw pictures. FfmpegCpuPerPicture forks ffmpeg without a shell and measures its CPU
 * time from wait4 resource usage. Psnr compares two byte buffers. ScratchDir caches one folder per
 * name behind a mutex, so every caller in the process gets the same folder for a name.
 */
#include "TestClip.h"
#include "tools/testsupport/ScratchDir.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testclip {

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Any nonzero status from std::system, whether the shell could not run or the command exited with
// an error, becomes an exception that carries the command text.
void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

// Splits an elementary stream at its access-unit delimiters and drops the delimiters.
std::vector<std::vector<uint8_t>> SplitUnits(const std::vector<uint8_t>& es) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 5 <= es.size(); ++i) {
        // An access-unit delimiter is a four-byte start code followed by a NAL header whose low
        // five bits are type 9.
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 && (es[i + 4] & 0x1F) == 9) {
            starts.push_back(i);
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        // Skips the 4-byte start code, the NAL header and the one-byte delimiter payload, six
        // bytes in all.
        size_t begin = starts[k] + 6; // 00 00 00 01 09 F0
        std::vector<uint8_t> unit;
        // When the next NAL uses a three-byte start code 00 00 01, a leading zero is prepended so
        // every unit begins 00 00 00 01.
        if (begin + 3 <= end && es[begin] == 0 && es[begin + 1] == 0 && es[begin + 2] == 1) {
            unit.push_back(0);
        }
        unit.insert(unit.end(), es.begin() + static_cast<ptrdiff_t>(begin),
                    es.begin() + static_cast<ptrdiff_t>(end));
        units.push_back(std::move(unit));
    }
    return units;
}

} // namespace

std::string ScratchDir(const std::string& name) {
    // One folder per name and test program, of a name no other program or run has.
    static std::mutex lock;
    static std::map<std::string, std::string> dirs; // guarded by lock
    std::lock_guard guard(lock);
    // For a new name, operator[] inserts an empty string, which the check below fills; later calls
    // with that name return the same folder.
    auto& dir = dirs[name];
    if (dir.empty()) {
        dir = testsupport::NewProgramScratchDir(name).string();
    }
    return dir;
}

Clip Encode(const std::string& dir, const std::string& name, int width, int height, int frames,
            const std::string& source, int gop) {
    Clip clip;
    clip.path = dir + "/" + name + ".h264";
    clip.width = width;
    clip.height = height;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // A source that already carries options, such as "color=c=red", takes more after ':'. A bare
    // one needs '=' first, as in "testsrc2=size=704x480:rate=30".
    const char* sep = source.find('=') == std::string::npos ? "=" : ":";
    // aud=1 writes the delimiters SplitUnits cuts at, and repeat-headers=1 repeats SPS and PPS
    // before each key frame.
    Run("ffmpeg -nostdin -y -loglevel error -f lavfi -i '" + source + sep + "size=" + size +
        ":rate=30' -frames:v " + std::to_string(frames) +
        " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0 -g " + std::to_string(gop) +
        " -x264-params aud=1:repeat-headers=1 -f h264 '" + clip.path + "'");
    clip.units = SplitUnits(ReadFile(clip.path));
    return clip;
}

std::vector<uint8_t> FfmpegDecode(const std::string& streamPath, const std::string& pixFmt) {
    // The raw file goes next to the stream, for example clip.h264.bgra.raw; -y overwrites a file
    // left by an earlier run.
    const std::string out = streamPath + "." + pixFmt + ".raw";
    Run("ffmpeg -nostdin -y -loglevel error -threads 1 -i '" + streamPath + "' -f rawvideo -pix_fmt " +
        pixFmt + " '" + out + "'");
    return ReadFile(out);
}

namespace {

// Runs `copies` ffmpeg processes at once with one argument list (no shell) and answers the CPU seconds
// they used together, or -1.
double RunFfmpegCpu(const std::vector<std::string>& args, int copies) {
    std::vector<char*> argv;
    // execvp searches PATH for "ffmpeg"; exec requires argv[0] first and a terminating nullptr.
    argv.push_back(const_cast<char*>("ffmpeg"));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<pid_t> children;
    for (int c = 0; c < copies; ++c) {
        const pid_t pid = fork();
        if (pid == 0) {
            execvp("ffmpeg", argv.data());
            // The child reaches this line only if exec failed. _exit(127) ends it without running
            // the parent's exit handlers or flushing stdio buffers copied by fork.
            _exit(127);
        }
        if (pid > 0) {
            children.push_back(pid);
        }
    }
    // A failed fork (negative pid) leaves fewer children than copies, which makes the result -1.
    bool ok = static_cast<int>(children.size()) == copies;
    double cpu = 0;
    for (const pid_t pid : children) {
        int status = 0;
        rusage usage{};
        // wait4 reports each child's own user and system time, and these are summed over all
        // children.
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            // 127 is the status the child uses when execvp fails.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
                std::fprintf(stderr, "ffmpeg not found\n");
            }
            ok = false;
        }
        auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6; };
        cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return ok ? cpu : -1;
}

std::vector<std::string> AnchorArgs(const std::string& streamPath, const std::string& pixFmt, int frames) {
    std::vector<std::string> args = {"-nostdin", "-loglevel", "error", "-threads", "1", "-i", streamPath,
                                     "-frames:v", std::to_string(frames)};
    // An empty pixFmt adds no conversion, so with the null muxer only decoding is timed.
    if (!pixFmt.empty()) {
        args.insert(args.end(), {"-pix_fmt", pixFmt});
    }
    args.insert(args.end(), {"-f", "null", "-"});
    return args;
}

} // namespace

double FfmpegCpuPerPicture(const std::string& streamPath, const std::string& pixFmt, int frames, int streams) {
    const double once = RunFfmpegCpu(AnchorArgs(streamPath, pixFmt, frames), streams);
    // Subtracting the N-picture run from the 2N-picture run cancels start-up and shutdown. Once
    // 1.2 s, twice 2.0 s, frames 100 and streams 2 give 0.8 / 200 = 0.004 s.
    const double twice = RunFfmpegCpu(AnchorArgs(streamPath, pixFmt, 2 * frames), streams);
    // Both runs have already happened by this check, even when frames or streams is not positive.
    if (once < 0 || twice < 0 || frames <= 0 || streams <= 0) {
        return -1;
    }
    return (twice - once) / (static_cast<double>(frames) * streams);
}

std::string FfmpegAnchorCommand(const std::string& pixFmt) {
    // Text for reports only; CLIP and {N, 2N} are placeholders, not runnable arguments.
    return "ffmpeg -nostdin -loglevel error -threads 1 -i CLIP -frames:v {N, 2N}" +
           (pixFmt.empty() ? std::string() : " -pix_fmt " + pixFmt) + " -f null -";
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t length) {
    double sum = 0;
    for (size_t i = 0; i < length; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    // A zero sum or zero length would divide by zero below, so 99 dB is returned instead.
    if (sum == 0 || length == 0) {
        return 99.0;
    }
    // 10 log10(255² / MSE): an MSE of 1 gives about 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(length)));
}

} // namespace testclip
