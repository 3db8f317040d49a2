// Start-up of the viewer: the program folder's files by their rules, the BMP writer, the start-up
// texts, the blank picture, and one running instance per user (two processes).

#include "player_res_resources.h"
#include "viewer_res_resources.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/FuseFatMount.h"
#include "tools/testsupport/IgnoredSignals.h"
#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "tools/testsupport/XServer.h"
#include "viewer/player/BlankH264Frame.h"
#include "viewer/player/ProgramFolderFiles.h"
#include "viewer/player/SaveBitmap24.h"
#include "viewer/player/SingleInstance.h"
#include "viewer/player/StartupText.h"

#include <QApplication>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

std::string Bytes(std::span<const unsigned char> s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// The program folder's files as a table: what lies there before start-up, and what start-up does.
// The user's folders lie beside the program folder; "user" in a case names the file that goes there.
struct FolderCase {
    const char* what;
    std::function<void(const fs::path&)> before; // given the scratch folder (program/ inside it)
    FileAction map, table, config, logo;
    std::string configAfter; // "<none>": no configuration file
    int64_t logoSizeAfter; // -1: no logo file
    std::vector<std::string> inUserFolders; // the files start-up put in the user's data folder, in order
    bool configInUserFolder = false;        // the configuration file went to the user's folder
    std::string why = {};                   // the reasons the note gives for that, when any file went
};

// A before-step: a link at the path below the scratch folder to the user's file "mine" beside it.
std::function<void(const fs::path&)> LinkToMine(const std::string& path) {
    return [path](const fs::path& d) {
        fs::create_directories((d / path).parent_path());
        fs::create_symlink(d / "mine", d / path);
    };
}

// A before-step: the program folder is one its group may write (as root:users 0775 is), then more.
std::function<void(const fs::path&)> GroupWritable(std::function<void(const fs::path&)> more) {
    return [more](const fs::path& d) {
        fs::permissions(d / "program", fs::perms(0775));
        more(d);
    };
}

ViewerFolders ScratchFolders(const fs::path& dir) {
    return ViewerFolders{(dir / "program").string() + "/", (dir / "data" / "Talvorix").string() + "/",
                         (dir / "config" / "Talvorix").string() + "/"};
}

TEST(ProgramFolder, FilesWrittenAndKeptByTheirRules) {
    const ProgramFolderResources resources = BuiltInProgramFolderResources();
    ASSERT_FALSE(resources.mapPage.empty());
    ASSERT_FALSE(resources.languageTable.empty());
    ASSERT_EQ(Bytes(resources.configFile), " ");
    const std::vector<FolderCase> cases = {
        {"empty folder: everything written", [](const fs::path&) {}, FileAction::Written, FileAction::Written,
         FileAction::Written, FileAction::Written, " ", kLogoFileSize, {}},
        {"user's files: map and table replaced, configuration and logo of the right size kept",
         [](const fs::path& d) {
             testsupport::WriteWholeFile(d / "program/map.html", "old map");
             testsupport::WriteWholeFile(d / "program/Talvorix_string.ini", "old table");
             testsupport::WriteWholeFile(d / "program/Talvorix_config.ini",
                                         "[GENERAL]\nOPENFOLDERPATH= /media/card\n");
             testsupport::WriteWholeFile(d / "program/LOGO_1.bmp",
                                         std::string(static_cast<size_t>(kLogoFileSize), 'x'));
         },
         FileAction::Written, FileAction::Written, FileAction::Kept, FileAction::Kept,
         "[GENERAL]\nOPENFOLDERPATH= /media/card\n", kLogoFileSize, {}},
        {"logo one byte short is rewritten",
         [](const fs::path& d) {
             testsupport::WriteWholeFile(d / "program/LOGO_1.bmp",
                                         std::string(static_cast<size_t>(kLogoFileSize - 1), 'x'));
         },
         FileAction::Written, FileAction::Written, FileAction::Written, FileAction::Written, " ",
         kLogoFileSize, {}},
        {"logo one byte long is rewritten",
         [](const fs::path& d) {
             testsupport::WriteWholeFile(d / "program/LOGO_1.bmp",
                                         std::string(static_cast<size_t>(kLogoFileSize + 1), 'x'));
         },
         FileAction::Written, FileAction::Written, FileAction::Written, FileAction::Written, " ",
         kLogoFileSize, {}},
        {"empty configuration file is kept",
         [](const fs::path& d) { testsupport::WriteWholeFile(d / "program/Talvorix_config.ini", ""); },
         FileAction::Written, FileAction::Written, FileAction::Kept, FileAction::Written, "", kLogoFileSize, {}},
        {"language table's place taken in the program folder: the table goes to the user's folder",
         [](const fs::path& d) { fs::create_directory(d / "program/Talvorix_string.ini"); }, FileAction::Written,
         FileAction::Written, FileAction::Written, FileAction::Written, " ", kLogoFileSize,
         {"Talvorix_string.ini"}, false, "something other than a file in a file's place"},
        {"language table cannot be written anywhere: configuration and logo skipped",
         [](const fs::path& d) {
             fs::create_directory(d / "program/Talvorix_string.ini");
             testsupport::WriteWholeFile(d / "data", "a file where the user's data folder would go");
         },
         FileAction::Written, FileAction::Failed, FileAction::Skipped, FileAction::Skipped, "<none>", -1, {}},
        {"map page's place taken: it goes to the user's folder",
         [](const fs::path& d) { fs::create_directory(d / "program/map.html"); }, FileAction::Written,
         FileAction::Written, FileAction::Written, FileAction::Written, " ", kLogoFileSize, {"map.html"}, false,
         "something other than a file in a file's place"},
        {"logo's place taken: it goes to the user's folder",
         [](const fs::path& d) { fs::create_directory(d / "program/LOGO_1.bmp"); }, FileAction::Written,
         FileAction::Written, FileAction::Written, FileAction::Written, " ", kLogoFileSize, {"LOGO_1.bmp"}, false,
         "something other than a file in a file's place"},
        // A link in a file's place is not the file: it is left alone, and so is the file it names.
        {"map page a link to the user's file: the page goes to the user's folder",
         LinkToMine("program/map.html"), FileAction::Written, FileAction::Written, FileAction::Written,
         FileAction::Written, " ", kLogoFileSize, {"map.html"}, false, "a link in a file's place"},
        {"a map library file a link to the user's file: the page and its files go to the user's folder",
         LinkToMine("program/leaflet/leaflet.css"), FileAction::Written, FileAction::Written, FileAction::Written,
         FileAction::Written, " ", kLogoFileSize, {"map.html"}, false, "a link in a file's place"},
        {"language table a link to the user's file: it goes to the user's folder",
         LinkToMine("program/Talvorix_string.ini"), FileAction::Written, FileAction::Written, FileAction::Written,
         FileAction::Written, " ", kLogoFileSize, {"Talvorix_string.ini"}, false, "a link in a file's place"},
        {"logo a link to the user's file: it goes to the user's folder", LinkToMine("program/LOGO_1.bmp"),
         FileAction::Written, FileAction::Written, FileAction::Written, FileAction::Written, " ", kLogoFileSize,
         {"LOGO_1.bmp"}, false, "a link in a file's place"},
        // A folder its group may write is not the viewer's: a member could change the files between
        // start-up's write and their use.
        {"folder its group may write, a link in it: every file goes to the user's folders",
         GroupWritable(LinkToMine("program/map.html")), FileAction::Written, FileAction::Written,
         FileAction::Written, FileAction::Written, "<none>", kLogoFileSize,
         {"map.html", "Talvorix_string.ini", "LOGO_1.bmp"}, true,
         "a link in a file's place; others may change them there"},
        {"folder its group may write: every file goes to the user's folders", GroupWritable([](const fs::path&) {}),
         FileAction::Written, FileAction::Written, FileAction::Written, FileAction::Written, "<none>", kLogoFileSize,
         {"map.html", "Talvorix_string.ini", "LOGO_1.bmp"}, true, "others may change them there"},
        // Links where the files go in the user's folders are refused as well.
        {"map page's place in the user's folder a link: not written",
         GroupWritable(LinkToMine("data/Talvorix/map.html")), FileAction::Failed, FileAction::Written,
         FileAction::Written, FileAction::Written, "<none>", kLogoFileSize,
         {"Talvorix_string.ini", "LOGO_1.bmp"}, true, "others may change them there"},
        {"a map library file's place in the user's folder a link: the page is not complete",
         GroupWritable(LinkToMine("data/Talvorix/leaflet/images/marker-icon.png")), FileAction::Failed,
         FileAction::Written, FileAction::Written, FileAction::Written, "<none>", kLogoFileSize,
         {"Talvorix_string.ini", "LOGO_1.bmp"}, true, "others may change them there"},
        {"language table's place in the user's folder a link: not written, the rest skipped",
         GroupWritable(LinkToMine("data/Talvorix/Talvorix_string.ini")), FileAction::Written, FileAction::Failed,
         FileAction::Skipped, FileAction::Skipped, "<none>", -1, {"map.html"}, false,
         "others may change them there"},
        {"logo's place in the user's folder a link: not written",
         GroupWritable(LinkToMine("data/Talvorix/LOGO_1.bmp")), FileAction::Written, FileAction::Written,
         FileAction::Written, FileAction::Failed, "<none>", -1, {"map.html", "Talvorix_string.ini"}, true,
         "others may change them there"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("program_folder");
        fs::create_directory(dir.Path() / "program");
        testsupport::WriteWholeFile(dir.Path() / "mine", "the user's own");
        c.before(dir.Path());
        const ViewerFolders folders = ScratchFolders(dir.Path());
        const ProgramFolderReport r = PrepareProgramFolder(folders, resources);
        EXPECT_EQ(r.mapPage, c.map);
        EXPECT_EQ(r.languageTable, c.table);
        EXPECT_EQ(r.configFile, c.config);
        EXPECT_EQ(r.logo, c.logo);
        const auto folderOf = [&](const char* name) {
            const bool user = std::find(c.inUserFolders.begin(), c.inUserFolders.end(), name) != c.inUserFolders.end();
            return user ? folders.userData : folders.program;
        };
        if (c.map == FileAction::Written) {
            EXPECT_EQ(r.mapPagePath, folderOf("map.html") + "map.html");
            EXPECT_EQ(testsupport::ReadWholeFile(r.mapPagePath), Bytes(resources.mapPage));
            EXPECT_TRUE(fs::is_regular_file(folderOf("map.html") + "leaflet/leaflet.min.js"));
        }
        if (c.table == FileAction::Written) {
            EXPECT_EQ(r.languageTablePath, folderOf("Talvorix_string.ini") + "Talvorix_string.ini");
            EXPECT_EQ(testsupport::ReadWholeFile(r.languageTablePath), Bytes(resources.languageTable));
        }
        const fs::path config = dir.Path() / "program" / "Talvorix_config.ini";
        if (c.configInUserFolder) {
            EXPECT_FALSE(fs::exists(config));
            EXPECT_EQ(r.configFilePath, folders.userConfig + "Talvorix_config.ini");
            EXPECT_EQ(testsupport::ReadWholeFile(r.configFilePath), Bytes(resources.configFile));
        } else if (c.configAfter == "<none>") {
            EXPECT_FALSE(fs::exists(config));
        } else {
            EXPECT_EQ(r.configFilePath, config.string());
            EXPECT_EQ(testsupport::ReadWholeFile(config), c.configAfter);
        }
        const fs::path logo = folderOf("LOGO_1.bmp") + "LOGO_1.bmp";
        std::error_code ec;
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(logo)) ? static_cast<int64_t>(fs::file_size(logo, ec)) : -1,
                  c.logoSizeAfter);
        EXPECT_EQ(testsupport::ReadWholeFile(dir.Path() / "mine"), "the user's own");
        // Said once where the files went; nothing said when all of them stayed beside the program.
        const std::string note = DescribeUserFiles(folders, r);
        EXPECT_EQ(note.empty(), c.inUserFolders.empty() && c.table != FileAction::Failed) << note;
        std::string names;
        for (const std::string& name : c.inUserFolders) {
            names += (names.empty() ? "" : ", ") + name;
        }
        if (!names.empty()) {
            EXPECT_NE(note.find(folders.userData + " (" + names + ")"), std::string::npos) << note;
        }
        if (c.configInUserFolder) {
            EXPECT_NE(note.find(folders.userConfig + " (Talvorix_config.ini)"), std::string::npos) << note;
        }
        if (!names.empty() || c.configInUserFolder) {
            EXPECT_NE(note.find(" for this user (" + c.why + "); they are kept in"), std::string::npos) << note;
        }
    }
}

