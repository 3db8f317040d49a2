#pragma once

#include <cstddef>
#include <cstdint>

// The largest picture the render engine shows (its video surface); a stream header that declares a
// larger one is taken as having no size.
constexpr int kMpeg4MaxWidth = 1920;
constexpr int kMpeg4MaxHeight = 1088;

// The picture size in the MPEG-4 visual headers at the start of data: the start codes are walked up
// to the first video object layer (VOL) header, whose fields are read up to
// video_object_layer_width and video_object_layer_height. 0 with width and height when the VOL is
// well formed (marker bits set), rectangular and its size is 1..kMpeg4MaxWidth by
// 1..kMpeg4MaxHeight; else 1 with the outputs untouched (also when a picture (VOP) comes first).
// Reads only the bytes given and makes no decoder.
int mpeg4_get_resolution(const uint8_t* data, size_t length, int* width, int* height);
