#pragma once

// Cards of realistic recordings for the index benchmarks, written without encoding any video.
//
// Each channel file has the recorder's layout (RIFF/AVI header with hdrl, one video and one audio
// stream, a movi list that starts inside the first 512 bytes and the recorder's idx1 directly after
// it, second and milliseconds in each entry), laid out as tools/make_test_card.py lays out its files.
// The chunks of the movi list are a hole of the right length: the index reads only the header and
// idx1, and a sparse file keeps a 24-hour card at about 36 KiB of disk a file. A file holds one
// minute at 30 frames a second (a key frame every second) with one audio chunk after each key frame:
// 1,800 video entries and 60 audio entries.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace benchsupport {

struct SyntheticCardShape {
    int hours = 24;
    int recordingsPerHour = 60;
    int channels = 4;
    int fps = 30;
    int seconds = 60;
};

struct SyntheticFile {
    std::string path;
    int channel = 0;
    int nameSecond = 0;
    uint64_t entries = 0; // idx1 entries (video and audio)
};

namespace synthetic {

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void PutId(std::vector<uint8_t>& b, const char* id) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(id[i]));
    }
}
inline std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    PutId(c, id);
    Put32(c, static_cast<uint32_t>(data.size()));
    c.insert(c.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) {
        c.push_back(0);
    }
    return c;
}
inline std::vector<uint8_t> List(const char* type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> c;
    PutId(c, "LIST");
    Put32(c, static_cast<uint32_t>(body.size() + 4));
    PutId(c, type);
    c.insert(c.end(), body.begin(), body.end());
    return c;
}
inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

constexpr uint32_t kAudioBytesPerSecond = 32000; // 16 kHz mono 16-bit

// The hdrl list as the recorder writes it: avih, a video strl (H264) and an audio strl (PCM).
inline std::vector<uint8_t> Header(const SyntheticCardShape& s, uint32_t maxChunk) {
    const uint32_t frames = static_cast<uint32_t>(s.fps * s.seconds);
    const uint32_t width = 1280, height = 720;
    std::vector<uint8_t> avih;
    for (uint32_t v : {1000000u / static_cast<uint32_t>(s.fps), maxChunk * static_cast<uint32_t>(s.fps), 0u, 0x10u,
                       frames, 0u, 2u, maxChunk, width, height, 0u, 0u, 0u, 0u}) {
        Put32(avih, v);
    }
    std::vector<uint8_t> strhV;
    PutId(strhV, "vids");
    PutId(strhV, "H264");
    for (uint32_t v : {0u}) {
        Put32(strhV, v);
    }
    Put16(strhV, 0);
    Put16(strhV, 0);
    for (uint32_t v : {0u, 1u, static_cast<uint32_t>(s.fps), 0u, frames, maxChunk, 0xFFFFFFFFu, 0u}) {
        Put32(strhV, v);
    }
    for (uint32_t v : {0u, 0u, width, height}) {
        Put16(strhV, v);
    }
    std::vector<uint8_t> strfV;
    Put32(strfV, 40);
    Put32(strfV, width);
    Put32(strfV, height);
    Put16(strfV, 1);
    Put16(strfV, 24);
    PutId(strfV, "H264");
    for (uint32_t v : {width * height * 3, 0u, 0u, 0u, 0u}) {
        Put32(strfV, v);
    }
    std::vector<uint8_t> strhA;
    PutId(strhA, "auds");
    Put32(strhA, 0);
    Put32(strhA, 0);
    Put16(strhA, 0);
    Put16(strhA, 0);
    for (uint32_t v : {0u, 2u, kAudioBytesPerSecond, 0u, static_cast<uint32_t>(s.seconds) * 16000u,
                       kAudioBytesPerSecond, 0xFFFFFFFFu, 2u}) {
        Put32(strhA, v);
    }
    for (int i = 0; i < 4; ++i) {
        Put16(strhA, 0);
    }
    std::vector<uint8_t> strfA;
    for (uint32_t v : {1u, 1u}) {
        Put16(strfA, v);
    }
    Put32(strfA, 16000);
    Put32(strfA, kAudioBytesPerSecond);
    for (uint32_t v : {2u, 16u, 0u}) {
        Put16(strfA, v);
    }
    std::vector<uint8_t> body = Chunk("avih", avih);
    std::vector<uint8_t> video = Chunk("strh", strhV);
    Append(video, Chunk("strf", strfV));
    Append(body, List("strl", video));
    std::vector<uint8_t> audio = Chunk("strh", strhA);
    Append(audio, Chunk("strf", strfA));
    Append(body, List("strl", audio));
    return List("hdrl", body);
}