// The note names the program folder, each folder the files went to with their names, and the files
// not written at all.
TEST(ProgramFolder, TheNoteSaysWhereTheFilesWent) {
    const ViewerFolders folders{"/opt/t/", "/home/u/.local/share/Talvorix/", "/home/u/.config/Talvorix/"};
    ProgramFolderReport r;
    r.mapPage = r.languageTable = r.logo = FileAction::Written;
    r.configFile = FileAction::Kept;
    r.mapPagePath = folders.userData + "map.html";
    r.languageTablePath = folders.userData + "Talvorix_string.ini";
    r.configFilePath = folders.userConfig + "Talvorix_config.ini";
    r.logoPath = folders.userData + "LOGO_1.bmp";
    // An installed copy: the data files cannot be made there, the settings file is the installer's.
    r.mapPageProblems = r.languageTableProblems = r.logoProblems = kCopyNotWritable;
    r.configFileProblems = kCopyIsAnotherUsers | kCopyNotWritable;
    EXPECT_EQ(DescribeUserFiles(folders, r),
              "Ostrakel: the viewer's files are not kept in the program folder /opt/t/ for this user (another "
              "user's file there; not writable by this user); they are "
              "kept in /home/u/.local/share/Talvorix/ (map.html, Talvorix_string.ini, LOGO_1.bmp) and "
              "/home/u/.config/Talvorix/ (Talvorix_config.ini).");
    // Only the reasons of the files kept elsewhere are given: not those of a file not written, nor of
    // one the program folder keeps.
    r.logo = FileAction::Failed;
    r.logoProblems = kOthersMayChangeCopy;
    r.configFile = FileAction::Kept;
    r.configFilePath = "/opt/t/Talvorix_config.ini";
    r.configFileProblems = 0;
    r.mapPage = FileAction::Skipped;
    r.languageTableProblems = kCopyIsLink;
    EXPECT_EQ(DescribeUserFiles(folders, r),
              "Ostrakel: the viewer's files are not kept in the program folder /opt/t/ for this user (a link in a "
              "file's place); they are "
              "kept in /home/u/.local/share/Talvorix/ (Talvorix_string.ini). Not written: "
              "/home/u/.local/share/Talvorix/LOGO_1.bmp.");
}

