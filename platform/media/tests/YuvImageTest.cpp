#include "TestClip.h"
#include "platform/media/H264Decoder.h"
#include "platform/media/YuvImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace {

struct CspCase {
    int csp;
    const char* ffmpegFormat;
};

// The colour samples of a packed picture as 8-bit values, so that formats compare alike: the padding
// byte of BGRA is left out and RGB565 is widened to three 8-bit channels.
std::vector<uint8_t> Channels(int csp, const uint8_t* pixels, size_t bytes) {
    std::vector<uint8_t> out;
    if (csp == kCspBgra) {
        for (size_t i = 0; i < bytes; ++i) {
            if (i % 4 != 3) {
                out.push_back(pixels[i]);
            }
        }
    } else if (csp == kCspRgb565) {
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            const unsigned v = pixels[i] | (pixels[i + 1] << 8);
            out.push_back(static_cast<uint8_t>((v >> 11) << 3));
            out.push_back(static_cast<uint8_t>(((v >> 5) & 0x3F) << 2));
            out.push_back(static_cast<uint8_t>((v & 0x1F) << 3));
        }
    } else {
        out.assign(pixels, pixels + bytes);
    }
    return out;
}

std::vector<std::vector<uint8_t>> ConvertClip(const testclip::Clip& clip, int csp) {
    h264dec_attr attr;
    attr.widthMbs = static_cast<uint32_t>(clip.width / 16);
    attr.heightMbs = static_cast<uint32_t>(clip.height / 16);
    auto decoder = Hi264DecCreate(attr);
    EXPECT_NE(decoder, nullptr);
    YuvImage image(2048, 1216);
    const int bpp = BytesPerPixelOfCsp(csp);
    std::vector<std::vector<uint8_t>> pictures;
    for (const auto& unit : clip.units) {
        h264dec_picture pic;
        if (decoder == nullptr ||
            h264dec_decode_au(decoder.get(), unit.data(), unit.size(), 0, 0, &pic, 1) != HI_H264DEC_OK) {
            ADD_FAILURE() << "unit not decoded";
            break;
        }
        const uint8_t* planes[3] = {pic.y, pic.u, pic.v};
        const int strides[3] = {pic.lumaStride, pic.chromaStride, pic.chromaStride};
        EXPECT_TRUE(image.Import(pic.width, pic.codedHeight - pic.hiddenRows, planes, strides));
        std::vector<uint8_t> out(static_cast<size_t>(clip.width) * clip.height * static_cast<size_t>(bpp));
        EXPECT_TRUE(image.Export(out.data(), clip.width * bpp, csp));
        if (csp == kCspYuy2) {
            // Luma passes through unchanged.
            for (int row = 0; row < clip.height; ++row) {
                for (int x = 0; x < clip.width; ++x) {
                    if (out[static_cast<size_t>(row) * clip.width * 2 + static_cast<size_t>(x) * 2] !=
                        pic.y[static_cast<ptrdiff_t>(row) * pic.lumaStride + x]) {
                        ADD_FAILURE() << "luma differs at " << x << "," << row;
                        return pictures;
                    }
                }
            }
        }
        pictures.push_back(std::move(out));
    }
    return pictures;
}

class YuvImageConvertTest : public ::testing::TestWithParam<CspCase> {};

