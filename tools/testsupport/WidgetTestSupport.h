// Test support for widgets: screenshots kept for a person to look at, and pixel probes. Qt only, so
// the tests of every room can use it; the viewer's language table is installed by
// viewer/recording/tests/InstallLanguageTable.h.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdio>
#include <filesystem>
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

inline QRgb Rgb(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace widgettest
