/*
 * Test helpers that run ffmpeg and ffprobe through popen, read whole files into byte vectors and
 * parse the RIFF index of both the recorder's files and the backup's output. EncodeH264 writes an
 * encoded stream to a fresh folder, reads it back and splits it into access units at its
 * delimiters. ReadBackupIndex feeds VideoPayloads, and every binary field goes through U32At.
 * PostLog collects the writer's posts under a mutex, and WaitDrained polls the writer under its
 * loop lock until nothing is left to do.
 */
#include "BackupTestSupport.h"
#include "tools/testsupport/ScratchDir.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace backuptest {

namespace fs = std::filesystem;

// Little-endian, as RIFF stores its fields: bytes 01 02 03 04 give 0x04030201. It throws rather
// than read outside the vector, so a truncated file fails the test.
uint32_t U32At(const Bytes& b, size_t offset) {
    if (offset + 4 > b.size()) {
        throw std::runtime_error("read past the end of the file");
    }
    return uint32_t{b[offset]} | uint32_t{b[offset + 1]} << 8 | uint32_t{b[offset + 2]} << 16 |
           uint32_t{b[offset + 3]} << 24;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    // The whole file, byte for byte; an empty file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
    return fs::exists(path);
}

std::vector<RecorderChunk> ReadRecorderChunks(const std::string& path) {
    const Bytes file = ReadFile(path);
    // Starts after the 12-byte RIFF header (id, size, form type) and walks the top-level chunks
    // within the first 512 bytes until it finds the LIST whose type is movi; the end of that list
    // is where idx1 must begin.
    size_t p = 12;
    size_t moviEnd = 0;
    while (p + 12 <= 512 && moviEnd == 0) {
        const uint32_t size = U32At(file, p + 4);
        if (std::memcmp(&file[p], "LIST", 4) == 0 && std::memcmp(&file[p + 8], "movi", 4) == 0) {
            moviEnd = p + 8 + size;
        }
        // Skips the chunk's 8-byte header, its data and the pad byte that keeps RIFF chunks at
        // even sizes: a 13-byte chunk moves p by 8 + 13 + 1 = 22.
        p += 8 + size + (size & 1);
    }
    if (moviEnd == 0 || moviEnd + 8 > file.size() || std::memcmp(&file[moviEnd], "idx1", 4) != 0) {
        throw std::runtime_error("no recorder index in " + path);
    }
    // Each idx1 entry is 16 bytes (id, flags, offset, size), so the count is the idx1 size divided
    // by 16.
    const uint32_t n = U32At(file, moviEnd + 4) / 16;
    std::vector<RecorderChunk> chunks;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = moviEnd + 8 + 16 * size_t{i};
        RecorderChunk c;
        c.id.assign(reinterpret_cast<const char*>(&file[e]), 4);
        // 0x10 is the AVI key frame flag.
        c.key = file[e + 4] == 0x10;
        // The second sits in the byte after the two millisecond bytes, so bytes F4 01 03 give 3 ×
        // 1000 + 500 = 3500.
        c.timeMs = file[e + 7] * 1000 + (file[e + 5] | file[e + 6] << 8);
        const uint32_t offset = U32At(file, e + 8);
        const uint32_t size = U32At(file, e + 12);
        // Offsets count from the start of the file; adding 8 skips the chunk's own id and size.
        c.data.assign(file.begin() + offset + 8, file.begin() + offset + 8 + size);
        chunks.push_back(std::move(c));
    }
    return chunks;
}

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A quote closes the string, adds an escaped quote and reopens the string: it's becomes
        // 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string RunCommand(const std::string& command, int* exitCode) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string out;
    char buffer[4096];
    size_t n;
    // Reads standard output until end of file; standard error is not captured and goes wherever
    // the command sends it.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    // pclose waits for the command to end; an exit by signal gives -1 instead of a status.
    const int status = ::pclose(pipe);
    if (exitCode != nullptr) {
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return out;
}

std::string FreshDir(const std::string& name) {
    // A new folder on every call, of a name no other test or run of the suite has.
    return testsupport::NewProgramScratchDir("backup-" + name).string();
}

std::vector<Bytes> EncodeH264(const std::string& source, int frames, int keyInterval,
                              const std::string& extraArgs) {
    // Each call gets its own folder name, so two encodes in one run never share out.h264.
    static int counter = 0;
    const std::string dir = FreshDir("encode-" + std::to_string(counter++));
    const std::string out = dir + "/out.h264";
    int code = 0;
    // -bf 0, equal -g and -keyint_min, and scene-cut detection turned off put a key frame exactly
    // every keyInterval frames. aud=1 writes the access unit delimiters used below to split
    // frames, and repeat-headers=1 repeats SPS and PPS before each key frame.
    RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i " + Quote(source) + " -frames:v " + std::to_string(frames) +
            " -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p -bf 0 -g " +
            std::to_string(keyInterval) + " -keyint_min " + std::to_string(keyInterval) +
            " -sc_threshold 0 -x264-params aud=1:repeat-headers=1 " + extraArgs + " -f h264 " + Quote(out),
        &code);
    if (code != 0) {
        throw std::runtime_error("ffmpeg failed for " + source);
    }
    const Bytes stream = ReadFile(out);
    // The folder is removed once the stream is in memory.
    fs::remove_all(dir);

    // NAL units between start codes; an access unit delimiter (type 9) starts the next unit.
    std::vector<std::pair<size_t, size_t>> nals;
    size_t i = 0;
    while (i + 3 <= stream.size()) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (!nals.empty()) {
                size_t end = i;
                // Zero bytes just before a start code belong to the start code, not to the
                // previous unit: a unit at 4 in 00 00 00 01 09 F0 00 00 00 01 ends at 6 and holds
                // 09 F0.
                while (end > nals.back().first && stream[end - 1] == 0) {
                    --end;
                }
                nals.back().second = end;
            }
            // The end is provisional; the next start code, if there is one, shortens it.
            nals.emplace_back(i + 3, stream.size());
            i += 3;
        } else {
            ++i;
        }
    }
    std::vector<Bytes> units;
    Bytes current;
    for (const auto& [begin, end] : nals) {
        // The low five bits of the first byte are the NAL type. Type 9, an access unit delimiter,
        // closes the unit collected so far and is itself dropped. A stream without any delimiter
        // comes back as one unit.
        if ((stream[begin] & 0x1F) == 9) {
            if (!current.empty()) {
                units.push_back(std::move(current));
            }
            current.clear();
            continue;
        }
        const uint8_t startCode[4] = {0, 0, 0, 1};
        current.insert(current.end(), startCode, startCode + 4);
        current.insert(current.end(), stream.begin() + static_cast<long>(begin),
                       stream.begin() + static_cast<long>(end));
    }
    if (!current.empty()) {
        units.push_back(std::move(current));
    }
    return units;
}