TEST(ProgramFolder, WrittenLogoIsA1920x1080BitmapOfTheLogoPicture) {
    ScratchDir dir("logo");
    fs::create_directory(dir.Path() / "program");
    PrepareProgramFolder(ScratchFolders(dir.Path()), BuiltInProgramFolderResources());
    const std::string file = (dir.Path() / "program" / "LOGO_1.bmp").string();
    const auto identify = testsupport::RunTool({"identify", "-format", "%m %w %h %z", file});
    ASSERT_EQ(identify.exitCode, 0) << identify.output;
    EXPECT_EQ(identify.output, "BMP2 1920 1080 8"); // the short (core) header form
    // Not one flat colour: the picture shows something.
    const auto colours = testsupport::RunTool({"identify", "-format", "%k", file});
    EXPECT_GT(std::atoi(colours.output.c_str()), 100);
    fs::copy_file(file, fs::path(OSTRAKEL_BINARY_DIR) / "viewer/player/tests/logo_for_review.bmp",
                  fs::copy_options::overwrite_existing);
}

// A picture whose pixels tell their position: blue x, green y, red 0x80.
std::vector<uint8_t> Pattern(int width, int height, int bytesPerPixel, int stride) {
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * static_cast<size_t>(height), 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bits[static_cast<size_t>(y * stride + x * bytesPerPixel)];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 0x80;
        }
    }
    return bits;
}

