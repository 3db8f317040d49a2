// The picture printing works with: the video control's snapshot turned into an upright image, and
// where that image goes on a printed page.
#pragma once

#include <QImage>
#include <QPageLayout>
#include <QRect>

#include <cstddef>
#include <cstdint>

// The upright picture of a snapshot: height rows of width pixels without padding, the last row first,
// 32 bits per pixel (bytes blue, green, red, unused) or 16 bits (5-6-5, little-endian). A null image
// when the size or depth is not one the control hands over or the bytes do not fill it.
QImage SnapshotToImage(const uint8_t* buffer, size_t capacity, int width, int height, int bitsPerPixel);

// The picture's place on the page, in the page's printable area (origin at its top-left corner): scaled
// by the shorter side of the printable area over the picture's width in portrait, by the longer side in
// landscape, at the top edge and centred across. Empty for an empty picture.
QRect PrintPlacement(QSize printable, QSize picture, QPageLayout::Orientation orientation);
