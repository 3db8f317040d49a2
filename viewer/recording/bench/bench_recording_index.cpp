// Index building and card loading figures, on cards of realistic recordings (SyntheticCard.h: one
// minute a file, 1,800 video entries and 60 audio entries in each idx1):
//  - LoadCard over a 24-hour card (60 recordings x 4 channels an hour) against its anchor, measured in
//    the same run on the same card with the same page-cache state: walk the same folders, open each
//    file, read its header and its whole idx1 into memory (kept, like the index keeps its arrays);
//  - the index's memory per idx1 entry against the raw idx1 bytes (16 an entry), counted from the
//    arrays' capacities and from the allocator's statistics;
//  - LoadCard over a card of 200 hour folders, with the shares of walking the folders, checking the
//    names and reading the indexes.
#include "BenchSupport.h"
#include "SyntheticCard.h"
#include "platform/paths/PathParts.h"
#include "viewer/recording/CardWalk.h"
#include "viewer/recording/DataCtrl.h"
#include "viewer/recording/LoadAviIndex.h"
#include "viewer/recording/RecordFileName.h"
#include "viewer/recording/ScanContext.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

using benchsupport::SyntheticFile;

// ---------------------------------------------------------------- the anchor

struct AnchorIndex {
    std::vector<std::vector<uint8_t>> idx1; // each file's idx1 chunk (header and entries)
    uint64_t entries = 0;
};

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Opens the file, reads its first 512 bytes, walks the top-level chunks past the movi list and reads
// everything from there (idx1 is the last chunk) in one read into a vector of exactly that size.
void AnchorFile(const std::string& path, AnchorIndex& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    uint8_t head[512];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    struct stat st{};
    if (got >= 12 && ::fstat(fd, &st) == 0) {
        uint64_t p = 12;
        bool afterMovi = false;
        while (!afterMovi && p + 12 <= static_cast<uint64_t>(got)) {
            uint64_t size = Le32(head + p + 4);
            afterMovi = std::memcmp(head + p, "LIST", 4) == 0 && std::memcmp(head + p + 8, "movi", 4) == 0;
            p += 8 + size + (size & 1);
        }
        if (afterMovi && p + 8 <= static_cast<uint64_t>(st.st_size)) {
            std::vector<uint8_t> bytes(static_cast<size_t>(static_cast<uint64_t>(st.st_size) - p));
            if (::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(p)) == static_cast<ssize_t>(bytes.size()) &&
                std::memcmp(bytes.data(), "idx1", 4) == 0) {
                out.entries += Le32(bytes.data() + 4) / 16;
                out.idx1.push_back(std::move(bytes));
            }
        }
    }
    ::close(fd);
}

// The folders vorlanth/YY/MM/DD/HH in the order the file system lists them, every *.avi at level 5.
void AnchorWalk(const std::string& folder, int level, AnchorIndex& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        const std::string path = folder + '/' + name;
        if (level < 5) {
            AnchorWalk(path, level + 1, out);
        } else if (const size_t n = std::strlen(name); n > 4 && std::strcmp(name + n - 4, ".avi") == 0) {
            AnchorFile(path, out);
        }
    }
    ::closedir(dir);
}

// ---------------------------------------------------------------- measuring

// Heap bytes in use (small blocks and mapped blocks).
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Read calls and bytes of this process so far (/proc/self/io).
struct ReadCounts {
    uint64_t calls = 0;
    uint64_t bytes = 0;
};
ReadCounts ReadsSoFar() {
    ReadCounts counts;
    if (FILE* f = std::fopen("/proc/self/io", "r")) {
        char key[32];
        unsigned long long value = 0;
        while (std::fscanf(f, "%31s %llu", key, &value) == 2) {
            if (std::strcmp(key, "rchar:") == 0) {
                counts.bytes = value;
            } else if (std::strcmp(key, "syscr:") == 0) {
                counts.calls = value;
            }
        }
        std::fclose(f);
    }
    return counts;
}