// Real decoded pictures converted into each display format, against ffmpeg's conversion of the same
// stream. On flat colours the two agree within 3 levels per channel (one step in RGB565). On ffmpeg's busy
// test pattern they differ at sharp colour edges, because xvidcore takes chroma rows field by field, so that
// comparison is by PSNR (measured about 29.5 dB; bound 27 dB).
TEST_P(YuvImageConvertTest, MatchesFfmpegConversion) {
    const CspCase c = GetParam();
    const int bpp = BytesPerPixelOfCsp(c.csp);
    // Cases run in parallel: each has files of its own.
    const std::string dir = testclip::ScratchDir("media");
    const std::string sources[] = {"color=c=0xC04020", "color=c=0x2080E0", "color=c=white", "testsrc2"};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const testclip::Clip clip =
            testclip::Encode(dir, "convert" + std::to_string(c.csp) + "_" + std::to_string(&source - sources),
                             704, 480, 3, source);
        const std::vector<uint8_t> reference = testclip::FfmpegDecode(clip.path, c.ffmpegFormat);
        const size_t frameBytes = static_cast<size_t>(clip.width) * clip.height * static_cast<size_t>(bpp);
        ASSERT_EQ(reference.size(), frameBytes * clip.units.size());
        const auto pictures = ConvertClip(clip, c.csp);
        ASSERT_EQ(pictures.size(), clip.units.size());
        for (size_t n = 0; n < pictures.size(); ++n) {
            const auto ours = Channels(c.csp, pictures[n].data(), frameBytes);
            const auto theirs = Channels(c.csp, reference.data() + n * frameBytes, frameBytes);
            if (source == "testsrc2") {
                EXPECT_GE(testclip::Psnr(ours.data(), theirs.data(), ours.size()), 27.0);
                continue;
            }
            int worst = 0;
            for (size_t i = 0; i < ours.size(); ++i) {
                worst = std::max(worst, std::abs(ours[i] - theirs[i]));
            }
            // RGB565 may land one 5-bit step (8 levels) apart: ffmpeg dithers, xvidcore rounds.
            EXPECT_LE(worst, c.csp == kCspRgb565 ? 8 : 3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, YuvImageConvertTest,
                         ::testing::Values(CspCase{kCspBgra, "bgra"}, CspCase{kCspBgr, "bgr24"},
                                           CspCase{kCspRgb565, "rgb565le"}, CspCase{kCspYuy2, "yuyv422"}));

// Convert, the decode threads' one-step way, gives exactly the bytes of Import then Export (xvidcore) in
// every format: random planes reach every clamp, sizes cover field-wise and progressive chroma (height a
// multiple of 4 or not), widths that are not a multiple of 16, strides wider than a row, and the
// largest picture (pictures of the decoder: 16 pixels wide at least).
TEST(YuvImage, ConvertGivesTheBytesOfImportAndExport) {
    struct Size {
        int width;
        int height;
    };
    const Size sizes[] = {{1920, 1080}, {704, 480}, {352, 240}, {18, 4}, {16, 8}, {34, 6}, {2048, 1216}};
    const int formats[] = {kCspBgra, kCspBgr, kCspRgb565, kCspYuy2};
    std::mt19937 random(7);
    YuvImage viaCopy(2048, 1216);
    YuvImage direct(2048, 1216);
    for (const Size& size : sizes) {
        const int lumaStride = size.width + 32;
        const int chromaStride = size.width / 2 + 16;
        std::vector<uint8_t> y(static_cast<size_t>(lumaStride) * size.height);
        std::vector<uint8_t> u(static_cast<size_t>(chromaStride) * size.height / 2);
        std::vector<uint8_t> v(u.size());
        for (auto* plane : {&y, &u, &v}) {
            for (auto& b : *plane) {
                b = static_cast<uint8_t>(random());
            }
        }
        const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
        const int strides[3] = {lumaStride, chromaStride, chromaStride};
        for (const int csp : formats) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " csp " +
                         std::to_string(csp));
            const int stride = size.width * BytesPerPixelOfCsp(csp) + 12;
            std::vector<uint8_t> expected(static_cast<size_t>(stride) * size.height, 0xA5);
            std::vector<uint8_t> actual(expected.size(), 0xA5);
            ASSERT_TRUE(viaCopy.Import(size.width, size.height, planes, strides));
            ASSERT_TRUE(viaCopy.Export(expected.data(), stride, csp));
            ASSERT_TRUE(direct.Convert(size.width, size.height, planes, strides, actual.data(), stride, csp));
            EXPECT_TRUE(expected == actual);
        }
    }
    // The same refusals as Import and Export.
    std::vector<uint8_t> out(2048 * 4 * 8);
    const uint8_t* planes[3] = {out.data(), out.data(), out.data()};
    const int strides[3] = {2048, 1024, 1024};
    EXPECT_FALSE(direct.Convert(2050, 8, planes, strides, out.data(), 2050 * 4, kCspBgra)); // too wide
    EXPECT_FALSE(direct.Convert(63, 8, planes, strides, out.data(), 64 * 4, kCspBgra));     // odd width
    EXPECT_FALSE(direct.Convert(64, 8, planes, strides, out.data(), 63 * 4, kCspBgra));     // short stride
    const uint8_t* missing[3] = {out.data(), nullptr, out.data()};
    EXPECT_FALSE(direct.Convert(64, 8, missing, strides, out.data(), 64 * 4, kCspBgra));
    EXPECT_FALSE(direct.Convert(64, 8, planes, strides, out.data(), 64 * 4, 12345)); // unknown format
}

TEST(YuvImage, RefusesPicturesItCannotHold) {
    YuvImage image(64, 32);
    std::vector<uint8_t> y(64 * 32), u(32 * 16), v(32 * 16);
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {64, 32, 32};
    EXPECT_FALSE(image.Import(66, 32, planes, strides)); // wider than the buffer
    EXPECT_FALSE(image.Import(64, 34, planes, strides)); // taller
    EXPECT_FALSE(image.Import(63, 32, planes, strides)); // odd width
    EXPECT_FALSE(image.Import(0, 32, planes, strides));
    const int shortStrides[3] = {60, 32, 32};
    EXPECT_FALSE(image.Import(64, 32, planes, shortStrides));
    const uint8_t* missing[3] = {y.data(), nullptr, v.data()};
    EXPECT_FALSE(image.Import(64, 32, missing, strides));
    std::vector<uint8_t> out(64 * 32 * 4);
    EXPECT_FALSE(image.Export(out.data(), 64 * 4, kCspBgra)); // nothing imported
    ASSERT_TRUE(image.Import(64, 32, planes, strides));
    EXPECT_FALSE(image.Export(out.data(), 64 * 4, 12345));    // unknown format
    EXPECT_FALSE(image.Export(out.data(), 63 * 4, kCspBgra)); // stride shorter than a row
    EXPECT_TRUE(image.Export(out.data(), 64 * 4, kCspBgra));
}

} // namespace