std::vector<IndexEntry> ReadBackupIndex(const Bytes& file) {
    // The movi LIST header is expected at byte 2036, with its size at 2040 and its data from 2044,
    // so idx1 follows at once: a list of size 4, holding only the word movi, puts idx1 at 2048.
    if (file.size() < 2048 || std::memcmp(&file[2036], "LIST", 4) != 0) {
        throw std::runtime_error("no movie list at 2036");
    }
    const size_t idx1 = 2044 + U32At(file, 2040);
    if (idx1 + 8 > file.size() || std::memcmp(&file[idx1], "idx1", 4) != 0) {
        throw std::runtime_error("idx1 does not follow the movie list");
    }
    // Same 16-byte entries as the recorder's index, but here flags and offset are kept as they are
    // stored.
    const uint32_t n = U32At(file, idx1 + 4) / 16;
    std::vector<IndexEntry> entries;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = idx1 + 8 + 16 * size_t{i};
        IndexEntry entry;
        entry.id.assign(reinterpret_cast<const char*>(&file[e]), 4);
        entry.flags = U32At(file, e + 4);
        entry.offset = U32At(file, e + 8);
        entry.size = U32At(file, e + 12);
        entries.push_back(entry);
    }
    return entries;
}

std::vector<Bytes> VideoPayloads(const Bytes& file) {
    std::vector<Bytes> payloads;
    for (const IndexEntry& e : ReadBackupIndex(file)) {
        // 00db is the video chunk id; entries of size 0 are the empty chunks of filler seconds,
        // and they are skipped.
        if (e.id == "00db" && e.size > 0) {
            payloads.emplace_back(file.begin() + e.offset + 8, file.begin() + e.offset + 8 + e.size);
        }
    }
    return payloads;
}

std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream,
                                               const std::string& entries) {
    // Standard error is not redirected, so ffprobe's messages never enter the map.
    const std::string out = RunCommand("ffprobe -v error -select_streams " + stream + " -show_entries " +
                                       entries + " -of default=nw=1 " + Quote(path));
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // A key that appears again keeps its first value.
        if (eq != std::string::npos && values.count(line.substr(0, eq)) == 0) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

int DecodeFrames(const std::string& path, std::string* errors) {
    const std::string errFile = path + ".decode-errors";
    // -xerror stops at the first decode error. framemd5 writes one line per decoded frame to
    // standard output, while standard error goes to a file next to path, which is removed even
    // when errors is null.
    const std::string out = RunCommand("ffmpeg -nostdin -v error -xerror -i " + Quote(path) +
                                       " -map 0:v -f framemd5 - 2>" + Quote(errFile));
    if (errors != nullptr) {
        const Bytes e = ReadFile(errFile);
        errors->assign(e.begin(), e.end());
    }
    std::filesystem::remove(errFile);
    int frames = 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // framemd5 header lines start with '#'; every other non-empty line is one frame.
        if (!line.empty() && line[0] != '#') {
            ++frames;
        }
    }
    return frames;
}

BackupPostMessage PostLog::Sink() {
    // The sink keeps a pointer to this log, so the log must outlive every use of the sink. The
    // mutex lets posts arrive while Posts or Count read.
    return [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        std::lock_guard lock(m_lock);
        m_posts.emplace_back(message, wParam, lParam);
    };
}

std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> PostLog::Posts() const {
    std::lock_guard lock(m_lock);
    // A copy taken under the lock, so the caller can read it without holding the lock.
    return m_posts;
}

int PostLog::Count(uint32_t message) const {
    std::lock_guard lock(m_lock);
    int n = 0;
    for (const auto& post : m_posts) {
        n += std::get<0>(post) == message ? 1 : 0;
    }
    return n;
}

void WaitDrained(CAVIFile& writer) {
    // The writer pops a record, or fills one second of a gap, inside its loop lock: asked under that
    // lock, "no work left" means it has finished everything it took.
    for (;;) {
        {
            // The lock is released before the sleep so the writer can take it and make progress.
            // The loop never ends if the writer never runs out of work.
            std::lock_guard loop(writer.WriterLoopLock());
            if (!writer.HasWork()) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace backuptest