// Drops the page-cache pages of the card's files, so that the next pass reads them from the disk.
void DropFilePages(const std::vector<SyntheticFile>& files) {
    for (const auto& f : files) {
        const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

uint64_t IndexArrayBytes(const DataCtrl& data) {
    uint64_t bytes = 0;
    for (const auto& record : data.m_files) {
        for (const auto& frames : record->frames) {
            bytes += frames.capacity() * sizeof(FrameEntry);
        }
        bytes += record->audio.capacity() * sizeof(AudioEntry);
    }
    return bytes;
}

uint64_t IndexEntries(const DataCtrl& data) {
    uint64_t entries = 0;
    for (const auto& record : data.m_files) {
        for (const auto& frames : record->frames) {
            entries += frames.size();
        }
        entries += record->audio.size();
    }
    return entries;
}

// CPU seconds (user and system) of this process so far.
double CpuSoFar() {
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The best wall time and the best CPU time of a kind of pass, and the reads of one.
struct Pass {
    double seconds = 1e30;
    double cpu = 1e30;
    ReadCounts reads;
};

void Keep(Pass& best, double seconds, double cpu, const ReadCounts& before, const ReadCounts& after) {
    best.reads = {after.calls - before.calls, after.bytes - before.bytes};
    best.seconds = std::min(best.seconds, seconds);
    best.cpu = std::min(best.cpu, cpu);
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void IndexBuilding() {
    std::vector<SyntheticFile> files;
    const std::string root = benchsupport::SyntheticCard("index_24h_realistic", {}, files);
    uint64_t idx1Entries = 0;
    for (const auto& f : files) {
        idx1Entries += f.entries;
    }

    DataCtrl data;
    int loaded = 0;
    size_t indexHeap = 0;
    AnchorIndex kept; // the last anchor pass's copies, for their memory figure
    auto load = [&](Pass& pass) {
        data.ClearIndex();
        const size_t heapBefore = HeapInUse();
        const ReadCounts before = ReadsSoFar();
        const double cpu = CpuSoFar();
        const auto start = std::chrono::steady_clock::now();
        loaded = data.LoadCard(nullptr, root, {}, 0);
        const double seconds = Seconds(start);
        Keep(pass, seconds, CpuSoFar() - cpu, before, ReadsSoFar());
        indexHeap = HeapInUse() - heapBefore;
    };
    auto anchor = [&](Pass& pass) {
        kept = {};
        AnchorIndex index;
        index.idx1.reserve(files.size());
        const ReadCounts before = ReadsSoFar();
        const double cpu = CpuSoFar();
        const auto start = std::chrono::steady_clock::now();
        AnchorWalk(root + "vorlanth", 1, index);
        const double seconds = Seconds(start);
        Keep(pass, seconds, CpuSoFar() - cpu, before, ReadsSoFar());
        kept = std::move(index);
    };

    // Warm page cache: one pass each to fill it, then the best of nine alternating passes (the best
    // pass is the one least disturbed by the rest of a busy machine).
    Pass warmLoad, warmAnchor, coldLoad, coldAnchor, unused;
    anchor(unused);
    load(unused);
    for (int i = 0; i < 9; ++i) {
        anchor(warmAnchor);
        load(warmLoad);
    }
    // The card's file pages dropped before every pass (directories stay cached for both).
    for (int i = 0; i < 3; ++i) {
        DropFilePages(files);
        anchor(coldAnchor);
        DropFilePages(files);
        load(coldLoad);
    }

    const uint64_t entries = IndexEntries(data);
    const uint64_t arrays = IndexArrayBytes(data);
    uint64_t anchorBytes = 0;
    for (const auto& bytes : kept.idx1) {
        anchorBytes += bytes.capacity();
    }
    std::printf("index building: 24-hour card, %zu files, %d records, %d hours, %llu idx1 entries (%.1f MB of "
                "idx1), %llu entries indexed\n",
                files.size(), data.m_fileCount, data.m_hourCount, static_cast<unsigned long long>(idx1Entries),
                static_cast<double>(idx1Entries) * 16 / 1e6, static_cast<unsigned long long>(entries));
    std::printf("  anchor: walk the same folders, open each file, read its first 512 bytes and its whole idx1 "
                "into memory (one exact-sized vector a file, kept)\n");
    for (const auto& [name, l, a] : {std::tuple{"warm page cache", &warmLoad, &warmAnchor},
                                     std::tuple{"file pages dropped", &coldLoad, &coldAnchor}}) {
        std::printf("  %s: LoadCard %.1f ms (%llu reads, %.1f MB), anchor %.1f ms (%llu reads, %.1f MB): "
                    "ratio %.2fx (goal: at most 1.5x); CPU time %.1f ms against %.1f ms: %.2fx\n",
                    name, l->seconds * 1e3, static_cast<unsigned long long>(l->reads.calls),
                    static_cast<double>(l->reads.bytes) / 1e6, a->seconds * 1e3,
                    static_cast<unsigned long long>(a->reads.calls), static_cast<double>(a->reads.bytes) / 1e6,
                    l->seconds / a->seconds, l->cpu * 1e3, a->cpu * 1e3, l->cpu / a->cpu);
    }
    std::printf("index memory: frame and audio arrays %.1f MB = %.2f bytes an idx1 entry (raw idx1: 16): "
                "ratio %.2f (goal: at most 1.00)\n",
                static_cast<double>(arrays) / 1e6, static_cast<double>(arrays) / static_cast<double>(idx1Entries),
                static_cast<double>(arrays) / static_cast<double>(idx1Entries) / 16);
    std::printf("  whole index (heap growth over LoadCard, mallinfo2): %.1f MB = %.2f bytes an idx1 entry\n",
                static_cast<double>(indexHeap) / 1e6,
                static_cast<double>(indexHeap) / static_cast<double>(idx1Entries));
    std::printf("  anchor's idx1 copies: %.1f MB = %.2f bytes an entry (%llu entries)\n",
                static_cast<double>(anchorBytes) / 1e6,
                static_cast<double>(anchorBytes) / static_cast<double>(kept.entries),
                static_cast<unsigned long long>(kept.entries));
    std::printf("  FrameEntry %zu bytes, AudioEntry %zu bytes%s\n", sizeof(FrameEntry), sizeof(AudioEntry),
                loaded == 1 ? "" : "  LOAD FAILED");
}

void CardLoading() {
    std::vector<SyntheticFile> files;
    benchsupport::SyntheticCardShape shape;
    shape.hours = 200;
    shape.recordingsPerHour = 6;
    const std::string root = benchsupport::SyntheticCard("load_200h_realistic", shape, files);
    DataCtrl data;
    const double load = benchsupport::BestSeconds(5, [&] { data.LoadCard(nullptr, root, {}, 0); });

    // Walking: the count pass and a full pass over every entry, with callbacks that do nothing.
    std::vector<std::string> entries[6];
    const std::string folder = root + "vorlanth/";
    const double walk = benchsupport::BestSeconds(5, [&] {
        int counter = 0;
        WalkRecordFolders(data, folder, [&](int level, const std::string& path) {
            return CountHourFolders(level, path, counter);
        });
        for (auto& e : entries) {
            e.clear();
        }
        WalkRecordFolders(data, folder, [&](int level, const std::string& path) {
            entries[level].push_back(path);
            return level < 5;
        });
    });
    // Name checks: folder names and file names as the validating pass takes them apart.
    int valid = 0;
    const double names = benchsupport::BestSeconds(5, [&] {
        ScanContext context;
        valid = 0;
        for (int level = 1; level <= 4; ++level) {
            for (const auto& path : entries[level]) {
                valid += MatchFolderName(LastPathComponent(path), context) ? 1 : 0;
            }
        }
        RecordFileName name;
        for (const auto& path : entries[5]) {
            valid += RecordFileName::Parse(LastPathComponent(path), name) ? 1 : 0;
        }
    });
    const double index = benchsupport::BestSeconds(5, [&] {
        for (const auto& f : files) {
            RecFileInfo record;
            LoadAviIndex(f.channel, record, f.path, f.nameSecond);
        }
    });
    std::printf("LoadCard, %d hour folders, %zu files: %.1f ms\n", data.m_hourCount, files.size(), load * 1e3);
    std::printf("  walking the folders: %.1f ms (%.0f%%)\n", walk * 1e3, 100 * walk / load);
    std::printf("  name checks: %.1f ms (%.0f%%)\n", names * 1e3, 100 * names / load);
    std::printf("  index reading: %.1f ms (%.0f%%)\n", index * 1e3, 100 * index / load);
    std::printf("  the rest (records, hour list, events, progress): %.1f ms (%.0f%%)\n",
                (load - walk - names - index) * 1e3, 100 * (load - walk - names - index) / load);
}

} // namespace

int main() {
    IndexBuilding();
    CardLoading();
    return 0;
}
