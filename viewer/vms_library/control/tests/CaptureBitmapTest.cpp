/*
 * Tests the capture bitmap encoder and writer, and the capture path helpers. Encode output is
 * checked byte by byte: the 54-byte header (a 14-byte file header and a 40-byte info header), the
 * bottom-up row order, and rows padded to a multiple of 4 bytes. Written files are read back
 * through ImageMagick's identify and convert, run with popen in a temporary folder for each
 * process. CapturePath is checked for counting length in UTF-16 units, for the default folder
 * under a HOME set by HomeFolder, and for file names built from UTC time.
 */
#include "viewer/vms_library/control/CaptureBitmap.h"
#include "viewer/vms_library/control/CapturePath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// These read little-endian fields. The top byte is cast before its 24-bit shift so the shift
// happens in uint32_t instead of in a promoted int.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Returns the command's standard output, or an empty string when popen fails. Standard error is
// included only when the command redirects it.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    return out;
}

// The process id in the name keeps concurrent runs apart. Removing the folder first keeps
// leftovers from an earlier run out of the directory counts later in the tests.
fs::path TempFolder(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("vms_control_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Distinct pixels of a width x height picture, 32-bit (blue, green, red, 0xFF) top row first.
std::vector<uint8_t> Pattern32(int w, int h) {
    // Each pixel's bytes depend on its position, for example (1, 0) gives 11, 2, 3, 0xFF, so a
    // pixel landing in the wrong row or column shows up.
    std::vector<uint8_t> p(static_cast<size_t>(w * h * 4));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[static_cast<size_t>((y * w + x) * 4)];
            px[0] = static_cast<uint8_t>(10 * x + 1);
            px[1] = static_cast<uint8_t>(40 * y + 2);
            px[2] = static_cast<uint8_t>(x * y + 3);
            px[3] = 0xFF;
        }
    }
    return p;
}

TEST(CaptureBitmapTest, HeaderAndRowPaddingForEachFormat) {
    struct Case {
        int width;
        int height;
        int bits;
        uint32_t rowBytes;
    };
    // Expected row sizes: 3 × 4 = 12 bytes needs no padding, 3 × 2 = 6 pads to 8, 1 × 2 = 2 pads
    // to 4, and 4 × 2 = 8 needs none.
    for (const Case& c : {Case{3, 2, 32, 12}, Case{3, 2, 16, 8}, Case{1, 5, 16, 4}, Case{4, 1, 16, 8}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width * c.height * c.bits / 8), 0x11);
        const auto file =
            CaptureBitmap::Encode({c.width, c.height, c.bits, pixels.data(), c.width * c.bits / 8});
        // The image size is the padded row times the height; for the 3 × 2 × 16 case that is 8 × 2
        // = 16 bytes, so the file is 70 bytes.
        const uint32_t image = c.rowBytes * static_cast<uint32_t>(c.height);
        ASSERT_EQ(file.size(), 54 + image);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        // Header offsets checked: 2 file size, 6 reserved, 10 pixel data offset, 14 info header
        // size, 18 and 22 a positive width and height (so rows run bottom-up), 26 planes, 28 bits,
        // 30 compression, 34 image size.
        EXPECT_EQ(Get32(file, 2), 54 + image);
        EXPECT_EQ(Get32(file, 6), 0u);
        EXPECT_EQ(Get32(file, 10), 54u);
        EXPECT_EQ(Get32(file, 14), 40u);
        EXPECT_EQ(static_cast<int>(Get32(file, 18)), c.width);
        EXPECT_EQ(static_cast<int>(Get32(file, 22)), c.height);
        EXPECT_EQ(Get16(file, 26), 1);
        EXPECT_EQ(Get16(file, 28), c.bits);
        EXPECT_EQ(Get32(file, 30), 0u);
        EXPECT_EQ(Get32(file, 34), image);
        // The remaining four 32-bit fields, both resolutions and both colour counts, must all be
        // 0.
        for (size_t at = 38; at < 54; ++at) {
            EXPECT_EQ(file[at], 0) << at;
        }
    }
}