TEST(SaveBitmap24, HeaderRowsBottomUpAndRowsPaddedToFourBytes) {
    ScratchDir dir("bmp");
    struct Case {
        int width, height, bpp, stride;
        int64_t size;
    };
    const Case cases[] = {
        {1920, 1080, 32, 1920 * 4, 6220826}, // no padding needed: the logo's size
        {3, 2, 32, 12, 26 + 12 * 2},         // 9 bytes a row, padded to 12
        {5, 3, 24, 16, 26 + 16 * 3},         // 15 bytes a row, padded to 16
        {4, 1, 24, 12, 26 + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bpp));
        const auto bits = Pattern(c.width, c.height, c.bpp / 8, c.stride);
        const std::string path = dir.File("p.bmp");
        ASSERT_EQ(SaveBitmap24(BitmapBits{c.width, c.height, c.stride, c.bpp, bits.data()}, path), 1);
        const std::string b = testsupport::ReadWholeFile(path);
        ASSERT_EQ(static_cast<int64_t>(b.size()), c.size);
        EXPECT_EQ(Bitmap24FileSize(c.width, c.height), c.size);
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(testsupport::Le32(b, 2), c.size);
        EXPECT_EQ(testsupport::Le32(b, 6), 0u);
        EXPECT_EQ(testsupport::Le32(b, 10), 26u);
        EXPECT_EQ(testsupport::Le32(b, 14), 12u);
        EXPECT_EQ(testsupport::Le16(b, 18), c.width);
        EXPECT_EQ(testsupport::Le16(b, 20), c.height);
        EXPECT_EQ(testsupport::Le16(b, 22), 1);
        EXPECT_EQ(testsupport::Le16(b, 24), 24);
        // ImageMagick reads back the same pixels, top row first.
        const auto rgb = testsupport::RunTool({"convert", path, "-depth", "8", "bgr:-"});
        ASSERT_EQ(rgb.exitCode, 0);
        ASSERT_EQ(rgb.output.size(), static_cast<size_t>(c.width * c.height * 3));
        bool same = true;
        for (int y = 0; y < c.height && same; ++y) {
            for (int x = 0; x < c.width && same; ++x) {
                const size_t at = static_cast<size_t>((y * c.width + x) * 3);
                same = static_cast<uint8_t>(rgb.output[at]) == static_cast<uint8_t>(x) &&
                       static_cast<uint8_t>(rgb.output[at + 1]) == static_cast<uint8_t>(y) &&
                       static_cast<uint8_t>(rgb.output[at + 2]) == 0x80;
            }
        }
        EXPECT_TRUE(same);
    }
}

TEST(SaveBitmap24, ReportsWhatCannotBeWritten) {
    ScratchDir dir("bmp_fail");
    const auto bits = Pattern(4, 4, 4, 16);
    fs::create_directory(dir.Path() / "taken.bmp");
    EXPECT_EQ(SaveBitmap24(BitmapBits{4, 4, 16, 32, bits.data()}, dir.File("taken.bmp")), 0);
    EXPECT_EQ(SaveBitmap24(BitmapBits{4, 4, 16, 32, bits.data()}, dir.File("missing/x.bmp")), 0);
    EXPECT_EQ(SaveBitmap24(BitmapBits{4, 4, 8, 16, bits.data()}, dir.File("low.bmp")), 0); // 16 bits a pixel
    EXPECT_EQ(SaveBitmap24(BitmapBits{70000, 1, 280000, 32, bits.data()}, dir.File("wide.bmp")), 0);
    EXPECT_FALSE(fs::exists(dir.Path() / "low.bmp"));
    if (fs::exists("/dev/full")) { // a device that takes no bytes: the write fails after the open
        EXPECT_EQ(SaveBitmap24(BitmapBits{4, 4, 16, 32, bits.data()}, "/dev/full"), 0);
    }
}

