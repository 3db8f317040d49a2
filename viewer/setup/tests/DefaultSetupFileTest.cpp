// The built-in default settings files as the card gets them: byte for byte against files written by
// hand, read back by an independent INI reader, and laid out as the recorder's own files are.

#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/setup/SetupCardFiles.h"
#include "viewer/setup/SetupKeyTable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using testsupport::ReadWholeFile;
using testsupport::RunTool;
using testsupport::ScratchDir;
using testsupport::ScratchDirForUser;

namespace {

std::string Expected(const std::string& name) {
    return ReadWholeFile(std::filesystem::path(OSTRAKEL_SOURCE_DIR) / "viewer/setup/tests/expected" / name);
}

struct ModelCase {
    int modelIndex;
    const char* expectedFile;
    const char* model;
    const char* frontResolution; // CH1 and CH2
    const char* rearResolution;  // CH3 and CH4
    int layout;
};

const ModelCase kModels[] = {
    {0, "drusk-s.ini", "DRUSK-S", "1280x720", "1280x720", 1},
    {1, "pelvarn-px-5v.ini", "PELVARN-PX-5V", "1920x1080", "720x480", 2},
    {2, "pelvarn-px-12v.ini", "PELVARN-PX-12V", "1920x1080", "720x480", 2},
    {3, "pelvarn-mx-5v.ini", "PELVARN-MX-5V", "1280x720", "1280x720", 2},
    {4, "pelvarn-mx-12v.ini", "PELVARN-MX-12V", "1280x720", "1280x720", 2},
    {-1, "drusk-s.ini", "DRUSK-S", "1280x720", "1280x720", 1}, // any other chooser index: the general file
    {7, "drusk-s.ini", "DRUSK-S", "1280x720", "1280x720", 1},
};

class DefaultSetupFile : public ::testing::Test {
protected:
    // A card root with its trailing '/', as the viewer names cards.
    std::string NewCard(const std::string& name) {
        std::filesystem::create_directories(m_dir.Path() / name);
        return (m_dir.Path() / name).string() + "/";
    }
    ScratchDir m_dir{"setup-default"};
};

TEST_F(DefaultSetupFile, EachModelGetsItsFileByteForByte) {
    for (const ModelCase& c : kModels) {
        SCOPED_TRACE(c.modelIndex);
        const std::string card = NewCard("card" + std::to_string(c.modelIndex + 1));
        ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, c.modelIndex));
        EXPECT_EQ(ReadWholeFile(card + "setup/setup.ini"), Expected(c.expectedFile));
    }
    // Over an existing, longer file: the file is replaced whole, not overwritten in part.
    const std::string card = NewCard("existing");
    std::filesystem::create_directories(card + "setup");
    std::ofstream(card + "setup/setup.ini") << std::string(5000, 'x');
    ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, 3));
    EXPECT_EQ(ReadWholeFile(card + "setup/setup.ini"), Expected("pelvarn-mx-5v.ini"));
    EXPECT_EQ(SetupCardFiles::SetupFilePath("/media/user/CARD"), "/media/user/CARD/setup/setup.ini");
}

