// libFuzzer target: the frame-set reader on a hostile idx1. The input is the idx1 of a recording
// whose movi list holds a fixed set of real chunks (key frames, other frames, audio); the recording
// is written into a scratch folder with a second channel file, loaded as a single recording and
// played from several seconds at every speed. Every frame and audio block delivered must be bytes
// of the file, inside its slot, and playback must end.
#include "viewer/recording/DataCtrl.h"
#include "viewer/recording/LoadAviIndex.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void PutId(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }

// RIFF/AVI header and a movi list of three seconds: per second a key frame led by a sequence
// parameter set, three other frames and an audio block. Fill bytes tell the chunks apart.
std::vector<uint8_t> MoviPart() {
    std::vector<uint8_t> b;
    PutId(b, "RIFF");
    Put32(b, 0);
    PutId(b, "AVI ");
    PutId(b, "LIST");
    Put32(b, 4);
    PutId(b, "hdrl");
    const size_t moviHeader = b.size();
    PutId(b, "LIST");
    Put32(b, 0);
    PutId(b, "movi");
    uint8_t fill = 1;
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < 4; ++i) {
            std::vector<uint8_t> data = {0, 0, 0, 1, static_cast<uint8_t>(i == 0 ? 0x67 : 0x41)};
            data.resize(static_cast<size_t>(24 + 8 * i), fill++);
            PutId(b, "00db");
            Put32(b, static_cast<uint32_t>(data.size()));
            b.insert(b.end(), data.begin(), data.end());
            if (i == 0) {
                PutId(b, "01wb");
                Put32(b, 32);
                b.insert(b.end(), 32, fill++);
            }
        }
    }
    const auto moviSize = static_cast<uint32_t>(b.size() - moviHeader - 8);
    std::memcpy(b.data() + moviHeader + 4, &moviSize, 4);
    return b;
}

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/fuzz_frame_reader_XXXXXX";
        Check(::mkdtemp(pattern) != nullptr);
        folder = pattern;
    }
    ~Scratch() {
        for (const char* name : {"/20160315_120005_DNF.avi", "/20160315_120005_DNB.avi"}) {
            std::remove((folder + name).c_str());
        }
        ::rmdir(folder.c_str());
    }
    std::string folder;
};

// The frame delivered on channel c is the bytes of a frame of the channel's current record.
void CheckFrame(const DataCtrl& data, const FrameSet& set, int c, const std::vector<uint8_t>& file) {
    Check(set.size[c] >= 0 && set.size[c] <= FrameSet::kFrameSlotBytes);
    if (set.size[c] == 0) {
        return;
    }
    const int fileIndex = set.cursor.fileIndex[c];
    Check(fileIndex >= 0 && fileIndex < data.m_fileCount);
    bool found = false;
    for (const FrameEntry& f : data.m_files[static_cast<size_t>(fileIndex)]->frames[c]) {
        Check(uint64_t{f.fileOffset} + f.size <= file.size());
        found = found || (f.size == static_cast<uint32_t>(set.size[c]) &&
                          std::memcmp(file.data() + f.fileOffset, set.data[c], f.size) == 0);
    }
    Check(found);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetAviIndexDiagnostics(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static const Scratch scratch;
    static const std::vector<uint8_t> movi = MoviPart();
    static const std::unique_ptr<FrameSet> set = std::make_unique<FrameSet>();

    std::vector<uint8_t> file = movi;
    PutId(file, "idx1");
    Put32(file, static_cast<uint32_t>(size));
    file.insert(file.end(), input, input + size);
    const std::string front = scratch.folder + "/20160315_120005_DNF.avi";
    const std::string back = scratch.folder + "/20160315_120005_DNB.avi";
    for (const std::string& path : {front, back}) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }

    DataCtrl data;
    if (data.LoadAroundFile(front, {}) != 1) {
        return 0;
    }
    // Every read moves past at least one frame, or past an audio block of a second without a frame.
    size_t entries = 0;
    for (const auto& record : data.m_files) {
        for (const auto& f : record->frames) {
            entries += f.size();
        }
        entries += record->audio.size();
    }
    data.m_audioOn = 1;
    for (const int speed : {1, 2, 30}) {
        data.m_playSpeed = speed;
        for (const int second : {0, 5, 7, 59, 65}) {
            if (data.SeekAndRead(second, 0, *set, 16, 2, 15, 12) != 0) {
                continue;
            }
            size_t reads = 0;
            do {
                Check(++reads <= entries + 2);
                Check(set->millisecond >= 0 && set->millisecond <= 999);
                Check(set->audioSize >= 0 && set->audioSize <= FrameSet::kAudioSlotBytes);
                for (int c = 0; c < 4; ++c) {
                    CheckFrame(data, *set, c, file);
                }
            } while (data.ReadNextFrames(*set) == 0);
        }
    }
    for (auto& f : set->cursor.file) {
        f.Close();
    }
    return 0;
}
