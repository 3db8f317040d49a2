// Reading and writing the card's settings file key by key: the readers' defaults, the model family,
// and values that must not damage the file (line breaks, long text, links on the card).

#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/FullFileSystem.h"
#include "tools/testsupport/FuseFatMount.h"
#include "tools/testsupport/KillAtSyscall.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/res/TextResource.h"
#include "viewer/setup/CSetupFile.h"
#include "viewer/setup/SaveBatteryKeys.h"
#include "viewer/setup/SetupCardFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sys/syscall.h>

using testsupport::ReadWholeFile;
using testsupport::RunTool;
using testsupport::ScratchDir;

namespace {

class SetupFile : public ::testing::Test {
protected:
    // A rewrite in place keeps its journal in this test's own state folder.
    void SetUp() override { ::setenv("XDG_STATE_HOME", (m_dir.Path() / "state").c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }
    std::string NewCard(const std::string& name) {
        std::filesystem::create_directories(m_dir.Path() / name);
        return (m_dir.Path() / name).string() + "/";
    }
    // The entries Python's own INI reader finds in the file, as "SECTION/KEY=value" lines.
    static std::string ParsedByPython(const std::string& path) {
        const auto r = RunTool(
            {"python3", std::string(OSTRAKEL_SOURCE_DIR) + "/viewer/setup/tests/read_setup_file.py", path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::string entries;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            // file, section, key, value: the value is the rest of the line (it may be empty).
            const size_t afterFile = line.find('\t');
            const size_t afterSection = line.find('\t', afterFile + 1);
            const size_t afterKey = line.find('\t', afterSection + 1);
            if (afterFile == std::string::npos || afterSection == std::string::npos) {
                ADD_FAILURE() << "unexpected line from the reader: " << line;
                continue;
            }
            std::string entry = line.substr(afterFile + 1, afterSection - afterFile - 1);
            entry += '/';
            if (afterKey == std::string::npos) {
                entry += line.substr(afterSection + 1);
                entry += '=';
            } else {
                entry += line.substr(afterSection + 1, afterKey - afterSection - 1);
                entry += '=';
                entry += line.substr(afterKey + 1);
            }
            entries += entry;
            entries += '\n';
        }
        return entries;
    }
    // Takes the card down; its image must check clean and hold the settings, clock and passphrase.
    static void ExpectImageHolds(testsupport::FuseFatMount& mount, const std::string& settings,
                                 const std::string& clock, const std::string& passphrase) {
        ASSERT_TRUE(mount.Unmount());
        const std::string image = mount.Image().string();
        const auto fsck = RunTool({"fsck.fat", "-n", image});
        EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
        EXPECT_EQ(RunTool({"mtype", "-i", image, "::setup/setup.ini"}).output, settings);
        EXPECT_EQ(RunTool({"mtype", "-i", image, "::time.txt"}).output, clock);
        EXPECT_EQ(RunTool({"mtype", "-i", image, "::wpa_passphrase.txt"}).output, passphrase);
    }
    ScratchDir m_dir{"setup-file"};
};

TEST_F(SetupFile, ReadsValuesOrTheReadersDefaults) {
    const CSetupFile noCard("");
    const std::string emptyCard = NewCard("empty");
    const std::string fullHd = NewCard("full-hd");
    ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(fullHd, 1));
    const std::string compact = NewCard("compact");
    std::filesystem::create_directories(compact + "setup");
    std::ofstream(compact + "setup/setup.ini") << "[SYSTEM]\nMODEL= vq27\n[CH1]\nRESOLUTION = 360x240 \n";

    struct Case {
        std::string card;
        const char* section;
        const char* key;
        ModelFamily family;
        const char* value;
    };
    const Case cases[] = {
        {"", "SYSTEM", "TIMEZONE", ModelFamily::Full, "GMT+09:00"}, // no card: nothing is read
        {"", "SYSTEM", "MODEL", ModelFamily::Full, "N/A"},
        {emptyCard, "BATTERY", "V12", ModelFamily::Full, "-1"},
        {emptyCard, "CH2", "FRAMERATE", ModelFamily::Compact, "15"},
        {fullHd, "SYSTEM", "MODEL", ModelFamily::Full, "PELVARN-PX-5V"},
        {fullHd, "CH1", "RESOLUTION", ModelFamily::Full, "1920x1080"},
        {fullHd, "DRIVER", "NUMBER", ModelFamily::Full, ""}, // present but empty
        {fullHd, "DRIVER", "NAME", ModelFamily::Full, " "},  // missing: the viewer page's default
        {fullHd, "CH1", "FLIP", ModelFamily::Full, "OFF"},
        {compact, "CH1", "RESOLUTION", ModelFamily::Compact, "360x240"}, // blanks around are no part of it
        {compact, "CH1", "RESOLUTION", ModelFamily::Full, "360x240"},
        {compact, "CH2", "RESOLUTION", ModelFamily::Compact, "720x480"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSetupFile(c.card).Read(c.section, c.key, c.family), c.value)
            << c.card << " " << c.section << "/" << c.key;

    EXPECT_EQ(noCard.Family(), ModelFamily::Full);
    EXPECT_EQ(CSetupFile(emptyCard).Family(), ModelFamily::Full);
    EXPECT_EQ(CSetupFile(fullHd).Family(), ModelFamily::Full);
    EXPECT_EQ(CSetupFile(compact).Family(), ModelFamily::Compact);
    EXPECT_FALSE(noCard.Write("DRIVER", "NAME", "Kim")) << "without a card nothing is written";
}

// Text the user typed or pasted: a line break cannot add a line, section or key of its own, and a
// long value is cut after 78 characters, never inside a character.
TEST_F(SetupFile, WrittenValuesStayOnTheirLine) {
    const std::string card = NewCard("card");
    ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, 3));
    const CSetupFile file(card);
    const std::string before = ParsedByPython(file.Path());

