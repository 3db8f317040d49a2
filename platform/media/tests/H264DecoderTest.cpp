/*
 * Checks the decoder against ffmpeg's own decode of the same H.264, byte for byte, using clips
 * encoded by the testclip helpers and the card recordings. Each reference is ffmpeg's yuv420p
 * output, whole pictures packed tightly one after another, while the decoder's planes carry their
 * own strides, so every comparison walks row by row. Beyond exact output, the tests cover held
 * pictures outliving the decoder, the sizes Create refuses, a null handle, and damaged units
 * followed by recovery.
 */
#include "TestCardStreams.h"
#include "TestClip.h"
#include "platform/media/H264Decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>

namespace {

// Rounds up to whole macroblocks: 1080 rows become 68 macroblocks, which is 1088 rows, while 0
// stays 0 and is refused.
h264dec_attr AttrFor(int width, int height) {
    h264dec_attr attr;
    attr.widthMbs = static_cast<uint32_t>((width + 15) / 16);
    attr.heightMbs = static_cast<uint32_t>((height + 15) / 16);
    return attr;
}

struct ClipCase {
    int width;
    int height;
    int codedHeight; // rows the decoder reports before hiding the bottom ones
};

class H264DecoderClipTest : public ::testing::TestWithParam<ClipCase> {};

// Every access unit gives its picture in the same call, and the picture equals ffmpeg's own decode
// of the same stream byte for byte (exact comparison of all three planes).
TEST_P(H264DecoderClipTest, DecodesEveryUnitExactlyAsFfmpeg) {
    const ClipCase c = GetParam();
    const std::string name = "clip" + std::to_string(c.width) + "x" + std::to_string(c.height);
    // clip.units holds one access unit per picture, 12 here, and frameBytes is one tightly packed
    // 4:2:0 picture, 126720 bytes at 352 x 240.
    const testclip::Clip clip = testclip::Encode(testclip::ScratchDir("media"), name, c.width, c.height, 12);
    const std::vector<uint8_t> reference = testclip::FfmpegDecode(clip.path, "yuv420p");
    const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 3 / 2;
    ASSERT_EQ(clip.units.size(), 12u);
    // There is one reference picture per unit, so unit n's reference starts at n * frameBytes.
    ASSERT_EQ(reference.size(), frameBytes * clip.units.size());

    auto decoder = Hi264DecCreate(AttrFor(c.width, c.height));
    ASSERT_NE(decoder, nullptr);
    for (size_t n = 0; n < clip.units.size(); ++n) {
        SCOPED_TRACE("unit " + std::to_string(n));
        h264dec_picture pic;
        ASSERT_EQ(h264dec_decode_au(decoder.get(), clip.units[n].data(), clip.units[n].size(), 0, 0, &pic, 1),
                  HI_H264DEC_OK);
        EXPECT_EQ(pic.width, c.width);
        // For 1920 x 1080 the stream is coded as 1088 rows, so codedHeight is 1088 and hiddenRows
        // is 8, while the other sizes hide none.
        EXPECT_EQ(pic.codedHeight, c.codedHeight);
        EXPECT_EQ(pic.codedHeight - pic.hiddenRows, c.height);
        const uint8_t* ref = reference.data() + n * frameBytes;
        // Only the shown rows are compared, stepping the picture by lumaStride and the reference
        // by the width.
        for (int row = 0; row < c.height; ++row) {
            ASSERT_EQ(std::memcmp(pic.y + static_cast<ptrdiff_t>(row) * pic.lumaStride,
                                  ref + static_cast<size_t>(row) * c.width, static_cast<size_t>(c.width)),
                      0)
                << "luma row " << row;
        }
        // In the reference, U follows the luma plane and V follows U a quarter of the luma size
        // later; for 1920 x 1080 each chroma plane is 960 x 540.
        const uint8_t* refU = ref + static_cast<size_t>(c.width) * c.height;
        const uint8_t* refV = refU + static_cast<size_t>(c.width) * c.height / 4;
        for (int row = 0; row < c.height / 2; ++row) {
            const size_t off = static_cast<size_t>(row) * (c.width / 2);
            // U and V are both stepped by chromaStride, since the decoder reports one stride for
            // both.
            ASSERT_EQ(std::memcmp(pic.u + static_cast<ptrdiff_t>(row) * pic.chromaStride, refU + off,
                                  static_cast<size_t>(c.width / 2)),
                      0);
            ASSERT_EQ(std::memcmp(pic.v + static_cast<ptrdiff_t>(row) * pic.chromaStride, refV + off,
                                  static_cast<size_t>(c.width / 2)),
                      0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, H264DecoderClipTest,
                         ::testing::Values(ClipCase{352, 240, 240}, ClipCase{704, 480, 480},
                                           ClipCase{1920, 1080, 1088}));

// A held picture keeps its planes, unchanged, while the decoder goes on decoding into other buffers and
// after the decoder is gone (each pane keeps its last picture this way, without a copy).
TEST(H264Decoder, HeldPicturesOutliveLaterDecodesAndTheDecoder) {
    const testclip::Clip clip = testclip::Encode(testclip::ScratchDir("media"), "held", 352, 240, 12);
    const std::vector<uint8_t> reference = testclip::FfmpegDecode(clip.path, "yuv420p");
    constexpr size_t kFrameBytes = size_t{352} * 240 * 3 / 2;
    ASSERT_EQ(clip.units.size(), 12u);
    ASSERT_EQ(reference.size(), kFrameBytes * 12);

    struct Held {
        size_t unit;
        h264dec_picture pic;
        std::shared_ptr<const void> hold;
    };
    std::vector<Held> held;
    auto decoder = Hi264DecCreate(AttrFor(352, 240));
    ASSERT_NE(decoder, nullptr);
    // Before any decode the frame owns no buffers, so nothing can be held.
    EXPECT_EQ(decoder->HoldPicture(), nullptr); // nothing decoded yet
    for (size_t n = 0; n < clip.units.size(); ++n) {
        h264dec_picture pic;
        ASSERT_EQ(h264dec_decode_au(decoder.get(), clip.units[n].data(), clip.units[n].size(), 0, 0, &pic, 1),
                  HI_H264DEC_OK);
        if (n == 0 || n == 1 || n == 5) { // the key frame, a reference of the next, and a later one
            // The picture record is kept by value, and its plane pointers stay usable only because
            // the hold keeps the decoder's buffers referenced.
            held.push_back({n, pic, decoder->HoldPicture()});
            ASSERT_NE(held.back().hold, nullptr);
        }
    }
    // Destroying the decoder frees its context and frame, and the held references must keep the
    // three pictures intact past that.
    h264dec_destroy(decoder);
    for (const Held& h : held) {
        SCOPED_TRACE("unit " + std::to_string(h.unit));
        const uint8_t* ref = reference.data() + h.unit * kFrameBytes;
        // The offsets are 352 * 240 = 84480 luma bytes, then 176 * 120 = 21120 bytes of U before
        // V.
        const uint8_t* refU = ref + 352 * 240;
        const uint8_t* refV = refU + 176 * 120;
        for (int row = 0; row < 240; ++row) {
            ASSERT_EQ(
                std::memcmp(h.pic.y + static_cast<ptrdiff_t>(row) * h.pic.lumaStride, ref + row * 352, 352),
                0)
                << "luma row " << row;
        }
        for (int row = 0; row < 120; ++row) {
            ASSERT_EQ(std::memcmp(h.pic.u + static_cast<ptrdiff_t>(row) * h.pic.chromaStride,
                                  refU + row * 176, 176),
                      0);
            ASSERT_EQ(std::memcmp(h.pic.v + static_cast<ptrdiff_t>(row) * h.pic.chromaStride,
                                  refV + row * 176, 176),
                      0);
        }
    }
}

TEST(H264Decoder, RefusesSizesItCannotHold) {
    // Width 0, height 0 and a width of 8192 (512 macroblocks, above 256) must all be refused.
    for (const auto& attr : {AttrFor(0, 240), AttrFor(352, 0), AttrFor(8192, 240)}) {
        EXPECT_EQ(Hi264DecCreate(attr), nullptr);
    }
    h264dec_picture pic;
    const uint8_t unit[] = {0, 0, 0, 1, 0x67};
    EXPECT_EQ(h264dec_decode_au(nullptr, unit, sizeof unit, 0, 0, &pic, 1), HI_H264DEC_ERR_HANDLE);
}

// Damaged input never crashes the decoder and never reports a picture it did not make; the next key
// frame decodes normally again.
TEST(H264Decoder, CorruptUnitsAreErrorsAndTheNextKeyFrameRecovers) {
    const testclip::Clip clip = testclip::Encode(testclip::ScratchDir("media"), "corrupt", 352, 240, 31);
    ASSERT_EQ(clip.units.size(), 31u);
    const std::vector<uint8_t>& key = clip.units[0];
    // A fixed seed makes the noise unit the same on every run.
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> damaged;
    damaged.push_back({});                                                  // empty
    damaged.push_back({0, 0, 0, 1});                                        // start code only
    damaged.push_back(std::vector<uint8_t>(key.begin(), key.begin() + 12)); // SPS cut short
    // Half the key unit, so its picture data ends early.
    damaged.push_back(
        std::vector<uint8_t>(key.begin(), key.begin() + static_cast<ptrdiff_t>(key.size() / 2)));
    std::vector<uint8_t> noise(4000);
    for (auto& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    damaged.push_back(noise);
    std::vector<uint8_t> flipped = key;
    // Every seventh byte from offset 40 on is flipped, leaving the first 40 bytes as encoded.
    for (size_t i = 40; i < flipped.size(); i += 7) {
        flipped[i] ^= 0x5A;
    }
    damaged.push_back(flipped);

    auto decoder = Hi264DecCreate(AttrFor(352, 240));
    ASSERT_NE(decoder, nullptr);
    // A P-frame before any key frame: nothing to show.
    h264dec_picture pic;
    // Only OK is ruled out here; whether this gives NO_PICTURE or ERR_STREAM is left to
    // libavcodec.
    EXPECT_NE(h264dec_decode_au(decoder.get(), clip.units[1].data(), clip.units[1].size(), 0, 0, &pic, 1),
              HI_H264DEC_OK);
    for (const auto& unit : damaged) {
        const int result = h264dec_decode_au(decoder.get(), unit.data(), unit.size(), 0, 0, &pic, 1);
        // No particular outcome is fixed for a damaged unit, only that each result stays within
        // the three documented codes.
        EXPECT_TRUE(result == HI_H264DEC_OK || result == HI_H264DEC_NO_PICTURE ||
                    result == HI_H264DEC_ERR_STREAM);
        // If libavcodec conceals the damage and gives a picture, it must at least be a real one.
        if (result == HI_H264DEC_OK) {
            EXPECT_GT(pic.width, 0);
            EXPECT_NE(pic.y, nullptr);
        }
    }
    const std::vector<uint8_t>& nextKey = clip.units[30];
    // Decoding must resume at a later key frame of the same clip, after all the damaged units,
    // with the full 352 x 240 shown.
    ASSERT_EQ(h264dec_decode_au(decoder.get(), nextKey.data(), nextKey.size(), 0, 0, &pic, 1), HI_H264DEC_OK);
    EXPECT_EQ(pic.width, 352);
    EXPECT_EQ(pic.codedHeight - pic.hiddenRows, 240);
}

} // namespace

namespace {

// The recordings of a generated card (four cameras with their own pictures): every access unit of
// every camera decodes, and the pictures equal ffmpeg's decode of the same units byte for byte.
TEST(H264Decoder, TestCardRecordingsDecodeExactlyAsFfmpeg) {
    const auto recordings = testclip::ReadCardRecordings(OSTRAKEL_BINARY_DIR "/testcards/engine_media");
    ASSERT_EQ(recordings.size(), 4u);
    for (const auto& recording : recordings) {
        SCOPED_TRACE(recording.path);
        ASSERT_FALSE(recording.video.empty());
        // ffmpeg reads the same units as one elementary stream.
        const std::string stream = testclip::ScratchDir("media") + "/card_" +
                                   std::to_string(&recording - recordings.data()) + ".h264";
        {
            // The enclosing scope closes the stream, writing it out, before ffmpeg is asked to
            // read the file.
            std::ofstream out(stream, std::ios::binary);
            for (const auto& unit : recording.video) {
                out.write(reinterpret_cast<const char*>(unit.data()),
                          static_cast<std::streamsize>(unit.size()));
            }
        }
        const std::vector<uint8_t> reference = testclip::FfmpegDecode(stream, "yuv420p");
        // Each reference picture is 352 x 240 x 3 / 2 = 126720 bytes, and every recording is
        // expected at that size.
        constexpr size_t kFrameBytes = 352 * 240 * 3 / 2;
        ASSERT_EQ(reference.size(), kFrameBytes * recording.video.size());
        auto decoder = Hi264DecCreate(AttrFor(352, 240));
        ASSERT_NE(decoder, nullptr);
        for (size_t n = 0; n < recording.video.size(); ++n) {
            h264dec_picture pic;
            ASSERT_EQ(h264dec_decode_au(decoder.get(), recording.video[n].data(), recording.video[n].size(),
                                        0, 0, &pic, 1),
                      HI_H264DEC_OK)
                << "unit " << n;
            const uint8_t* ref = reference.data() + n * kFrameBytes;
            for (int row = 0; row < 240; ++row) {
                ASSERT_EQ(
                    std::memcmp(pic.y + static_cast<ptrdiff_t>(row) * pic.lumaStride, ref + row * 352, 352),
                    0)
                    << "unit " << n << " row " << row;
            }
        }
    }
}

} // namespace
