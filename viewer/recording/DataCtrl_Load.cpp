// The two loaders: a card's chosen minutes, and one chosen recording with its sibling channel files.
#include "DataCtrl.h"

#include "CardWalk.h"
#include "ChannelFile.h"
#include "RecordFileName.h"
#include "ScanContext.h"
#include "platform/paths/CardPaths.h"
#include "platform/paths/PathParts.h"

#include <cstdio>

int DataCtrl::LoadCard(const int* minuteKeys, const std::string& root, const LoadProgress& progress, int keyCount) {
    ClearIndex();
    m_root = root;
    m_folder.clear();
    m_narrowRoot = paths::CardRecordFolder(root);

    int hourFolders = 0;
    WalkRecordFolders(*this, m_narrowRoot,
                      [&](int level, const std::string& path) { return CountHourFolders(level, path, hourFolders); });
    if (progress) {
        progress(hourFolders, 0);
    }

    ScanContext context;
    context.progress = progress;
    context.total = hourFolders;
    context.minuteKeys = minuteKeys;
    context.keyCount = minuteKeys != nullptr && keyCount > 0 ? keyCount : 0;
    WalkRecordFolders(*this, m_narrowRoot,
                      [&](int level, const std::string& path) { return OnRecordEntry(*this, level, path, context); });
    return BuildIndex(context.records);
}

int DataCtrl::LoadAroundFile(const std::string& path, const LoadProgress& progress) {
    ClearIndex();
    const bool hasFolder = path.find('/') != std::string::npos;
    m_folder = hasFolder ? GetFolderPart(path) : std::string(".");
    if (progress) {
        progress(0, 0);
    }

    // The name is checked in full before any part of it is used.
    const std::string name = LastPathComponent(path);
    RecordFileName file;
    if (!RecordFileName::Parse(name, file)) {
        return 0;
    }

    ScanContext context;
    context.progress = progress;
    const int levels[4] = {file.date / 10000 % 100, file.date / 100 % 100, file.date % 100, file.time / 10000};
    for (int level = 1; level <= 4; ++level) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d", levels[level - 1]);
        if (!OnRecordEntry(*this, level, text, context)) {
            return 0;
        }
    }

    for (const char camera : {'F', 'B', 'L', 'R'}) {
        const std::string sibling = m_folder + '/' + std::string(file.dateText) + '_' + std::string(file.timeText) +
                                    '_' + file.mode + file.event + camera + ".avi";
        // Only a sibling that opens as a regular file is a recording (a folder or a FIFO with its
        // name is not).
        ChannelFile probe;
        if (probe.Open(sibling)) {
            probe.Close();
            OnRecordEntry(*this, 5, sibling, context);
        }
    }
    return BuildIndex(context.records);
}