    ASSERT_TRUE(file.Write("DRIVER", "NAME", "Kim\r\n[SYSTEM]\nMODEL= Q27\n"));
    ASSERT_TRUE(file.Write("DRIVER", "NUMBER", std::string("12\0GA", 5)));
    const std::string after = ParsedByPython(file.Path());
    EXPECT_EQ(after, before.substr(0, before.rfind("DRIVER/NUMBER=")) +
                         "DRIVER/NUMBER=12 GA\nDRIVER/NAME=Kim  [SYSTEM] MODEL= Q27\n");
    EXPECT_EQ(file.Family(), ModelFamily::Full);
    EXPECT_EQ(file.Model(), "PELVARN-MX-5V");

    struct Case {
        std::string value;
        std::string stored;
    };
    std::string hangul;
    for (int i = 0; i < 100; ++i)
        hangul += "\xEA\xB9\x80"; // a three-byte character
    const Case cases[] = {
        {std::string(100, 'A'), std::string(78, 'A')},
        {hangul, hangul.substr(0, 78 * 3)},
        {std::string(77, 'A') + "\xC3\xA9\xC3\xA9", std::string(77, 'A') + "\xC3\xA9"},
        {std::string(78, 'B'), std::string(78, 'B')},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(file.Write("DRIVER", "NAME", c.value));
        EXPECT_EQ(file.Read("DRIVER", "NAME", ModelFamily::Full), c.stored);
    }
    const std::string text = ReadWholeFile(file.Path());
    EXPECT_NE(text.find("NAME= " + std::string(78, 'B') + "\n"), std::string::npos) << "stored as KEY= VALUE";
}

// A card whose settings file or folder is a link: nothing outside the card is read or written.
TEST_F(SetupFile, LinksOnTheCardAreNotFollowed) {
    const std::string outside = NewCard("outside");
    std::ofstream(outside + "setup.ini") << "[SYSTEM]\nMODEL= Q27\n";
    const std::string before = ReadWholeFile(outside + "setup.ini");

    const std::string linkedFolder = NewCard("linked-folder");
    std::filesystem::create_directory_symlink(outside, linkedFolder + "setup");
    const std::string linkedFile = NewCard("linked-file");
    std::filesystem::create_directories(linkedFile + "setup");
    std::filesystem::create_symlink(outside + "setup.ini", linkedFile + "setup/setup.ini");

    for (const std::string& card : {linkedFolder, linkedFile}) {
        const CSetupFile file(card);
        EXPECT_EQ(file.Model(), "N/A") << card;
        EXPECT_EQ(file.Family(), ModelFamily::Full) << card;
        EXPECT_FALSE(file.Write("DRIVER", "NAME", "Kim")) << card;
    }
    EXPECT_EQ(ReadWholeFile(outside + "setup.ini"), before);
}

// A card whose FAT is served through FUSE keeps no owner or mode, and answers every attempt to set
// them with ENOSYS. Each file the setup dialog's OK writes (the default settings file, a key of it,
// the clock and passphrase files) is still created and then replaced, and the FAT holds the result.
TEST_F(SetupFile, EveryCardFileIsWrittenOnAFuseFatCard) {
    testsupport::FuseFatMount mount(m_dir.Path());
    if (!mount.SkipReason().empty())
        GTEST_SKIP() << mount.SkipReason();
    ASSERT_FALSE(mount.Root().empty()) << mount.Error();
    const std::string card = mount.Root().string() + "/";

    ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, 1));
    ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, 3));
    const CSetupFile setup(card);
    ASSERT_TRUE(setup.Write("DRIVER", "NAME", "Kim"));
    ASSERT_TRUE(setup.Write("CH1", "AUDIO", "OFF"));
    EXPECT_EQ(setup.Model(), "PELVARN-MX-5V");
    EXPECT_EQ(setup.Read("DRIVER", "NAME", ""), "Kim");
    for (const char* clock : {"2026-12-13 08:00:00\n", "2026-12-13 09:30:00\n"})
        ASSERT_TRUE(SetupCardFiles::WriteCardRootFile(card, "time.txt", clock));
    for (const char* passphrase : {"12345678", "80245513"})
        ASSERT_TRUE(SetupCardFiles::WriteCardRootFile(card, "wpa_passphrase.txt", passphrase));
    const std::string settings = ReadWholeFile(card + "setup/setup.ini");
    mount.WaitForReleases(); // a file renamed over while the server still counted it open
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(card + "setup"))
        ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";

    ExpectImageHolds(mount, settings, "2026-12-13 09:30:00\n", "80245513");
    EXPECT_NE(settings.find("\nNAME= Kim\n"), std::string::npos) << settings;
}

