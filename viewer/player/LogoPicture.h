#pragma once

#include <QImage>

// The viewer's logo (bitmap 635): 1920 x 1080, 32-bit pixels (blue, green, red, 0xFF), drawn by
// code. The control shows it for logo selector 2 from the file LOGO_1.bmp.
inline constexpr int kLogoWidth = 1920;
inline constexpr int kLogoHeight = 1080;
QImage MakeLogoPicture();