TEST(StartupText, FallsBackToTheBuiltInTableWhenTheFolderHasNone) {
    // The test program's folder holds no language table, as on a first start.
    EXPECT_FALSE(fs::exists(fs::path(OSTRAKEL_BINARY_DIR) / "viewer/player/tests/Talvorix_string.ini"));
    EXPECT_EQ(LoadStartupCaption("IDS_ERROR_FAILED_TO_LOADDLL"), "Failed to load the video control library.");
    EXPECT_EQ(LoadStartupCaption("IDS_ERROR_FAILED_TO_OLEINIT"), "Failed to initialize the component system.");
    EXPECT_EQ(LoadStartupCaption("IDS_NO_SUCH_KEY"), "N/A");
}

// The NAL units of an Annex-B access unit with four-byte start codes: (type, bytes with start code).
std::vector<std::pair<int, size_t>> NalUnits(const uint8_t* p, size_t n) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1) {
            starts.push_back(i);
        }
    }
    std::vector<std::pair<int, size_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : n;
        units.emplace_back(p[starts[k] + 4] & 0x1F, end - starts[k]);
    }
    return units;
}

TEST(BlankH264Frame, DecodesToABlack352x240Picture) {
    EXPECT_EQ(sizeof kBlankH264Frame, 528u);
    EXPECT_EQ(kBlankH264Frame[4], 0x67);
    const auto units = NalUnits(kBlankH264Frame, sizeof kBlankH264Frame);
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[0], (std::pair<int, size_t>{7, 12}));
    EXPECT_EQ(units[1], (std::pair<int, size_t>{8, 9}));
    EXPECT_EQ(units[2], (std::pair<int, size_t>{6, 9}));
    EXPECT_EQ(units[3].first, 5);

    ScratchDir dir("blank_frame");
    const std::string file = dir.File("blank.h264");
    testsupport::WriteWholeFile(
        file, std::string(reinterpret_cast<const char*>(kBlankH264Frame), sizeof kBlankH264Frame));
    const auto probe = testsupport::RunTool({"ffprobe", "-v", "error", "-show_entries",
                                             "stream=codec_name,profile,level,width,height", "-of", "csv=p=0", file});
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_EQ(probe.output, "h264,Constrained Baseline,352,240,20\n");
    const std::string raw = dir.File("blank.yuv");
    const auto decode = testsupport::RunTool(
        {"ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", raw});
    ASSERT_EQ(decode.exitCode, 0) << decode.output;
    const std::string yuv = testsupport::ReadWholeFile(raw);
    ASSERT_EQ(yuv.size(), 352u * 240u * 3u / 2u); // one picture
    const size_t lumaBytes = 352u * 240u;
    EXPECT_EQ(yuv.substr(0, lumaBytes), std::string(lumaBytes, '\x10')); // black
    EXPECT_EQ(yuv.substr(lumaBytes), std::string(lumaBytes / 2, '\x80')); // no colour
}