// A recorder fills its card to the last cluster. On such a card the setup dialog's writes that need
// no more room than the old files hold still land: the model's default file again, a key whose line
// gets shorter, the clock and the passphrase.
TEST_F(SetupFile, CardFilesAreWrittenOnAFullFuseFatCard) {
    testsupport::FuseFatMount mount(m_dir.Path(), 1024);
    if (!mount.SkipReason().empty())
        GTEST_SKIP() << mount.SkipReason();
    ASSERT_FALSE(mount.Root().empty()) << mount.Error();
    const std::string card = mount.Root().string() + "/";
    ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, 1));
    ASSERT_TRUE(SetupCardFiles::WriteCardRootFile(card, "time.txt", "261213080000 "));
    ASSERT_TRUE(SetupCardFiles::WriteCardRootFile(card, "wpa_passphrase.txt", "12345678"));
    ASSERT_EQ(testsupport::FillFileSystem(mount.Root() / "filler"), "");

    ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, 1));
    const CSetupFile setup(card);
    ASSERT_TRUE(setup.Write("SYSTEM", "BUZZER", "OFF"));
    ASSERT_TRUE(SetupCardFiles::WriteCardRootFile(card, "time.txt", "261213093000 "));
    ASSERT_TRUE(SetupCardFiles::WriteCardRootFile(card, "wpa_passphrase.txt", "80245513"));
    const std::string settings = ReadWholeFile(card + "setup/setup.ini");
    EXPECT_NE(settings.find("\nBUZZER= OFF\n"), std::string::npos) << settings;

    ExpectImageHolds(mount, settings, "261213093000 ", "80245513");
}