// Python's configparser reads every default file: no duplicate section or key, every entry is a key
// of the recorder's table with a value it allows, and the model-specific values are right.
TEST_F(DefaultSetupFile, AnIndependentReaderTakesEveryFile) {
    std::vector<std::string> argv = {"python3", std::string(OSTRAKEL_SOURCE_DIR) +
                                                    "/viewer/setup/tests/read_setup_file.py"};
    for (const ModelCase& c : kModels) {
        const std::string card = NewCard("card" + std::to_string(c.modelIndex + 1));
        ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, c.modelIndex));
        argv.push_back(card + "setup/setup.ini");
    }
    const auto parsed = RunTool(argv);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.output;

    struct File {
        std::vector<std::string> sections;
        std::map<std::string, std::string> values;
    };
    std::map<std::string, File> files;
    std::istringstream lines(parsed.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        fields.resize(4); // an empty value has no field of its own
        const auto& [path, section, key, value] = std::tie(fields[0], fields[1], fields[2], fields[3]);
        File& file = files[path];
        if (file.sections.empty() || file.sections.back() != section)
            file.sections.push_back(section);
        file.values[section + "/" + key] = value;
        const bool allowed = SetupKeyTable::IsAllowed(section, key, value, ModelFamily::Full) ||
                             (section == "DRIVER" && key == "NUMBER" && value.empty());
        EXPECT_TRUE(allowed) << path << ": " << section << "/" << key << " = '" << value << "'";
    }
    const std::vector<std::string> layout1 = {"SYSTEM", "MOTION", "GSENSOR", "WIFI", "BATTERY", "STORAGE",
                                              "CH1",    "CH2",    "CH3",     "CH4",  "DRIVER"};
    const std::vector<std::string> layout2 = {"SYSTEM", "MOTION", "GSENSOR", "LED", "BATTERY", "STORAGE",
                                              "WIFI",   "CH1",    "CH2",     "CH3", "CH4",     "DRIVER"};
    for (size_t i = 0; i < std::size(kModels); ++i) {
        const ModelCase& c = kModels[i];
        SCOPED_TRACE(c.modelIndex);
        File& file = files[argv[i + 2]];
        EXPECT_EQ(file.sections, c.layout == 1 ? layout1 : layout2);
        EXPECT_EQ(file.values["SYSTEM/MODEL"], c.model);
        EXPECT_EQ(file.values["CH1/RESOLUTION"], c.frontResolution);
        EXPECT_EQ(file.values["CH2/RESOLUTION"], c.frontResolution);
        EXPECT_EQ(file.values["CH3/RESOLUTION"], c.rearResolution);
        EXPECT_EQ(file.values["CH4/RESOLUTION"], c.rearResolution);
        EXPECT_EQ(file.values["CH1/AUDIO"], "ON");
        EXPECT_EQ(file.values["CH4/AUDIO"], "OFF");
        EXPECT_EQ(file.values["DRIVER/NUMBER"], "");
        EXPECT_EQ(file.values.count("CH1/FLIP"), c.layout == 1 ? 1u : 0u);
        EXPECT_EQ(file.values.count("DRIVER/NAME"), 0u);
        EXPECT_EQ(file.values.size(), c.layout == 1 ? 56u : 53u);
    }
}

// The recorder's layout: "=" in column 32 of every entry, one blank after it, single line feeds,
// one empty line between sections and four (layout 1) or five (layout 2) after the storage entry.
TEST_F(DefaultSetupFile, EntriesStandInTheRecordersColumns) {
    for (const ModelCase& c : kModels) {
        SCOPED_TRACE(c.modelIndex);
        const std::string card = NewCard("card" + std::to_string(c.modelIndex + 1));
        ASSERT_TRUE(SetupCardFiles::WriteDefaultSetupFile(card, c.modelIndex));
        const std::string text = ReadWholeFile(card + "setup/setup.ini");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.find('\r'), std::string::npos);
        std::istringstream lines(text);
        std::string line;
        int emptyRun = 0;
        std::string previous;
        while (std::getline(lines, line)) {
            if (line.empty()) {
                ++emptyRun;
                continue;
            }
            if (line.front() == '[') {
                EXPECT_EQ(line.back(), ']') << line;
                const int wanted = previous.rfind("PARTITION", 0) == 0 ? (c.layout == 1 ? 4 : 5) : 1;
                if (!previous.empty()) {
                    EXPECT_EQ(emptyRun, wanted) << "before " << line;
                }
            } else {
                EXPECT_EQ(emptyRun, 0) << "inside a section, before " << line;
                ASSERT_GE(line.size(), 33u) << line;
                EXPECT_EQ(line.find('='), 31u) << line;
                EXPECT_EQ(line[32], ' ') << line;
                const std::string key = line.substr(0, line.find(' '));
                EXPECT_EQ(line.find_first_not_of(' ', key.size()), 31u) << "padding of " << line;
            }
            emptyRun = 0;
            previous = line;
        }
        EXPECT_EQ(previous, "NUMBER                         = ") << "the file ends with the car number";
    }
}

