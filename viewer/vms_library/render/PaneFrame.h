#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// One pane's last decoded picture in the display pixel format. Written by the pane's decode thread,
// read by the render thread, snapshot and capture; every field is guarded by the pane's lock, except
// that the decode thread may look at newFrame without it (back-pressure).
struct PaneFrame {
    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1088;
    static constexpr size_t kPixelBytes = size_t{kMaxWidth} * kMaxHeight * 4; // 8,355,840

    int pane = 0;
    int channel = 0;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    int reserved = 0;
    std::unique_ptr<uint8_t[]> pixels; // kPixelBytes once the first picture is stored
    std::atomic<bool> newFrame{false}; // a stored picture the render thread has not taken yet
};

// Where a pane's pictures come from: a site of the stream input and the device channel on it, and the
// pane whose decode thread decodes them (itself when it owns the source, else the owner it follows).
struct PaneSource {
    int site = -1;
    int channel = -1;
    int sourcePane = 0;
    int owner = 1;
};
