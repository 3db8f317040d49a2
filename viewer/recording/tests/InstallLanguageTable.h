// The viewer's language table for tests of every room that shows captions: controls, setup, card
// manager and player. It lives with the caption reader, below all of them.
#pragma once

#include "viewer_res_resources.h"
#include "platform/paths/PathParts.h"
#include "viewer/recording/Captions.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace testsupport {

// Puts the program's language table beside the test program, where LoadCaption reads it (written to a
// temporary name and renamed, so test processes running side by side never see half a file).
inline void InstallLanguageTable() {
    std::string folder;
    GetModuleFolder(folder);
    const auto bytes = viewer_res::Resource(kLanguageTableName);
    const std::string temp = folder + kLanguageTableName + "." + std::to_string(::getpid());
    std::ofstream(temp, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::rename(temp, folder + kLanguageTableName);
}

} // namespace testsupport