// Writes one channel file; returns its idx1 entry count. seed varies the frame sizes per file.
inline uint64_t WriteFile(const std::string& path, const SyntheticCardShape& s, int nameSecond, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    struct Item {
        bool audio;
        bool key;
        int timeMs;
        uint32_t size;
    };
    std::vector<Item> items;
    uint32_t maxChunk = kAudioBytesPerSecond;
    for (int i = 0; i < s.fps * s.seconds; ++i) {
        const bool key = i % s.fps == 0;
        // About 3 Mbit/s: a key frame of 36-44 kB, other frames of 9-13 kB.
        const uint32_t size = key ? 36000 + next() % 8000 : 9000 + next() % 4000;
        const int timeMs = nameSecond * 1000 + i * 1000 / s.fps;
        items.push_back({false, key, timeMs, size});
        maxChunk = std::max(maxChunk, size);
        if (key) {
            items.push_back({true, false, timeMs, kAudioBytesPerSecond});
        }
    }
    const std::vector<uint8_t> hdrl = Header(s, maxChunk);
    const uint64_t moviList = 12 + hdrl.size();
    uint64_t pos = moviList + 12;
    std::vector<uint8_t> idx1;
    idx1.reserve(8 + 16 * items.size());
    PutId(idx1, "idx1");
    Put32(idx1, static_cast<uint32_t>(16 * items.size()));
    for (const Item& item : items) {
        PutId(idx1, item.audio ? "01wb" : "00db");
        idx1.push_back(item.key || item.audio ? 0x10 : 0);
        Put16(idx1, static_cast<uint32_t>(item.timeMs % 1000));
        idx1.push_back(static_cast<uint8_t>(item.timeMs / 1000));
        Put32(idx1, static_cast<uint32_t>(pos));
        Put32(idx1, item.size);
        pos += 8 + item.size + (item.size & 1);
    }
    const uint64_t moviBytes = pos - (moviList + 12);
    const uint64_t fileSize = pos + idx1.size();
    std::vector<uint8_t> head;
    PutId(head, "RIFF");
    Put32(head, static_cast<uint32_t>(fileSize - 8));
    PutId(head, "AVI ");
    Append(head, hdrl);
    PutId(head, "LIST");
    Put32(head, static_cast<uint32_t>(moviBytes + 4));
    PutId(head, "movi");

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        ::pwrite(fd, idx1.data(), idx1.size(), static_cast<off_t>(pos)) != static_cast<ssize_t>(idx1.size()) ||
        ::close(fd) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return items.size();
}

} // namespace synthetic

// The files of a synthetic card under OSTRAKEL_BINARY_DIR/benchcards/<name>/, written on first use
// (a stamp file naming the shape marks a complete card). Recordings start at 2016-03-15 00:00:00, one
// a minute from minute 0 of each hour; the root returned ends with '/'.
inline std::string SyntheticCard(const std::string& name, const SyntheticCardShape& s,
                                 std::vector<SyntheticFile>& files) {
    namespace fs = std::filesystem;
    const std::string root = std::string(OSTRAKEL_BINARY_DIR) + "/benchcards/" + name + "/";
    char shape[128];
    std::snprintf(shape, sizeof shape, "%d hours x %d recordings x %d channels, %d fps x %d s\n", s.hours,
                  s.recordingsPerHour, s.channels, s.fps, s.seconds);
    const std::string stamp = root + "complete";
    bool complete = false;
    if (FILE* f = std::fopen(stamp.c_str(), "r")) {
        char text[128] = {};
        complete = std::fgets(text, sizeof text, f) != nullptr && std::string(text) == shape;
        std::fclose(f);
    }
    if (!complete) {
        std::printf("writing card %s (%s)...\n", name.c_str(), std::string(shape, std::strlen(shape) - 1).c_str());
        std::fflush(stdout);
        fs::remove_all(root);
    }
    files.clear();
    static const char cameras[] = "FBLR";
    uint32_t seed = 0;
    for (int h = 0; h < s.hours; ++h) {
        std::tm t{};
        t.tm_year = 116;
        t.tm_mon = 2;
        t.tm_mday = 15;
        t.tm_hour = h;
        t.tm_isdst = 0;
        const time_t when = timegm(&t);
        std::tm hour{};
        gmtime_r(&when, &hour);
        char folder[64];
        std::snprintf(folder, sizeof folder, "vorlanth/%02d/%02d/%02d/%02d", hour.tm_year % 100, hour.tm_mon + 1,
                      hour.tm_mday, hour.tm_hour);
        if (!complete) {
            fs::create_directories(root + folder);
        }
        for (int m = 0; m < s.recordingsPerHour; ++m) {
            for (int c = 0; c < s.channels; ++c) {
                char fileName[64];
                std::snprintf(fileName, sizeof fileName, "/20%02d%02d%02d_%02d%02d%02d_DN%c.avi", hour.tm_year % 100,
                              hour.tm_mon + 1, hour.tm_mday, hour.tm_hour, m, 0, cameras[c]);
                SyntheticFile file{root + folder + fileName, c, 0, 0};
                ++seed;
                if (!complete) {
                    file.entries = synthetic::WriteFile(file.path, s, 0, seed);
                } else {
                    file.entries = static_cast<uint64_t>(s.fps * s.seconds + s.seconds);
                }
                files.push_back(std::move(file));
            }
        }
    }
    if (!complete) {
        FILE* f = std::fopen(stamp.c_str(), "w");
        if (f == nullptr || std::fputs(shape, f) < 0 || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", stamp.c_str());
            std::exit(1);
        }
    }
    return root;
}

} // namespace benchsupport
