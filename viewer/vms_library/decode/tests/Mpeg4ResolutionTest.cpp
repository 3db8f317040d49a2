#include "Mpeg4Resolution.h"
#include "TestClip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace {

std::vector<uint8_t> EncodeMpeg4(int width, int height) {
    const std::string path = testclip::ScratchDir("decode") + "/mpeg4_" + std::to_string(width) + ".m4v";
    const std::string command =
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=30 -frames:v 2 -c:v mpeg4 -f m4v '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Mpeg4Resolution, SizesOfRealStreamsAndNothingFromOthers) {
    for (const auto& [w, h] : {std::pair{352, 240}, std::pair{704, 480}, std::pair{1280, 720}}) {
        const std::vector<uint8_t> stream = EncodeMpeg4(w, h);
        ASSERT_GT(stream.size(), 100u);
        int width = 0;
        int height = 0;
        EXPECT_EQ(mpeg4_get_resolution(stream.data(), stream.size(), &width, &height), 0);
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        // The headers cut short: no size.
        EXPECT_EQ(mpeg4_get_resolution(stream.data(), 12, &width, &height), 1);
    }
    const auto h264 = testclip::Encode(testclip::ScratchDir("decode"), "not_mpeg4", 352, 240, 1);
    int width = -1;
    int height = -1;
    EXPECT_EQ(mpeg4_get_resolution(h264.units[0].data(), h264.units[0].size(), &width, &height), 1);
    std::vector<uint8_t> noise(3000);
    std::mt19937 random(3);
    for (auto& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    EXPECT_EQ(mpeg4_get_resolution(noise.data(), noise.size(), &width, &height), 1);
    EXPECT_EQ(mpeg4_get_resolution(nullptr, 10, &width, &height), 1);
    EXPECT_EQ(width, -1);
}

} // namespace
