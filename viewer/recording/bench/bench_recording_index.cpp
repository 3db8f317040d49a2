// Index building and card loading figures:
//  - LoadCard over a card of 24 hours x 60 recordings x 4 channels against merely reading the same
//    idx1 bytes (open, one read, close per file);
//  - LoadCard over a card of 200 hour folders, with the shares of walking the folders, checking the
//    names and reading the indexes.
#include "BenchSupport.h"
#include "CardWalk.h"
#include "DataCtrl.h"
#include "LoadAviIndex.h"
#include "PathParts.h"
#include "RecordFileName.h"
#include "ScanContext.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

struct IndexFile {
    std::string path;
    int channel;
    int nameSecond;
    uint64_t idx1Offset;
    uint64_t idx1Bytes; // header and entries
};

std::vector<IndexFile> FilesOf(const std::string& root) {
    std::vector<IndexFile> files;
    const nlohmann::json manifest = benchsupport::Manifest(root);
    for (const auto& f : manifest["files"]) {
        const uint64_t at = f["idx1Offset"];
        files.push_back({root + f["path"].get<std::string>(), f["channel"], f["nameSecond"], at,
                         f["fileSize"].get<uint64_t>() - at});
    }
    return files;
}

double ReadIdx1Only(const std::vector<IndexFile>& files) {
    std::vector<char> buffer(1 << 20);
    size_t total = 0;
    const double seconds = benchsupport::BestSeconds(5, [&] {
        for (const auto& f : files) {
            const int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
            total += static_cast<size_t>(pread(fd, buffer.data(), f.idx1Bytes, static_cast<off_t>(f.idx1Offset)));
            close(fd);
        }
    });
    return total > 0 ? seconds : 0;
}

void IndexBuilding() {
    const std::string root = benchsupport::Card(
        "index_24h", "--seed 5 --start 2016-03-15T00:00:00 --hours 24 --recordings-per-hour 60 --channels 4 "
                     "--size 16x16 --fps 2 --seconds 2 --no-log");
    const auto files = FilesOf(root);
    DataCtrl data;
    int loaded = 0;
    const double load = benchsupport::BestSeconds(5, [&] { loaded = data.LoadCard(nullptr, root, {}, 0); });
    const double baseline = ReadIdx1Only(files);
    std::printf("index building: %zu files, %d records, %d hours: %.1f ms, %.0f files/s\n", files.size(),
                data.m_fileCount, data.m_hourCount, load * 1e3, static_cast<double>(files.size()) / load);
    std::printf("  reading the same idx1 bytes only: %.1f ms (%.0f files/s)\n", baseline * 1e3,
                static_cast<double>(files.size()) / baseline);
    std::printf("  ratio: %.2fx (goal: at most 1.5x)%s\n", load / baseline, loaded == 1 ? "" : "  LOAD FAILED");
}

void CardLoading() {
    const std::string root = benchsupport::Card(
        "load_200h", "--seed 5 --start 2016-03-01T00:00:00 --hours 200 --recordings-per-hour 6 --channels 4 "
                     "--size 16x16 --fps 2 --seconds 2 --no-log");
    const auto files = FilesOf(root);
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
