// Helpers of the backup tests: real H.264 from ffmpeg, the recorder's AVI files of a generated card,
// ffprobe queries and a reader of the backup's own index.
#pragma once

#include "viewer/vms_library/backup/BackupMessages.h"
#include "viewer/vms_library/backup/CAVIFile.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace backuptest {

using Bytes = std::vector<uint8_t>;

// One chunk of a recorder file, read through its idx1 (time = second × 1000 + milliseconds).
struct RecorderChunk {
    std::string id;
    bool key = false;
    int timeMs = 0;
    Bytes data;
};
std::vector<RecorderChunk> ReadRecorderChunks(const std::string& path);

// Runs a shell command; answers its standard output. exitCode gets the exit status.
std::string RunCommand(const std::string& command, int* exitCode = nullptr);
// Single-quoted for the shell.
std::string Quote(const std::string& text);

// Access units (AUD dropped, 4-byte start codes) of ffmpeg's encoding of a lavfi source, a key frame
// (with SPS and PPS) every keyInterval frames.
std::vector<Bytes> EncodeH264(const std::string& source, int frames, int keyInterval,
                              const std::string& extraArgs = "");

// A fresh empty folder under the build tree, its own to this run; removed when the test program ends.
std::string FreshDir(const std::string& name);
Bytes ReadFile(const std::string& path);
bool Exists(const std::string& path);

// The "idx1" entries of a backup file (movi list at 2036, index right after it).
struct IndexEntry {
    std::string id;
    uint32_t flags = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};
std::vector<IndexEntry> ReadBackupIndex(const Bytes& file);
// The payloads of the non-empty video chunks, in file order.
std::vector<Bytes> VideoPayloads(const Bytes& file);

// key=value lines of ffprobe -show_entries for one stream selector ("v:0", "a:0").
std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream,
                                               const std::string& entries);
// Frames ffmpeg decodes from the video of path; errors gets its error output (-xerror: stops at one).
int DecodeFrames(const std::string& path, std::string* errors);

uint32_t U32At(const Bytes& b, size_t offset);

// Records what the backup posts.
class PostLog {
public:
    BackupPostMessage Sink();
    std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> Posts() const;
    int Count(uint32_t message) const;

private:
    mutable std::mutex m_lock;
    std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> m_posts;
};

// Waits until the writer has taken every queued record, filled every gap and finished the step it
// was on.
void WaitDrained(CAVIFile& writer);

} // namespace backuptest