// One viewer per user: a second start asks the first to come forward and ends without a window.
TEST(SingleInstance, SecondStartRaisesTheFirstAndEnds) {
    ScratchDir dir("single_instance");
    // The runtime folder is short, as the user's is: a local socket's address has a bound.
    const ScratchDir runtimeDir("runtime", testsupport::ScratchPlace::Short);
    const fs::path runtime = runtimeDir.Path();
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    SingleInstance first("Talvorix");
    ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First);
    QWidget window;
    window.setWindowTitle("Talvorix");
    window.showMinimized();
    int raised = 0;
    first.SetRaiseHandler([&] {
        ++raised;
        window.showNormal();
        window.raise();
    });

    // The second start is the real program in the same user's runtime folder.
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("OSTRAKEL_REGISTRY_DIR", QString::fromStdString((dir.Path() / "registry").string()));
    second.setProcessEnvironment(env);
    second.start(OSTRAKEL_PROGRAM, {});
    ASSERT_TRUE(second.waitForStarted());
    const bool ended = testsupport::WaitFor(
        [&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
    if (!ended) {
        second.kill();
        second.waitForFinished();
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(raised, 1);
    EXPECT_FALSE(window.isMinimized());
    // The second start wrote nothing: it ended before the program folder's files.
    EXPECT_FALSE(fs::exists(dir.Path() / "registry"));
    ::unsetenv("XDG_RUNTIME_DIR");
}

// A hard link where the file system allows one (the program finds its folder by the path it was
// started by), else a copy.
void LinkOrCopy(const fs::path& from, const fs::path& to) {
    std::error_code linkError;
    fs::create_hard_link(from, to, linkError);
    if (linkError) {
        fs::copy_file(from, to);
    }
}

// The real program, copied with its control library into a folder of the test's own (which becomes
// its program folder), started with its own registry, runtime folder and home on the offscreen
// platform, or on the X server of display when one is given. Standard error goes to a file.
class ProgramRun {
public:
    ProgramRun(const fs::path& root, bool keepSandboxSwitches, const std::string& display = {}) : m_root(root) {
        const fs::path built = fs::path(OSTRAKEL_PROGRAM);
        fs::create_directories(root / "program");
        LinkOrCopy(built, root / "program" / built.filename());
        LinkOrCopy(built.parent_path() / "kelvad_vorlanth.so", root / "program" / "kelvad_vorlanth.so");
        for (const fs::path& folder : {RuntimeFolder(), root / "home", root / "registry"}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        }
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!keepSandboxSwitches &&
                (name == "QTWEBENGINE_DISABLE_SANDBOX" || name == "QTWEBENGINE_CHROMIUM_FLAGS")) {
                continue;
            }
            if (name == "XDG_RUNTIME_DIR" || name == "HOME" || name == "OSTRAKEL_REGISTRY_DIR" ||
                name == "QT_QPA_PLATFORM" || name == "SDL_AUDIODRIVER" || name == "DISPLAY" ||
                (name == "ASAN_OPTIONS" && !display.empty())) {
                continue;
            }
            m_env.push_back(entry);
        }
        if (!display.empty()) {
            // The GL driver that windows on a real X server load leaves a few allocations behind and
            // is unloaded before the leak check runs, so no suppression can name it: under
            // AddressSanitizer the program on an X server runs without the leak check (every other
            // check stays on).
            const char* asan = std::getenv("ASAN_OPTIONS");
            m_env.push_back(
                "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                "detect_leaks=0");
        }
        m_env.push_back("XDG_RUNTIME_DIR=" + RuntimeFolder().string());
        m_env.push_back("HOME=" + (root / "home").string());
        m_env.push_back("OSTRAKEL_REGISTRY_DIR=" + (root / "registry").string());
        if (display.empty()) {
            m_env.push_back("QT_QPA_PLATFORM=offscreen");
        } else {
            m_env.push_back("QT_QPA_PLATFORM=xcb");
            m_env.push_back("DISPLAY=" + display);
        }
        m_env.push_back("SDL_AUDIODRIVER=dummy");
    }
    ~ProgramRun() {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Starts the program, with the signals ignoredAtStart ignored from its start (as nohup starts it),
    // on the card folder or recording file openPath when one is given.
    void Start(const std::vector<int>& ignoredAtStart = {}, std::string openPath = {}) {
        std::vector<char*> envp;
        for (std::string& e : m_env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string program = (m_root / "program" / fs::path(OSTRAKEL_PROGRAM).filename()).string();
        char* argv[] = {program.data(), openPath.empty() ? nullptr : openPath.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (m_root / "stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The program runs in another folder than its own.
        posix_spawn_file_actions_addchdir_np(&actions, (m_root / "home").c_str());
        int rc = 0;
        {
            const testsupport::IgnoredSignals ignored(ignoredAtStart);
            rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
        }
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
    }
    bool Running() {
        if (m_ended) {
            return false;
        }
        if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_ended = true;
        }
        return !m_ended;
    }
    void Signal(int signal) { ::kill(m_pid, signal); }
    // Whether the program has a handler of its own for the signal (/proc/PID/status, SigCgt).
    bool Catches(int signal) const { return InStatusMask("SigCgt:", signal); }
    // Whether the program ignores the signal (SigIgn).
    bool Ignores(int signal) const { return InStatusMask("SigIgn:", signal); }
    // Whether the signal waits for the program (any of its threads) to take it.
    bool Pending(int signal) const {
        const std::string task = "/proc/" + std::to_string(m_pid) + "/task/";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(task, ec)) {
            std::ifstream status(entry.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
                    ((std::strtoull(line.c_str() + 7, nullptr, 16) >> (signal - 1)) & 1u)) {
                    return true;
                }
            }
        }
        return false;
    }
    // What the program's UI thread waits on in the kernel (/proc/PID/wchan); empty once it has ended.
    std::string UiThreadWaitsIn() const {
        std::string where = testsupport::ReadWholeFile("/proc/" + std::to_string(m_pid) + "/wchan");
        return where == "0" ? std::string() : where;
    }
    // The processes this run started, the program's helpers among them (the web engine's), found by the
    // home folder only this run's environment names.
    std::vector<pid_t> ProcessesOfThisRun() const {
        const std::string home = "HOME=" + (m_root / "home").string();
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const std::string environment = testsupport::ReadWholeFile(entry.path() / "environ");
            size_t at = 0;
            while (at < environment.size()) {
                const size_t end = std::min(environment.find('\0', at), environment.size());
                if (environment.compare(at, end - at, home) == 0) {
                    found.push_back(static_cast<pid_t>(std::stol(name)));
                    break;
                }
                at = end + 1;
            }
        }
        return found;
    }
    // Waits for the end; false when the program is still running after a generous time.
    bool WaitForEnd() {
        return testsupport::WaitFor([&] { return !Running(); }, std::chrono::seconds(120));
    }
    int Status() const { return m_status; }
    std::string Stderr() const { return testsupport::ReadWholeFile(m_root / "stderr.txt"); }
    fs::path ProgramFolder() const { return m_root / "program"; }
    fs::path RuntimeFolder() const { return m_runtime.Path(); }

    // The program reached its window and answers there: it takes a second start's raise request.
    bool AnswersAtItsWindow() {
        ::setenv("XDG_RUNTIME_DIR", RuntimeFolder().c_str(), 1);
        const bool answered = testsupport::WaitFor(
            [&] {
                if (!Running()) {
                    return true;
                }
                // Only ask once the program holds the lock, or this process would take it.
                if (!fs::exists(RuntimeFolder() / "Talvorix.lock")) {
                    return false;
                }
                SingleInstance second("Talvorix");
                return second.Acquire() == SingleInstance::Outcome::OtherRaised;
            },
            std::chrono::seconds(120));
        ::unsetenv("XDG_RUNTIME_DIR");
        return answered && Running();
    }

private:
    bool InStatusMask(const std::string& field, int signal) const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field, 0) == 0) {
                return (std::strtoull(line.c_str() + field.size(), nullptr, 16) >> (signal - 1)) & 1u;
            }
        }
        return false;
    }

    fs::path m_root;
    // Short, as the user's is: a local socket's address has a bound.
    const ScratchDir m_runtime{"runtime", testsupport::ScratchPlace::Short};
    std::vector<std::string> m_env;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

