#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A decoded planar 4:2:0 picture kept as the decoder gave it: the planes stay valid while hold lives.
struct PlanarPicture {
    const uint8_t* planes[3] = {};
    int strides[3] = {};
    std::shared_ptr<const void> hold;
};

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
    // A picture of the field-wise BGRA format may be stored as decoded instead: planar.hold is then
    // set, and pixels hold its conversion only while pixelsCurrent (converted when first asked for).
    // Drawing several panes converts only the pixels shown, straight into the composition.
    PlanarPicture planar;
    bool pixelsCurrent = false;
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