// How a write run in a child ended.
enum class ChildWrite { Written, Refused, CannotDropRoot, Crashed };

// Runs the write in a child, so that a test may take away rights or limit the file size. setup()
// answers false when it could not prepare the child (it could not drop root).
template <typename Setup> ChildWrite WriteInChild(const std::string& card, Setup setup) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!setup())
            _exit(99);
        _exit(SetupCardFiles::WriteDefaultSetupFile(card, 0) ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return ChildWrite::Crashed;
    switch (WEXITSTATUS(status)) {
    case 0:
        return ChildWrite::Written;
    case 1:
        return ChildWrite::Refused;
    case 99:
        return ChildWrite::CannotDropRoot;
    default:
        return ChildWrite::Crashed;
    }
}

// Every way the file can fail to land is reported, and no link on the card is followed off it.
TEST_F(DefaultSetupFile, FailuresAreReportedAndLinksNotFollowed) {
    const std::string outside = NewCard("outside");
    std::ofstream(outside + "setup.ini") << "kept";

    const std::string linkedFolder = NewCard("linked-folder");
    std::filesystem::create_directory_symlink(outside, linkedFolder + "setup");
    EXPECT_FALSE(SetupCardFiles::WriteDefaultSetupFile(linkedFolder, 0));

    const std::string linkedFile = NewCard("linked-file");
    std::filesystem::create_directories(linkedFile + "setup");
    std::filesystem::create_symlink(outside + "setup.ini", linkedFile + "setup/setup.ini");
    EXPECT_FALSE(SetupCardFiles::WriteDefaultSetupFile(linkedFile, 0));
    EXPECT_EQ(ReadWholeFile(outside + "setup.ini"), "kept");

    const std::string fileForFolder = NewCard("file-for-folder");
    std::ofstream(fileForFolder + "setup") << "not a folder";
    EXPECT_FALSE(SetupCardFiles::WriteDefaultSetupFile(fileForFolder, 0));
    EXPECT_FALSE(SetupCardFiles::WriteDefaultSetupFile(m_dir.Path().string() + "/no-such-card/", 0));
    EXPECT_FALSE(SetupCardFiles::WriteDefaultSetupFile("", 0));

    // A card that fills up half-way: the short write is a failure, not a success.
    const std::string full = NewCard("full");
    EXPECT_EQ(WriteInChild(full,
                           [] {
                               std::signal(SIGXFSZ, SIG_IGN);
                               const rlimit limit{1000, 1000};
                               return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
                           }),
              ChildWrite::Refused);
    EXPECT_EQ(WriteInChild(full, [] { return true; }), ChildWrite::Written);
}

// A card the user may not write: a read-only folder and file. As root the write runs as nobody, who
// must reach the card: it lies in a folder made for that user, so the write fails on the card's own
// rights and on nothing else.
TEST_F(DefaultSetupFile, ALockedCardIsRefused) {
    const bool asNobody = ::geteuid() == 0;
    const ScratchDirForUser userDir("setup-locked", asNobody ? 65534 : ::geteuid(),
                                    asNobody ? 65534 : ::getegid());
    if (userDir.Path().empty())
        GTEST_SKIP() << userDir.SkipReason();
    const std::string locked = userDir.File("locked") + "/";
    std::filesystem::create_directories(locked + "setup");
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
    std::ofstream(locked + "setup/setup.ini") << "kept";
    ASSERT_EQ(::chmod((locked + "setup").c_str(), 0555), 0);
    ASSERT_EQ(::chmod((locked + "setup/setup.ini").c_str(), 0444), 0);
    const ChildWrite result = WriteInChild(locked, [asNobody] {
        return !asNobody || (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0);
    });
    ::chmod((locked + "setup").c_str(), 0755);
    if (result == ChildWrite::CannotDropRoot)
        GTEST_SKIP() << "the child could not drop root, so root's write would not show the card's rights";
    EXPECT_EQ(result, ChildWrite::Refused);
    EXPECT_EQ(ReadWholeFile(locked + "setup/setup.ini"), "kept");
}

} // namespace