std::string Describe(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "status " + std::to_string(status);
}

// As root, the program switches the web engine's sandbox off by itself (and says so) and reaches its
// window without the test environment's switches; a terminate signal then ends it cleanly.
TEST(ProgramRun, AsRootReachesItsWindowWithoutTheSandboxSwitches) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the root start is tried only when the tests run as root";
    }
    ScratchDir dir("root_start");
    ProgramRun run(dir.Path(), false);
    run.Start();
    EXPECT_TRUE(run.AnswersAtItsWindow()) << Describe(run.Status()) << "\n" << run.Stderr();
    run.Signal(SIGTERM);
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_TRUE(WIFEXITED(run.Status()) && WEXITSTATUS(run.Status()) == 0) << Describe(run.Status()) << "\n"
                                                                           << run.Stderr();
    const std::string err = run.Stderr();
    const std::string note = "without its sandbox";
    ASSERT_NE(err.find(note), std::string::npos) << err;
    EXPECT_EQ(err.find(note), err.rfind(note)) << "said once";
}

// A start ended at once, at every stage of start-up, never by a crash or a sanitizer's report. Before
// its event loop runs, the program may end by the signal itself: the signal came before its main
// function (while the libraries load), or its loop does not take the signal up within the answer
// deadline (a start slowed down by a sanitizer). Once its window answers, the loop takes the signal up
// and the program exits normally.
TEST(ProgramRun, TerminatedDuringStartUpEndsWithoutACrash) {
    ScratchDir dir("terminated_start");
    struct Stage {
        const char* what;
        std::function<bool(ProgramRun&)> reached;
        bool loopRuns;
    };
    const Stage stages[] = {
        {"at once", [](ProgramRun&) { return true; }, false},
        {"holding its lock", [](ProgramRun& r) { return fs::exists(r.RuntimeFolder() / "Talvorix.lock"); },
         false},
        {"program folder written", [](ProgramRun& r) { return fs::exists(r.ProgramFolder() / "LOGO_1.bmp"); },
         false},
        {"window answers", [](ProgramRun& r) { return r.AnswersAtItsWindow(); }, true},
    };
    int round = 0;
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (const Stage& stage : stages) {
            SCOPED_TRACE(stage.what);
            ProgramRun run(dir.Path() / std::to_string(round++), true);
            run.Start();
            EXPECT_TRUE(testsupport::WaitFor([&] { return stage.reached(run) || !run.Running(); },
                                             std::chrono::seconds(120)));
            if (stage.loopRuns) {
                ASSERT_TRUE(run.Running()) << "ended before its window answered: " << Describe(run.Status())
                                           << "\n"
                                           << run.Stderr();
            }
            run.Signal(SIGTERM);
            ASSERT_TRUE(run.WaitForEnd());
            const int status = run.Status();
            const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            const bool bySignal = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
            EXPECT_TRUE(exited || (bySignal && !stage.loopRuns)) << Describe(status) << "\n" << run.Stderr();
        }
    }
}

// Logging out of a desktop sends a hang-up and a terminate signal at once: one request, which the
// window answers with its orderly end. Started by nohup (or as a background job, with interrupts
// ignored), the program keeps that signal ignored and runs on when it comes; a terminate signal still
// ends it in order.
TEST(ProgramRun, TerminationSignalsEndItInOrderAndThoseIgnoredAtItsStartStayIgnored) {
    struct Case {
        const char* what;
        std::vector<int> ignoredAtStart;
        std::vector<int> sent; // sent together once the window answers; the last ends the program
    };
    const Case cases[] = {
        {"logging out: a hang-up and a terminate signal together", {}, {SIGHUP, SIGTERM}},
        {"started by nohup: a hang-up, then a terminate signal", {SIGHUP}, {SIGHUP, SIGTERM}},
        {"started with interrupts ignored: Ctrl+C, then a terminate signal", {SIGINT}, {SIGINT, SIGTERM}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("signals_" + std::to_string(round++));
        ProgramRun run(dir.Path(), true);
        run.Start(c.ignoredAtStart);
        ASSERT_TRUE(run.AnswersAtItsWindow()) << Describe(run.Status()) << "\n" << run.Stderr();
        for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
            const bool ignored =
                std::find(c.ignoredAtStart.begin(), c.ignoredAtStart.end(), signal) != c.ignoredAtStart.end();
            EXPECT_EQ(run.Ignores(signal), ignored) << "signal " << signal;
            EXPECT_EQ(run.Catches(signal), !ignored) << "signal " << signal;
        }
        for (const int signal : c.ignoredAtStart) {
            run.Signal(signal);
            EXPECT_TRUE(run.AnswersAtItsWindow()) << "signal " << signal << " ended it: " << Describe(run.Status())
                                                  << "\n"
                                                  << run.Stderr();
        }
        for (const int signal : c.sent) {
            run.Signal(signal);
        }
        ASSERT_TRUE(run.WaitForEnd());
        EXPECT_TRUE(WIFEXITED(run.Status()) && WEXITSTATUS(run.Status()) == 0) << Describe(run.Status()) << "\n"
                                                                               << run.Stderr();
    }
}

