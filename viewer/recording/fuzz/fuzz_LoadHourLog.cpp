// Feeds arbitrary text to the log.txt parser and checks that what it stored stays inside the hour.
#include "viewer/recording/HourLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int kHourIndex = 3;
    DataCtrl index;
    HourData hour;
    ParseHourLog(index, std::string(reinterpret_cast<const char*>(data), size), hour, kHourIndex,
                 index.m_events);
    if (hour.gFirstMinute != 60 && (hour.gFirstMinute > hour.gLastMinute || hour.gLastMinute > 59))
        std::abort();
    if (hour.gpsFirstMinute != 60 && (hour.gpsFirstMinute > hour.gpsLastMinute || hour.gpsLastMinute > 59))
        std::abort();
    // Every event lies in this hour and lasts 60 seconds.
    std::vector<const ostd::tree::splay_node<NaEvent>*> stack;
    if (index.m_events.root)
        stack.push_back(index.m_events.root);
    while (!stack.empty()) {
        const auto* n = stack.back();
        stack.pop_back();
        const NaEvent& e = n->value;
        if (e.start < kHourIndex * 3600 || e.start >= (kHourIndex + 1) * 3600 || e.end != e.start + 60)
            std::abort();
        if (n->left)
            stack.push_back(n->left);
        if (n->right)
            stack.push_back(n->right);
    }
    return 0;
}
