// Packets with arbitrary channels, times, milliseconds, kinds and bytes go through the backup's data
// call into a scratch folder. Whatever they say, the bytes written stay within what the backup's range
// can hold (plus the video bytes that were fed), and nothing crashes or leaks.
//
// Each input must be cheap, so the bounds are the smallest that still reach every path of the writer:
// a range of at most 12 seconds (gap filling, the three-second audio groups, a full range) and six
// channels (no channel below and above the range, the start channel, two more, and the last one);
// every channel that opens costs a writer thread.
//
// Input: byte 0 the range in seconds (1 + byte % 12), byte 1 switches (1: decode mode, 2: file-name
// switch, 4: no SAMI file), then packets: channel (byte % 6 picks -1, 0, 1, 2, 15 or 16), kind (bits 0-1: template 0 none, 1 an H.264
// key frame's SPS and PPS, 2 MPEG-4 stream headers, 3 an H.264 P slice start code; bit 2: key flag;
// bit 3: audio; bit 4: the time word is a wild absolute time), time word (int16, little-endian: seconds
// after the previous packet, or from the start × 65536 when wild), milliseconds (uint16), payload
// length (uint16), then that many payload bytes (fewer at the end of the input), put after the
// template.
#include "viewer/vms_library/backup/CAvimaker.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int64_t kStart = 1458043200; // 2016-03-15 12:00:00 UTC
constexpr std::array<int, 6> kChannels = {-1, 0, 1, 2, CAvimaker::kChannelCount - 1, CAvimaker::kChannelCount};

const std::vector<uint8_t> kH264Key = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x05, 0x87, 0xEC, 0x04, 0x40, 0x00, 0x00, 0x03, 0x00,
    0x40, 0x00, 0x00, 0x0F, 0x03, 0xC5, 0x0A, 0xA8, 0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x0F, 0xC8, 0x00, 0x00,
    0x00, 0x01, 0x65, 0x88, 0x84, 0x3A, 0x0C, 0x60, 0x01, 0x41, 0x01, 0x11, 0x08, 0x41, 0xC7, 0x9A, 0x63, 0xC0};
const std::vector<uint8_t> kMpeg4Headers = {
    0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x01, 0x20, 0x00, 0xC4, 0x8D, 0x88, 0x00, 0xF5, 0x0B, 0x04, 0x1E, 0x14, 0x43, 0x00, 0x00, 0x01, 0xB2,
    0x4C, 0x61, 0x76, 0x63, 0x35, 0x39, 0x2E, 0x33, 0x37, 0x2E, 0x31, 0x30, 0x30, 0x00, 0x00, 0x01, 0xB3,
    0x00, 0x10, 0x07, 0x00, 0x00, 0x01, 0xB6, 0x10, 0x60, 0x8D, 0x82, 0xE3, 0x20, 0x90, 0xC0};
const std::vector<uint8_t> kH264P = {0x00, 0x00, 0x00, 0x01, 0x41, 0x9A};

// A scratch folder of this process, removed when it ends. It lies in memory (/dev/shm) where there is
// such a file system, so that an input costs no disk work: the backup's files are written and removed
// once per input.
class Scratch {
public:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        if (::access("/dev/shm", W_OK | X_OK) == 0) {
            parent = "/dev/shm";
        }
        std::string pattern = parent + "/fuzz_backup_input-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        m_root = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    const fs::path& Root() const { return m_root; }

private:
    fs::path m_root;
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t Word() {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    const uint8_t* Take(size_t& length) {
        length = std::min(length, m_size - std::min(m_at, m_size));
        const uint8_t* p = m_data + m_at;
        m_at += length;
        return p;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

uint64_t BytesUnder(const fs::path& root, int* aviFiles) {
    uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            total += entry.file_size();
            *aviFiles += entry.path().extension() == ".avi" ? 1 : 0;
        }
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    if (size < 2) {
        return 0;
    }
    Input in(data, size);
    const int64_t range = 1 + in.Byte() % 12;
    const uint8_t switches = in.Byte();

    const fs::path run = scratch.Root() / "run";
    fs::remove_all(run);
    fs::create_directories(run);
    // With the file-name switch the start channel's files are named after the folder text itself, so
    // they land beside it, inside the run folder.
    const std::string folder = (run / "backup").string();
    fs::create_directories(folder);

    uint64_t videoFed = 0;
    {
        CAvimaker backup;
        backup.SetDataPause([] {});
        if (backup.StartBackup(nullptr, kStart, kStart + range, folder, 0, switches & 1) != 0) {
            std::abort();
        }
        backup.UseFileName(switches & 2 ? 1 : 0);
        backup.UseSmi(switches & 4 ? 0 : 1);

        int64_t time = kStart;
        std::vector<uint8_t> packet;
        while (!in.Empty()) {
            const int channel = kChannels[in.Byte() % kChannels.size()];
            const uint8_t kind = in.Byte();
            const int16_t timeWord = static_cast<int16_t>(in.Word());
            const int milliseconds = in.Word();
            size_t length = in.Word();
            const uint8_t* payload = in.Take(length);

            // The control takes times as 32-bit seconds.
            time = kind & 0x10 ? kStart + int64_t{timeWord} * 65536 : time + timeWord;
            time = std::clamp<int64_t>(time, INT32_MIN, INT32_MAX);
            packet.clear();
            switch (kind & 3) {
            case 1: packet = kH264Key; break;
            case 2: packet = kMpeg4Headers; break;
            case 3: packet = kH264P; break;
            default: break;
            }
            packet.insert(packet.end(), payload, payload + length);
            const bool audio = (kind & 0x08) != 0;
            if (!audio) {
                videoFed += packet.size() + 1; // with the pad byte of an odd chunk
            }
            SetLocalAviBackupData(&backup, channel, time, milliseconds, packet.data(),
                                  static_cast<int>(packet.size()), audio ? 1 : 0, kind & 0x04 ? 1 : 0);
        }
        backup.CloseOutputFile();
    }

    // Per channel file: header and index head; per second 30 video chunk headers and index entries;
    // per group of three seconds at most three silence chunks; the SAMI head and a line a second.
    const uint64_t seconds = static_cast<uint64_t>(range) + 1;
    const uint64_t perFile = 2048 + 8 + seconds * 30 * (8 + 16) + (seconds / 3 + 1) * 3 * (16000 + 8 + 16) +
                             1024 + folder.size() + (seconds + 1) * 128;
    int aviFiles = 0;
    const uint64_t written = BytesUnder(run, &aviFiles);
    if (aviFiles > CAvimaker::kChannelCount ||
        written > static_cast<uint64_t>(aviFiles) * perFile + videoFed) {
        std::fprintf(stderr, "backup of %lld s wrote %llu bytes in %d files (video fed %llu)\n",
                     static_cast<long long>(range), static_cast<unsigned long long>(written), aviFiles,
                     static_cast<unsigned long long>(videoFed));
        std::abort();
    }
    fs::remove_all(run);
    return 0;
}
