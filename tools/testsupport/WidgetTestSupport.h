// Test support for the viewer's widgets: screenshots kept for a person to look at, the language table
// beside the test program, and pixel probes.
#pragma once

#include "viewer_res_resources.h"
#include "platform/paths/PathParts.h"
#include "viewer/recording/Captions.h"

#include <QImage>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace widgettest {

// The folder this run's screenshots go to: screenshots/<program>-<pid> in the build tree. It stays
// after the run; its path is printed once.
inline const std::filesystem::path& ScreenshotFolder(const std::string& program) {
    static const std::filesystem::path folder = [&] {
        const auto path = std::filesystem::path(OSTRAKEL_BINARY_DIR) / "screenshots" /
                          (program + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::printf("screenshots: %s\n", path.c_str());
        return path;
    }();
    return folder;
}

inline std::string SaveScreenshot(const QImage& image, const std::string& program, const std::string& name) {
    const auto path = ScreenshotFolder(program) / (name + ".png");
    image.save(QString::fromStdString(path.string()));
    return path.string();
}

inline QImage Grab(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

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

inline QRgb Rgb(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace widgettest
