/*
 * Turns the control's raw snapshot into an upright QImage for the preview and the printer, and
 * works out the rectangle the printed picture takes on the page.
 */
#include "PrintPicture.h"

#include <algorithm>

QImage SnapshotToImage(const uint8_t* buffer, size_t capacity, int width, int height, int bitsPerPixel) {
    if (buffer == nullptr || width <= 0 || height <= 0 || (bitsPerPixel != 32 && bitsPerPixel != 16))
        return {};
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel / 8);
    // For 1920 x 1088 at 32 bits a row is 7680 bytes and the whole picture 8355840 bytes, exactly
    // kSnapshotBytes; anything larger than capacity gives a null image.
    if (row * static_cast<size_t>(height) > capacity)
        return {};
    const QImage::Format format = bitsPerPixel == 32 ? QImage::Format_RGB32 : QImage::Format_RGB16;
    QImage image(width, height, format);
    if (image.isNull())
        return {};
    // The snapshot's rows are bottom-up; the image's are top-down.
    for (int i = 0; i < height; ++i)
        std::copy_n(buffer + static_cast<size_t>(i) * row, row, image.scanLine(height - 1 - i));
    return image;
}

QRect PrintPlacement(QSize printable, QSize picture, QPageLayout::Orientation orientation) {
    if (picture.width() <= 0 || picture.height() <= 0)
        return {};
    const int shorter = std::min(printable.width(), printable.height());
    const int longer = std::max(printable.width(), printable.height());
    // In portrait with a printable area of 4800 x 6600 and a picture 1920 x 1088, the scale is
    // 4800 / 1920 = 2.5, giving 4800 x 2720 at x 0.
    const float scale = static_cast<float>(orientation == QPageLayout::Portrait ? shorter : longer) /
                        static_cast<float>(picture.width());
    const int w = static_cast<int>(scale * static_cast<float>(picture.width()));
    const int h = static_cast<int>(scale * static_cast<float>(picture.height()));
    return QRect((printable.width() - w) / 2, 0, w, h);
}