TEST(CaptureBitmapTest, RowsAreStoredBottomUpInTheReadersFormat) {
    // 32 bits: the top row lands last, the unused byte is 0, the padding of the rows as well.
    const std::vector<uint8_t> p32 = Pattern32(3, 2);
    // Rows are 12 bytes with no padding, so the top source row is stored second, at 54 + 12.
    const auto f32 = CaptureBitmap::Encode({3, 2, 32, p32.data(), 3 * 4});
    // Only blue, green and red are compared. The fourth byte is expected to be 0 even though the
    // source holds 0xFF.
    EXPECT_TRUE(std::equal(p32.begin(), p32.begin() + 3, f32.begin() + 54 + 12)); // top row, first pixel
    EXPECT_EQ(f32[54 + 12 + 3], 0);
    EXPECT_TRUE(std::equal(p32.begin() + 12, p32.begin() + 15, f32.begin() + 54)); // bottom row first

    // 16 bits: 5-6-5 red, green, blue, white become 5-5-5; a 3-pixel row gets 2 bytes of padding.
    const uint16_t in[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x0000};
    // The pitch is 6, three 2-byte pixels. Stored rows are 8 bytes, so the top row starts at 54 +
    // 8.
    const auto f16 = CaptureBitmap::Encode({3, 2, 16, reinterpret_cast<const uint8_t*>(in), 6});
    const size_t top = 54 + 8;
    // Red 0xF800 becomes 0x7C00 and green 0x07E0 becomes 0x03E0, dropping green's lowest bit. Blue
    // stays 0x001F, and white 0xFFFF becomes 0x7FFF at the start of the bottom row.
    EXPECT_EQ(Get16(f16, top), 0x7C00);
    EXPECT_EQ(Get16(f16, top + 2), 0x03E0);
    EXPECT_EQ(Get16(f16, top + 4), 0x001F);
    EXPECT_EQ(Get16(f16, top + 6), 0);
    EXPECT_EQ(Get16(f16, 54), 0x7FFF);
}

TEST(CaptureBitmapTest, RefusesWhatCannotBeStored) {
    const std::vector<uint8_t> p = Pattern32(4, 4);
    // Four refusals, each giving an empty result: a 24-bit depth, a zero width, no pixels, and a
    // pitch of 15 for a 16-byte row.
    EXPECT_TRUE(CaptureBitmap::Encode({4, 4, 24, p.data(), 12}).empty());
    EXPECT_TRUE(CaptureBitmap::Encode({0, 4, 32, p.data(), 16}).empty());
    EXPECT_TRUE(CaptureBitmap::Encode({4, 4, 32, nullptr, 16}).empty());
    EXPECT_TRUE(CaptureBitmap::Encode({4, 4, 32, p.data(), 15}).empty()); // pitch shorter than a row
}

TEST(CaptureBitmapTest, WrittenFilesReadBackWithAnotherReader) {
    const fs::path dir = TempFolder("bmp");
    struct Case {
        int width;
        int bits;
    };
    for (const Case& c : {Case{5, 32}, Case{5, 16}}) {
        SCOPED_TRACE(c.bits);
        std::vector<uint8_t> pixels = Pattern32(c.width, 3);
        // A width of 5 gives 16-bit rows of 10 bytes that need 2 bytes of padding. The 16-bit case
        // reads the same 32-bit pattern with a pitch of 20, and only its size and header are
        // checked.
        const fs::path path = dir / ("odd" + std::to_string(c.bits) + ".bmp");
        ASSERT_TRUE(CaptureBitmap::Write(path, {c.width, 3, c.bits, pixels.data(), c.width * 4}));
        // identify reads the header and every row; a wrong size or stride makes it fail.
        EXPECT_EQ(RunCommand("identify -format '%m %w %h' '" + path.string() + "' 2>&1"), "BMP3 5 3");
        if (c.bits == 32) {
            // The pixels themselves, through the other reader: top-left pixel, red green blue.
            const std::string rgb = RunCommand("convert '" + path.string() + "' -depth 8 rgb:- 2>/dev/null");
            ASSERT_EQ(rgb.size(), 5u * 3 * 3);
            // The reader gives red first, so it is compared with source byte 2, because the source
            // stores blue, green, red.
            EXPECT_EQ(static_cast<uint8_t>(rgb[0]), pixels[2]);
            EXPECT_EQ(static_cast<uint8_t>(rgb[1]), pixels[1]);
            EXPECT_EQ(static_cast<uint8_t>(rgb[2]), pixels[0]);
        }
    }
    // Exactly the two bitmaps must remain; a temporary file left by Write would make the count 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2); // no temporary left
    fs::remove_all(dir);
}

