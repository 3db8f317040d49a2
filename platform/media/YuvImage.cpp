/*
 * Converts planar 4:2:0 pictures into packed pixel formats with xvidcore. Import copies the three
 * planes, without their stride padding, into one contiguous Y-V-U buffer and records the size.
 * Export hands that buffer to xvidcore's converter, which needs InitXvidOnce, run by every
 * constructor. Convert takes BGRA with a height divisible by 4 straight from the caller's planes
 * through ConvertFieldChromaToBgra, and sends every other case through Import and Export.
 */
#include "YuvImage.h"

#include "FieldChromaBgra.h"

#include <cstring>
#include <mutex>

#include <xvid.h>

namespace {

// xvidcore's conversion needs its tables and processor-specific routines set up once per process.
void InitXvidOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xvid_gbl_init_t init{};
        init.version = XVID_VERSION;
        init.cpu_flags = 0;
        init.debug = 0;
        xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    });
}

// Rows land back to back at width bytes, dropping the source's stride padding, which is why Export
// can give xvidcore m_width as the stride.
void CopyPlane(uint8_t* dst, const uint8_t* src, int srcStride, int width, int height) {
    for (int row = 0; row < height; ++row) {
        std::memcpy(dst + static_cast<size_t>(row) * width, src + static_cast<ptrdiff_t>(row) * srcStride,
                    static_cast<size_t>(width));
    }
}

} // namespace

int BytesPerPixelOfCsp(int csp) {
    switch (csp) {
    case kCspYuy2:
    case kCspRgb565:
        return 2;
    case kCspBgr:
        return 3;
    case kCspBgra:
        return 4;
    default:
        return 0;
    }
}

YuvImage::YuvImage(int maxWidth, int maxHeight)
    : m_maxWidth(maxWidth), m_maxHeight(maxHeight),
      m_yv12(static_cast<size_t>(maxWidth) * maxHeight * 3 / 2) {
    InitXvidOnce();
}

bool YuvImage::Import(int width, int height, const uint8_t* const planes[3], const int strides[3]) {
    // The size is cleared before any check, so a refused Import also makes Export refuse until the
    // next good one.
    m_width = 0;
    m_height = 0;
    if (width <= 0 || height <= 0 || (width % 2) != 0 || (height % 2) != 0 || width > m_maxWidth ||
        height > m_maxHeight) {
        return false;
    }
    if (planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr || strides[0] < width ||
        strides[1] < width / 2 || strides[2] < width / 2) {
        return false;
    }
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaBytes = lumaBytes / 4;
    uint8_t* y = m_yv12.data();
    // V comes before U in the buffer, so the U plane (planes[1]) goes after V. Example: at 352 x
    // 240, V starts at 84480 and U at 105600.
    uint8_t* v = y + lumaBytes;
    uint8_t* u = v + chromaBytes;
    CopyPlane(y, planes[0], strides[0], width, height);
    CopyPlane(u, planes[1], strides[1], width / 2, height / 2);
    CopyPlane(v, planes[2], strides[2], width / 2, height / 2);
    m_width = width;
    m_height = height;
    return true;
}

bool YuvImage::Convert(int width, int height, const uint8_t* const planes[3], const int strides[3], uint8_t* dst,
                       int dstStride, int csp) {
    // xvidcore interpolates chroma field by field for heights that are a multiple of 4 (see Export);
    // its field-wise BGRA routine is plain C, so that one case is done here with the same arithmetic.
    if (csp != kCspBgra || height % 4 != 0) {
        return Import(width, height, planes, strides) && Export(dst, dstStride, csp);
    }
    m_width = 0;
    m_height = 0;
    // ConvertFieldChromaToBgra does no checking of its own, so Import's refusals and the
    // destination checks are all made here. Height needs no even test, since this branch only sees
    // multiples of 4.
    if (width <= 0 || height <= 0 || (width % 2) != 0 || width > m_maxWidth || height > m_maxHeight ||
        planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr || strides[0] < width ||
        strides[1] < width / 2 || strides[2] < width / 2 || dst == nullptr || dstStride < width * 4) {
        return false;
    }
    ConvertFieldChromaToBgra(planes, strides, width, height, dst, dstStride);
    return true;
}

bool YuvImage::Export(uint8_t* dst, int dstStride, int csp) const {
    const int bytesPerPixel = BytesPerPixelOfCsp(csp);
    // Example: a BGRA picture 1920 wide needs a dstStride of at least 7680.
    if (m_width == 0 || dst == nullptr || bytesPerPixel == 0 || dstStride < m_width * bytesPerPixel) {
        return false;
    }
    xvid_gbl_convert_t convert{};
    convert.version = XVID_VERSION;
    convert.input.csp = XVID_CSP_YV12;
    convert.input.plane[0] = const_cast<uint8_t*>(m_yv12.data());
    convert.input.stride[0] = m_width;
    convert.output.csp = csp;
    convert.output.plane[0] = dst;
    convert.output.stride[0] = dstStride;
    convert.width = m_width;
    convert.height = m_height;
    // Chroma rows are interpolated field by field, which needs whole pairs of chroma rows.
    convert.interlacing = (m_height % 4) == 0 ? 1 : 0;
    return xvid_global(nullptr, XVID_GBL_CONVERT, &convert, nullptr) == 0;
}