// The FUSE server that serves the mount point (fusefat names it last on its command line); -1 if none.
pid_t FuseServerOf(const fs::path& mountPoint) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string commandLine = testsupport::ReadWholeFile(entry.path() / "cmdline");
        if (commandLine.empty() || fs::path(commandLine.c_str()).filename() != "fusefat") {
            continue;
        }
        commandLine.pop_back(); // the last argument's terminator
        if (commandLine.substr(commandLine.rfind('\0') + 1) == mountPoint.string()) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return -1;
}

// A card on a FUSE mount whose server has stopped: the program's start-up load waits in the kernel on
// the UI thread, which no signal handler of that thread could leave. A terminate signal still ends it:
// the loop never takes the request up, so the answer deadline ends it by the signal itself; and the
// web engine's helper processes go with it.
TEST(ProgramRun, ATerminateSignalEndsItWhileItsCardDoesNotAnswer) {
    ScratchDir dir("stuck_card");
    testsupport::FuseFatMount mount(dir.Path());
    if (!mount.SkipReason().empty()) {
        GTEST_SKIP() << mount.SkipReason();
    }
    ASSERT_TRUE(mount.Error().empty()) << mount.Error();
    const fs::path card = mount.Root() / "vorlanth";
    fs::create_directory(card);
    const pid_t server = FuseServerOf(mount.Root());
    ASSERT_GT(server, 0) << "no fusefat serves " << mount.Root();
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    // Declared after the mount and before the program: the server runs again once the program is gone
    // (killed if need be), before the mount is taken down.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    ProgramRun run(dir.Path() / "run", true);
    run.Start({}, card.string());
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return !run.Running() || run.UiThreadWaitsIn() == "request_wait_answer"; },
        std::chrono::seconds(120)))
        << "its UI thread waits in " << run.UiThreadWaitsIn();
    ASSERT_TRUE(run.Running()) << Describe(run.Status()) << "\n" << run.Stderr();
    run.Signal(SIGTERM);
    ASSERT_TRUE(run.WaitForEnd()) << "still running, its UI thread in " << run.UiThreadWaitsIn();
    EXPECT_TRUE(WIFSIGNALED(run.Status()) && WTERMSIG(run.Status()) == SIGTERM)
        << Describe(run.Status()) << "\n"
        << run.Stderr();
    EXPECT_TRUE(
        testsupport::WaitFor([&] { return run.ProcessesOfThisRun().empty(); }, std::chrono::seconds(60)))
        << "left behind: " << ::testing::PrintToString(run.ProcessesOfThisRun());
}

// Stopped, its X server keeps the program waiting while its application object is made, the first
// moments of start-up: a terminate signal then is already the program's own to answer, and once the
// server answers again the program ends before it has opened anything. It ends in order, or by the
// signal itself when making the application object outlasts the answer deadline (a start slowed down
// by a sanitizer or a busy machine); either way it goes no further.
TEST(ProgramRun, TerminatedBeforeItsApplicationObjectIsMadeGoesNoFurther) {
    testsupport::XServer server;
    if (const std::string failure = server.Start("1024x768x24"); !failure.empty()) {
        GTEST_SKIP() << failure;
    }
    ScratchDir dir("terminated_before_application");
    ProgramRun run(dir.Path(), true, server.Display());
    ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server.Pid()};
    run.Start();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !run.Running() || run.Catches(SIGTERM); },
                                     std::chrono::seconds(60)))
        << "no handler of its own while it waited for its display";
    ASSERT_TRUE(run.Running()) << Describe(run.Status()) << "\n" << run.Stderr();
    run.Signal(SIGTERM);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !run.Running() || !run.Pending(SIGTERM); },
                                     std::chrono::seconds(60)));
    ::kill(server.Pid(), SIGCONT);
    ASSERT_TRUE(run.WaitForEnd());
    const int status = run.Status();
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool bySignal = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    EXPECT_TRUE(exited || bySignal) << Describe(status) << "\n" << run.Stderr();
    EXPECT_FALSE(fs::exists(run.RuntimeFolder() / "Talvorix.lock")) << "it went on with its start-up";
    // An orderly end after the window would have taken the lock away again, but not the map page,
    // wherever start-up would have put it.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        EXPECT_NE(entry.path().filename(), "map.html") << "it went on with its start-up: " << entry.path();
    }
}

} // namespace