// A key write of Setup OK killed on a full card while the file is neither old nor new. The next write
// of the card's settings file, with no read before it, puts the old bytes back first and then writes
// in place: the model's default file lands whole, and no journal is left.
TEST_F(SetupFile, ACardFileWriteUndoesARewriteCutShortFirst) {
    const testsupport::MemoryFileSystem memory(m_dir.Path() / "card", "16k");
    if (memory.Path().empty())
        GTEST_SKIP() << memory.SkipReason();
    const std::string card = memory.Path().string() + "/";
    ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, 2));
    const std::string old = ReadWholeFile(card + "setup/setup.ini");
    ASSERT_EQ(testsupport::FillFileSystem(memory.Path() / "filler"), "");

    // Killed as it enters its first ftruncate: the new, shorter bytes lie over the old ones, not yet cut.
    const testsupport::KilledRun run = testsupport::RunKilledAtSyscall(
        [&] { return CSetupFile(card).Write("SYSTEM", "MODEL", "DRUSK-S") ? 0 : 1; }, 1, SYS_ftruncate);
    ASSERT_EQ(run.end, testsupport::KilledRun::End::Killed)
        << "the write never cut the file; it ended with " << run.exitCode;
    const std::string halfDone = ReadWholeFile(card + "setup/setup.ini");
    ASSERT_NE(halfDone, old);
    ASSERT_EQ(halfDone.size(), old.size()) << "the file was cut already";

    ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, 1));
    const std::span<const unsigned char> model1 = LoadTextResource(SetupCardFiles::DefaultSetupResource(1));
    EXPECT_EQ(ReadWholeFile(card + "setup/setup.ini"), std::string(model1.begin(), model1.end()));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "state" / "Talvorix" / "journal") &&
                 !std::filesystem::is_empty(m_dir.Path() / "state" / "Talvorix" / "journal"))
        << "a journal was left behind";
}

} // namespace

namespace {

// The save's battery step on the default file and on an older file without the revision keys.
TEST_F(SetupFile, BatteryKeysOfTheSave) {
    struct Case {
        const char* name;
        const char* oldFile; // nullptr: the general default file
        const char* voltage;
        std::vector<std::string> lines; // lines the file must hold afterwards
    };
    const Case cases[] = {
        {"24-volt item",
         nullptr,
         "24.0",
         {"REVISION                       = 2", "V12= 0", "12V                            = 12.0",
          "24V                            = 24.0", "THRESHOLD                      = 12.0"}},
        {"other 24-volt item",
         nullptr,
         "23.6",
         {"V12= 0", "12V                            = 12.0", "24V= 23.6"}},
        {"12-volt item",
         nullptr,
         "11.6",
         {"V12                            = 1", "12V= 11.6", "THRESHOLD= 11.6",
          "24V                            = 24.0"}},
        {"older file",
         "[BATTERY]\nTHRESHOLD = 11.6\n",
         "11.6",
         {"THRESHOLD = 11.6", "REVISION= 2", "V12= 1", "12V= 11.6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string card = NewCard(c.name);
        if (c.oldFile) {
            std::filesystem::create_directories(card + "setup");
            std::ofstream(card + "setup/setup.ini") << c.oldFile;
        } else {
            ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, 0));
        }
        const CSetupFile file(card);
        ASSERT_TRUE(SaveBatteryKeys(file, c.voltage));
        const std::string text = ReadWholeFile(file.Path());
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << " in\n" << text;
        ASSERT_TRUE(SaveBatteryKeys(file, c.voltage));
        EXPECT_EQ(ReadWholeFile(file.Path()), text) << "a second save without a change writes nothing";
    }
    EXPECT_FALSE(SaveBatteryKeys(CSetupFile(m_dir.Path().string() + "/no-card/"), "12.0"));
}

} // namespace
