#pragma once

#include <cstdint>

// Planar 4:2:0 to packed B G R A (alpha 0) with field-wise chroma: luma rows 4k and 4k + 2 take chroma
// row 2k, rows 4k + 1 and 4k + 3 take chroma row 2k + 1; each chroma sample serves two columns. The
// arithmetic is xvidcore's (13-bit fixed point, BT.601 studio range), so the bytes equal those of its
// interlaced BGRA conversion. width even, height a multiple of 4; dstStride >= width * 4.
void ConvertFieldChromaToBgra(const uint8_t* const planes[3], const int strides[3], int width, int height,
                              uint8_t* dst, int dstStride);

// The same conversion, stretched without filtering over dstWidth x dstHeight: every destination pixel
// is the converted source pixel at its centre, so the bytes equal those of a stretch of the whole
// converted picture, while only the pixels shown are converted.
void StretchFieldChromaToBgra(const uint8_t* const planes[3], const int strides[3], int width, int height,
                              uint8_t* dst, int dstStride, int dstWidth, int dstHeight);
