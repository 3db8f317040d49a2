// Feeds arbitrary hour-folder listings (one "size name" per line) to the play list and checks its rows:
// at most one per file, numbered in order, sorted, each date and time well formed and the type known.
#include "viewer/cardmgr/CardPlayList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CardPlayList list([](const std::string& key) { return "caption of " + key; });
    PlayListFilter filter;
    if (!text.empty()) { // the first byte picks the filters
        const auto bits = static_cast<unsigned char>(text[0]);
        filter = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0};
    }
    list.Begin(filter, 1 + static_cast<int>(size % 7));
    int files = 0;
    size_t pos = text.empty() ? 0 : 1;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        const uint64_t bytes = std::strtoull(line.substr(0, blank).c_str(), nullptr, 10);
        list.AddFile("/media/card/vorlanth/16/03/15/12", line.substr(blank + 1), bytes);
        ++files;
    }
    std::vector<PlayListRow> rows;
    const int count = list.Finish(rows);
    if (count != static_cast<int>(rows.size()) || count > files)
        std::abort();
    for (size_t i = 0; i < rows.size(); ++i) {
        const PlayListRow& r = rows[i];
        if (r.number != (i + 1 < 10 ? "00" : i + 1 < 100 ? "0" : "") + std::to_string(i + 1) && i + 1 < 1000)
            std::abort();
        if (r.date.size() != 10 || r.time.size() != 8 || r.typeText.rfind("caption of ", 0) != 0)
            std::abort();
        if (i > 0 && rows[i - 1].date + rows[i - 1].time > r.date + r.time)
            std::abort();
    }
    std::vector<int> keys = MinuteKeysOfRows(rows);
    for (size_t i = 1; i < keys.size(); ++i)
        if (keys[i - 1] >= keys[i])
            std::abort();
    return 0;
}