TEST(CaptureBitmapTest, FailedWriteLeavesNothingBehind) {
    const fs::path dir = TempFolder("fail");
    const std::vector<uint8_t> pixels = Pattern32(2, 2);
    // A directory already at the target path makes the write fail.
    fs::create_directories(dir / "taken.bmp"); // a folder of that name cannot be replaced by a file
    EXPECT_FALSE(CaptureBitmap::Write(dir / "taken.bmp", {2, 2, 32, pixels.data(), 8}));
    // A missing parent folder is expected to fail as well, rather than be created.
    EXPECT_FALSE(CaptureBitmap::Write(dir / "missing" / "a.bmp", {2, 2, 32, pixels.data(), 8}));
    EXPECT_TRUE(fs::is_directory(dir / "taken.bmp"));
    // Only the taken.bmp folder may remain after both failures.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(CapturePathTest, LengthIsCountedAsTheHostCountsCharacters) {
    struct Case {
        std::string path;
        bool fits;
    };
    const std::string e = "\xC3\xA9";            // one UTF-16 unit in two bytes
    const std::string clef = "\xF0\x9D\x84\x9E"; // two UTF-16 units in four bytes
    std::string accents;
    // 259 two-byte characters are 518 bytes but 259 units, so they fit only when counted in units.
    // 130 four-byte characters are 260 units and do not fit.
    for (int i = 0; i < 259; ++i) {
        accents += e;
    }
    std::string clefs;
    for (int i = 0; i < 130; ++i) {
        clefs += clef;
    }
    const std::vector<Case> cases = {
        {"", true},
        {"/tmp/" + std::string(200, 'a') + ".bmp", true},
        {std::string(259, 'a'), true},
        {std::string(260, 'a'), false},
        {accents, true},
        {clefs, false}, // 260 units
        {"/tmp/\xFF.bmp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size());
        EXPECT_EQ(CapturePath::Fits(c.path), c.fits);
    }
}

// Sets HOME for one scope and puts the old value back.
class HomeFolder {
public:
    // When HOME is unset, m_old stays empty, so the destructor removes HOME instead of setting it
    // to an empty value.
    explicit HomeFolder(const char* home) {
        if (const char* old = std::getenv("HOME")) {
            m_old = old;
        }
        ::setenv("HOME", home, 1);
    }
    ~HomeFolder() {
        if (m_old) {
            ::setenv("HOME", m_old->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // Copies are deleted so that HOME is restored only once.
    HomeFolder(const HomeFolder&) = delete;
    HomeFolder& operator=(const HomeFolder&) = delete;

private:
    std::optional<std::string> m_old;
};

TEST(CapturePathTest, DefaultFolderIsBelowTheUsersFolders) {
    // With HOME fixed, the expected fallback folders are known exact strings.
    const HomeFolder home("/home/driver");
    struct Case {
        const char* what;
        std::vector<std::string> userFolders;
        std::string folder;
    };
    // The first user folder is documents and the second is local data. An empty string means
    // unknown, and an empty list behaves the same as both being unknown.
    const std::vector<Case> cases = {
        {"documents",
         {"/home/driver/Documents", "/home/driver/.local/share"},
         "/home/driver/Documents/ZIR/Capture/"},
        {"no documents: local data",
         {"", "/home/driver/.local/share"},
         "/home/driver/.local/share/ZIR/Capture/"},
        // Neither is known: the recorder's own capture folder, in the user's home as every other
        // folder of the system drive is, never at the file system's root.
        {"neither", {"", ""}, "/home/driver/Storage/Capture/"},
        {"none given", {}, "/home/driver/Storage/Capture/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CapturePath::DefaultFolder(c.userFolders), c.folder);
    }
}

TEST(CapturePathTest, DefaultFileNameIsTheTimeInUtc) {
    // The argument is seconds since the epoch. 3600 × 11 + 60 × 59 + 59 = 43199 seconds after noon
    // gives 23:59:59 on the same day.
    EXPECT_EQ(CapturePath::DefaultFileName(0), "1970-01-01-000000.bmp");
    EXPECT_EQ(CapturePath::DefaultFileName(1456833600), "2016-03-01-120000.bmp");
    EXPECT_EQ(CapturePath::DefaultFileName(1456833600 + 3600 * 11 + 60 * 59 + 59), "2016-03-01-235959.bmp");
}

} // namespace
